#!/usr/bin/env bash
# The inspector's full facts against the bare tool runs they need, and a batch of APKs
# against `xargs -P 2 aapt dump badging` over the same files, measured in the same run.
# Usage: run_facts_bench.sh APKDESK-CLI RESOURCES FIXTURES
# The 18 MB APK for the signature check is $APKDESK_BENCH_BIG_APK, by default the appium
# server from /work/realapks when it is there.
set -euo pipefail
cli=$1
res=$2
fixtures=$3
verify="$(dirname "$cli")/bench_verify"
big=${APKDESK_BENCH_BIG_APK:-/work/realapks/appium-uiautomator2-server-10.6.6/package/apks/appium-uiautomator2-server-v10.6.6.apk}
signed="$fixtures/facts/signed.apk"
plain="$fixtures/hello.apk"
runs=5

source "$(dirname "$0")/bench_timing.sh"

bare_tools() {
    "$res/aapt" dump badging "$1"
    "$res/aapt" dump xmltree "$1" AndroidManifest.xml
    "$res/apksigner" verify -v --print-certs --v4-signature-file "$1.idsig" --in "$1"
}

echo "inspector facts (median of $runs runs)"
ours=$(median_ms "$cli" --resources "$res" inspect --json "$signed")
tools=$(median_ms bare_tools "$signed")
badging=$(median_ms "$res/aapt" dump badging "$signed")
echo "  full facts of the signed fixture:     ${ours} ms"
echo "  bare aapt badging + xmltree + apksigner: ${tools} ms  -> ratio $(ratio "$ours" "$tools")"
echo "  bare aapt badging alone:               ${badging} ms  -> ratio $(ratio "$ours" "$badging") (goal <= 1.2)"
ours_plain=$(median_ms "$cli" --resources "$res" inspect --json "$plain")
badging_plain=$(median_ms "$res/aapt" dump badging "$plain")
echo "  full facts of the unsigned fixture:   ${ours_plain} ms vs bare badging ${badging_plain} ms -> ratio $(ratio "$ours_plain" "$badging_plain")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
batch() {
    local name=$1 src=$2 count=$3
    mkdir -p "$tmp/$name"
    for ((i = 0; i < count; i++)); do cp "$src" "$tmp/$name/app$i.apk"; done
    [ -f "$src.idsig" ] && for ((i = 0; i < count; i++)); do cp "$src.idsig" "$tmp/$name/app$i.apk.idsig"; done
    local start ours_ms bare_ms
    start=$(now)
    "$cli" --resources "$res" inspect --jobs 2 --json "$tmp/$name" >/dev/null
    ours_ms=$((($(now) - start) / 1000000))
    start=$(now)
    find "$tmp/$name" -name '*.apk' -print0 | xargs -0 -n 1 -P 2 "$res/aapt" dump badging >/dev/null 2>&1
    bare_ms=$((($(now) - start) / 1000000))
    echo "  $count copies of $(basename "$src"): inspect --jobs 2 ${ours_ms} ms, xargs -P 2 aapt badging ${bare_ms} ms" \
        "-> throughput ratio $(ratio "$bare_ms" "$ours_ms") (goal >= 3)"
}
echo "batch"
batch unsigned "$plain" 200
batch signed "$signed" 200

echo "signature check in-process against apksigner verify (median of $runs runs)"
if [ -x "$verify" ] && [ -f "$big" ]; then
    # apksigner takes the SDK range from the manifest; so do we, through the badging.
    big_min=$("$res/aapt" dump badging "$big" 2>/dev/null | sed -n "s/^sdkVersion:'\([0-9]*\)'.*/\1/p")
    ours_verify=$("$verify" "$big" "${big_min:-1}")
    theirs_verify=$(median_ms "$res/apksigner" verify "$big")
    echo "  $(basename "$big") ($(($(stat -c %s "$big") / 1048576)) MB): ours ${ours_verify} ms," \
        "apksigner ${theirs_verify} ms -> $(ratio "${ours_verify%% *}" "$theirs_verify") of apksigner's time (goal <= 0.05)"
else
    echo "  skipped: no $big (set APKDESK_BENCH_BIG_APK)"
fi
if [ -x "$verify" ]; then
    echo "  the same for the signed fixture: ours $("$verify" "$signed" 21) ms," \
        "apksigner $(median_ms "$res/apksigner" verify "$signed") ms"
    echo "zip directories read and every member looked up by name"
    for n in 65535 300000; do
        echo "  $n members: $("$verify" --members $n) ms"
    done
fi
