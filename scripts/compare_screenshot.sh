#!/usr/bin/env bash
# Makes docs/compare.png: the inspector comparing the fixture APK with a copy signed by
# another key.
source "$(dirname "$0")/screenshot_common.sh"
build="${1:-$shot_root/build}"
shot_build "$build" inspector_screenshot fixtures
shot_run "$build" 1280x1000x24 inspector_screenshot \
    "$build/resources" "$build/fixtures/compare/old.apk" "$shot_root/docs/compare.png" \
    "$build/fixtures/compare/resigned.apk"
echo "wrote $shot_root/docs/compare.png"
