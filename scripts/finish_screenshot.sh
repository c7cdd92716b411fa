#!/usr/bin/env bash
# Makes docs/finish.png: the console after Finish APK (align, sign with the test key,
# verify) on the fixture APK, on a virtual X display so that real fonts are used.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target console_screenshot provision
[ -f "$build/fixtures/hello.apk" ] || (cd "$build" && ctest -R build_fixtures --output-on-failure)
xvfb-run -a -s "-screen 0 1280x900x24" \
    env QT_QPA_PLATFORM=xcb "$build/bin/console_screenshot" \
    "$build/resources" "$build/fixtures/hello.apk" "$root/docs/finish.png" func11
echo "wrote $root/docs/finish.png"
