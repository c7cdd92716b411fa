#!/usr/bin/env bash
# Takes the README's picture of the window: builds the small screenshot program, runs it
# on a virtual X display (Xvfb) and writes docs/window.png.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
OUT=${1:-$ROOT/docs/window.png}

bash "$ROOT/scripts/install-deps.sh"
[ -f "$BUILD/build.ninja" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target window_screenshot
mkdir -p "$(dirname "$OUT")"
# A scratch HOME: the picture shows a first start, whatever the user has set.
HOME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/home.XXXX")
trap 'rm -rf "$HOME_DIR"' EXIT
mkdir -p "$HOME_DIR/apps"
HOME="$HOME_DIR" XDG_CONFIG_HOME="$HOME_DIR/.config" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/bin/window_screenshot" "$OUT"
echo "wrote $OUT"
