#!/usr/bin/env bash
# Takes the README's picture of the window: builds the small screenshot program, runs it
# on a virtual X display (Xvfb) and writes docs/window.png.
source "$(dirname "$0")/screenshot_common.sh"
BUILD=${BUILD:-$shot_root/build}
OUT=${1:-$shot_root/docs/window.png}

bash "$shot_root/scripts/install-deps.sh"
shot_build "$BUILD" window_screenshot
mkdir -p "$(dirname "$OUT")" "$shot_home/apps"
shot_run "$BUILD" 1280x800x24 window_screenshot "$OUT"
echo "wrote $OUT"
