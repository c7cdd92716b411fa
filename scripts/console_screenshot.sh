#!/usr/bin/env bash
# Makes docs/console.png: the console after decoding the fixture APK (scripts/
# inspector_screenshot.sh makes the inspector's picture). The scratch home folder holds
# the APK in apps/: the picture shows ~/apps/... paths.
source "$(dirname "$0")/screenshot_common.sh"
build="${1:-$shot_root/build}"
shot_build "$build" console_screenshot fixtures
mkdir -p "$shot_home/apps"
cp "$build/fixtures/hello.apk" "$shot_home/apps/hello.apk"
shot_run "$build" 1280x900x24 console_screenshot \
    "$build/resources" "$shot_home/apps/hello.apk" "$shot_root/docs/console.png"
echo "wrote $shot_root/docs/console.png"
