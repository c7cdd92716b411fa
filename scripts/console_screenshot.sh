#!/usr/bin/env bash
# Makes docs/console.png: the console after decoding the fixture APK, on a virtual X
# display so that real fonts and the platform style are used (scripts/inspector_screenshot.sh
# makes the inspector's picture). HOME is a scratch folder holding the APK in apps/: the
# pictures show ~/apps/... paths and a first start, never the user's own settings.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target console_screenshot provision
[ -f "$build/fixtures/hello.apk" ] || (cd "$build" && ctest -R build_fixtures --output-on-failure)
home="$(mktemp -d "${TMPDIR:-/tmp}/home.XXXX")"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/apps"
cp "$build/fixtures/hello.apk" "$home/apps/hello.apk"
HOME="$home" XDG_CONFIG_HOME="$home/.config" xvfb-run -a -s "-screen 0 1280x900x24" \
    env QT_QPA_PLATFORM=xcb "$build/bin/console_screenshot" \
    "$build/resources" "$home/apps/hello.apk" "$root/docs/console.png"
echo "wrote $root/docs/console.png"
