#!/usr/bin/env bash
# Makes docs/diagnosis.png: the console after a build that fails on an unescaped
# apostrophe, with its diagnosis.
source "$(dirname "$0")/screenshot_common.sh"
build="${1:-$shot_root/build}"
shot_build "$build" diagnosis_screenshot provision
shot_run "$build" 1280x900x24 diagnosis_screenshot \
    "$build/resources" "$shot_root/tests/fixtures/diagnoses/projects/apostrophe" "$shot_root/docs/diagnosis.png"
echo "wrote $shot_root/docs/diagnosis.png"
