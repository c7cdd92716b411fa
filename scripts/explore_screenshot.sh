#!/usr/bin/env bash
# Makes docs/explore.png: the Explore view's files and size map for an APK (the fixture
# multidex APK unless one is given; the README's picture is of ApiDemos from the npm
# registry: npm pack android-apidemos).
source "$(dirname "$0")/screenshot_common.sh"
build="${2:-$shot_root/build}"
apk="${1:-$build/fixtures/facts/multidex.apk}"
shot_build "$build" explore_screenshot fixtures
shot_run "$build" 1280x900x24 explore_screenshot "$apk" 0 "$shot_root/docs/explore.png"
echo "wrote $shot_root/docs/explore.png"
