#!/usr/bin/env bash
# Provisioning writes nothing into the home folder, does nothing when run again, and the
# build does not run it again while its inputs are unchanged.
# Usage: test_provision.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
src=$1
build=$2
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"

mkdir -p "$tmp/home"
run() { HOME=$tmp/home bash "$src/resources/provision.sh" "$tmp/res" "$tmp/data"; }
run >"$tmp/first.log" || { cat "$tmp/first.log"; fail "provision.sh"; }
grep -q 'built axmlprinter2.jar' "$tmp/first.log" || fail "first run built nothing: $(cat "$tmp/first.log")"
[ -z "$(ls -A "$tmp/home")" ] || fail "written into HOME: $(find "$tmp/home")"
framework=/usr/share/android-framework-res/framework-res.apk
if [ -e "$framework" ]; then
    [ "$(readlink "$tmp/data/apktool/framework/1.apk")" = "$framework" ] || fail "no framework link in the data folder"
fi
run >"$tmp/second.log" || { cat "$tmp/second.log"; fail "provision.sh, second run"; }
[ ! -s "$tmp/second.log" ] || fail "second run did work: $(cat "$tmp/second.log")"

if [ -f "$build/build.ninja" ]; then
    ninja -C "$build" -n provision >"$tmp/ninja.log"
    ! grep -q 'Provisioning' "$tmp/ninja.log" || fail "the build would provision again: $(cat "$tmp/ninja.log")"
fi
echo "provisioning: nothing in HOME, nothing to do a second time"
