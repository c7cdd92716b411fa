#!/usr/bin/env bash
# Makes docs/diagnosis.png: the console after a build that fails on an unescaped
# apostrophe, with its diagnosis, on a virtual X display (real fonts, platform style).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake --build "$build" --target diagnosis_screenshot provision
xvfb-run -a -s "-screen 0 1280x900x24" \
    env QT_QPA_PLATFORM=xcb "$build/bin/diagnosis_screenshot" \
    "$build/resources" "$root/tests/fixtures/diagnoses/projects/apostrophe" "$root/docs/diagnosis.png"
echo "wrote $root/docs/diagnosis.png"
