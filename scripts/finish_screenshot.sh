#!/usr/bin/env bash
# Makes docs/finish.png: the console after Finish APK (align, sign with the test key,
# verify) on the fixture APK.
source "$(dirname "$0")/screenshot_common.sh"
build="${1:-$shot_root/build}"
shot_build "$build" console_screenshot fixtures
shot_run "$build" 1280x900x24 console_screenshot \
    "$build/resources" "$build/fixtures/hello.apk" "$shot_root/docs/finish.png" func11
echo "wrote $shot_root/docs/finish.png"
