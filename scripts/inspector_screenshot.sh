#!/usr/bin/env bash
# Makes docs/inspector.png: the inspector tab after scanning the fixture .apks bundle, on
# a virtual X display so that real fonts and the platform style are used.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target inspector_screenshot provision
[ -f "$build/fixtures/facts/bundle.apks" ] || (cd "$build" && ctest -R build_fixtures --output-on-failure)
xvfb-run -a -s "-screen 0 1280x1000x24" \
    env QT_QPA_PLATFORM=xcb "$build/bin/inspector_screenshot" \
    "$build/resources" "$build/fixtures/facts/bundle.apks" "$root/docs/inspector.png"
echo "wrote $root/docs/inspector.png"
