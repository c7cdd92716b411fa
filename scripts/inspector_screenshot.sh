#!/usr/bin/env bash
# Makes docs/inspector.png: the inspector tab after scanning the fixture .apks bundle.
source "$(dirname "$0")/screenshot_common.sh"
build="${1:-$shot_root/build}"
shot_build "$build" inspector_screenshot fixtures
shot_run "$build" 1280x1000x24 inspector_screenshot \
    "$build/resources" "$build/fixtures/facts/bundle.apks" "$shot_root/docs/inspector.png"
echo "wrote $shot_root/docs/inspector.png"
