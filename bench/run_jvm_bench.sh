#!/usr/bin/env bash
# The Java tools through APK Desk's runner (JVM options and class-data-sharing archive
# from the environment) against the same command lines started plainly, in one run:
# apktool decode and build of a small and a large APK, the decompiler on one jar and
# apksigner verify. CPU time is user + system of the run and everything it started.
# Usage: run_jvm_bench.sh BENCH-JVM-RUN APKDESK-CLI RESOURCES FIXTURES
# The APKs: BENCH_SMALL_APK and BENCH_LARGE_APK, by default the registries' ApiDemos and
# uiautomator2 server APKs unpacked under /work/realapks; a missing one is skipped.
set -euo pipefail
runner=$1
cli=$2
res=$3
fixtures=$4
small=${BENCH_SMALL_APK:-/work/realapks/android-apidemos-5.0.0/package/apks/ApiDemos-debug.apk}
large=${BENCH_LARGE_APK:-/work/realapks/appium-uiautomator2-server-10.6.6/package/apks/appium-uiautomator2-server-v10.6.6.apk}
pairs=${BENCH_PAIRS:-1}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TIMEFORMAT='%R %U %S'

# measure OUT-PREFIX COMMAND...: "wall cpu" of one run into OUT-PREFIX.time.
measure() {
    local prefix=$1
    shift
    { time "$@" >"$prefix.out" 2>&1; } 2>"$prefix.time.raw" || true
    awk 'END { printf "%.2f %.2f\n", $1, $2 + $3 }' "$prefix.time.raw" >"$prefix.time"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Members by name with their CRC and size: a built APK's content without its timestamps.
zip_content() {
    python3 -c 'import sys, zipfile
for i in sorted(zipfile.ZipFile(sys.argv[1]).infolist(), key=lambda i: i.filename):
    print(i.filename, i.CRC, i.file_size)' "$1"
}

goal_cpu=0.6
goal_wall=0.75
printf '%-28s %9s %9s %9s %9s %7s %7s  %s\n' case ours-cpu plain-cpu ours-wall plain-wall cpu× wall× output
# case NAME TOOL KIND OURS-OUT PLAIN-OUT OURS-CMD PLAIN-CMD: KIND says how outputs compare.
case_() {
    local name=$1 tool=$2 kind=$3 ours_out=$4 plain_out=$5 ours_cmd=$6 plain_cmd=$7
    local i oc=0 pc=0 ow=0 pw=0 same
    for ((i = 0; i < pairs; i++)); do
        rm -rf "$ours_out" "$plain_out"
        [ -z "${before_each:-}" ] || eval "$before_each"
        measure "$tmp/ours" "$runner" "$res" "$tool" "$tmp/ours.log" "$ours_cmd"
        measure "$tmp/plain" sh -c "$plain_cmd"
        read -r w c <"$tmp/ours.time"; ow=$(awk -v a="$ow" -v b="$w" 'BEGIN{print a+b}'); oc=$(awk -v a="$oc" -v b="$c" 'BEGIN{print a+b}')
        read -r w c <"$tmp/plain.time"; pw=$(awk -v a="$pw" -v b="$w" 'BEGIN{print a+b}'); pc=$(awk -v a="$pc" -v b="$c" 'BEGIN{print a+b}')
    done
    case $kind in
        folder) diff -r "$ours_out" "$plain_out" >/dev/null && same=identical || same=DIFFERENT ;;
        apk) cmp -s <(zip_content "$ours_out") <(zip_content "$plain_out") && same="same content" || same=DIFFERENT ;;
        log) cmp -s "$tmp/ours.log" "$tmp/plain.out" && same=identical || same=DIFFERENT ;;
    esac
    grep -q 'Picked up' "$tmp/ours.log" && same="$same, NOTE IN LOG"
    printf '%-28s %9.2f %9.2f %9.2f %9.2f %7s %7s  %s\n' "$name" "$oc" "$pc" "$ow" "$pw" \
        "$(ratio "$oc" "$pc")" "$(ratio "$ow" "$pw")" "$same"
}

command_line() { "$cli" --resources "$res" command "$@"; }

for which in small large; do
    apk=${!which}
    if [ ! -f "$apk" ]; then
        echo "($which APK $apk not found: skipped)"
        continue
    fi
    cp "$apk" "$tmp/$which.apk"
    ours=$tmp/$which-ours
    plain=$tmp/$which-plain
    case_ "apktool decode, $which" shakaapktool folder "$ours" "$plain" \
        "$(command_line func1 "$tmp/$which.apk" "$ours")" "$(command_line func1 "$tmp/$which.apk" "$plain")"
    # Both builds start from a fresh copy of the same decoded folder, each into its own APK:
    # apktool keeps what it built inside the project and skips it the next time.
    mv "$ours" "$tmp/$which-project"
    rm -rf "$plain"
    before_each="rm -rf '$ours-p' '$plain-p'; cp -a '$tmp/$which-project' '$ours-p'; cp -a '$tmp/$which-project' '$plain-p'"
    case_ "apktool build, $which" shakaapktool apk "$ours.apk" "$plain.apk" \
        "$(command_line func2 "$ours-p" "$ours.apk")" "$(command_line func2 "$plain-p" "$plain.apk")"
    before_each=
    rm -rf "$tmp/$which-project" "$ours-p" "$plain-p" "$ours.apk" "$plain.apk"
done

# A small and a larger jar: the decompiler's options must win on both.
for jar in /usr/share/apktool/brut.j.util.jar /usr/share/apktool/apktool-lib.jar; do
    [ -f "$jar" ] || continue
    cmd=$(command_line func6 "$jar")
    case_ "decompiler, $(basename "$jar")" jdgui log - - "$cmd" "$cmd"
done

# The signed fixture, then the large APK, whose digests are most of the work.
for apk in "$fixtures/facts/signed.apk" "$large"; do
    [ -f "$apk" ] || continue
    cmd="$res/apksigner verify -v --print-certs $apk"
    case_ "apksigner verify, $(basename "$apk" | cut -c1-14)" apksigner log - - "$cmd" "$cmd"
done
echo "goal: cpu× <= $goal_cpu and wall× <= $goal_wall for each, identical output (built APKs by content)"
