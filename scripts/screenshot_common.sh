# Sourced by the screenshot scripts: building what a picture needs, and running a program
# on a virtual X display (real fonts, the platform's style) with a scratch home folder, so
# that a picture shows a first start and never the user's own settings.
set -euo pipefail
shot_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shot_home=$(mktemp -d "${TMPDIR:-/tmp}/home.XXXX")
trap 'rm -rf "$shot_home"' EXIT

# shot_build BUILD TARGET...: configures BUILD if it never was, then builds the targets
# (`fixtures` for the test APKs, made the way the tests make them).
shot_build() {
    local build=$1
    shift
    [ -f "$build/build.ninja" ] ||
        cmake -S "$shot_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target "$@"
}

# shot_run BUILD SCREEN PROGRAM ARG...: BUILD/bin/PROGRAM on a virtual screen SCREEN
# (WIDTHxHEIGHTxDEPTH); the tools find the build tree's apktool framework.
shot_run() {
    local build=$1 screen=$2 program=$3
    shift 3
    HOME="$shot_home" XDG_CONFIG_HOME="$shot_home/.config" XDG_DATA_HOME="$build/data" \
        xvfb-run -a -s "-screen 0 $screen" env QT_QPA_PLATFORM=xcb "$build/bin/$program" "$@"
}
