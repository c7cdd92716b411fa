#!/usr/bin/env bash
# `apkdesk-cli diff` of a large APK against an updated copy, beside `unzip -l` of both
# files (the floor: listing the two directories and nothing more), measured in one run.
# Usage: run_compare_bench.sh APKDESK-CLI RESOURCES FIXTURES [APK]
# APK defaults to the 18 MB server APK unpacked in /work/realapks when it is there, else
# to the signed fixture. The copy loses one member and gains one, as an update would.
set -euo pipefail
cli=$1
res=$2
fixtures=$3
real=/work/realapks/appium-uiautomator2-server-10.6.6/package/apks/appium-uiautomator2-server-v10.6.6.apk
apk=${4:-}
[ -n "$apk" ] || { [ -f "$real" ] && apk=$real; } || apk="$fixtures/facts/signed.apk"
runs=7

source "$(dirname "$0")/bench_timing.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
old="$tmp/old.apk"
new="$tmp/new.apk"
cp "$apk" "$old"
cp "$apk" "$new"
victim=$(unzip -Z1 "$new" | grep -v '/$' | grep -v '^META-INF/' | tail -1)
zip -q -d "$new" "$victim"
mkdir -p "$tmp/add/assets"
head -c 200000 /dev/urandom > "$tmp/add/assets/bench-added.bin"
(cd "$tmp/add" && zip -q "$new" assets/bench-added.bin)

listings() { unzip -l "$old"; unzip -l "$new"; }
"$cli" --resources "$res" diff "$old" "$new" > "$tmp/diff.txt" || true
ours=$(median_ms "$cli" --resources "$res" diff "$old" "$new")
floor=$(median_ms listings)
echo "apkdesk-cli diff of $(basename "$apk") ($(stat -c %s "$apk") bytes) against an updated copy (median of $runs runs)"
echo "  diff:                   ${ours} ms (goal < 500 ms)"
echo "  unzip -l of both files: ${floor} ms -> ratio $(ratio "$ours" "$floor")"
# CPU time stays meaningful on a busy machine, where wall time does not.
cpu_s() { local TIMEFORMAT='%U %S'; { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.3f", $1 + $2 }'; }
echo "  CPU time (user + system, one run): diff $(cpu_s "$cli" --resources "$res" diff "$old" "$new") s," \
    "unzip -l of both $(cpu_s listings) s"
echo "  what it found: $(grep '^Files:' "$tmp/diff.txt")"
