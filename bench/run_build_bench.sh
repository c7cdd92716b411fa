#!/usr/bin/env bash
# Build APK through APK Desk (`apkdesk-cli run func2`: the console's runner, the JVM options,
# the launcher, aapt2 by default) against plain `apktool b` (Debian's apktool as a user runs
# it) on the same decoded project, in one run, pairs interleaved: a small app (the hello
# fixture) and a large one (the 18 MB uiautomator2 server APK, which `npm pack` fetches from
# the npm registry into CACHE the first time; never committed).
# The large app is built twice: decoded code only (the same work for both: smali to dex and
# the archive) and with its resources, which Debian's apktool builds only with aapt2 named by
# -a, paying the 15 s that APK Desk's launcher avoids.
# Usage: run_build_bench.sh APKDESK-CLI RESOURCES FIXTURES CACHE
# BENCH_PAIRS pairs per case (default 3); the medians are compared. BENCH_LARGE_RESOURCES=0
# leaves out the large app's build with resources.
set -euo pipefail
cli=$1
res=$2
fixtures=$3
cache=$4
pairs=${BENCH_PAIRS:-3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TIMEFORMAT='%R'

# fetch PACKAGE VERSION MEMBER: the member's path in the unpacked package, fetched once.
fetch() {
    local dir="$cache/$1-$2"
    if [ ! -f "$dir/package/$3" ]; then
        rm -rf "$dir"
        mkdir -p "$dir"
        if ! (cd "$dir" && npm pack --silent "$1@$2" >/dev/null 2>&1 && tar -xzf ./*.tgz && rm -f ./*.tgz) ||
            [ ! -f "$dir/package/$3" ]; then
            return 1
        fi
    fi
    printf '%s\n' "$dir/package/$3"
}

# wall SECONDS-FILE COMMAND...: the wall time of one run, or "fail".
wall() {
    local out=$1
    shift
    if { time "$@" >"$out.log" 2>&1; } 2>"$out.raw"; then
        tail -1 "$out.raw" >"$out"
    else
        echo fail >"$out"
    fi
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "fail"; else print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "fail" || b == "fail" || b <= 0) print "-"; else printf "%.2f", a / b }'; }

printf '%-44s %10s %10s %7s %6s  %s\n' case ours-wall plain-wall ratio goal plain
# case_ NAME PROJECT GOAL OURS-OPTIONS...: ours and plain each build a fresh copy of PROJECT.
case_() {
    local name=$1 project=$2 goal=$3
    shift 3
    local i plainCmd=(apktool b) plainName="apktool b"
    # Debian's apktool builds with aapt unless told otherwise; a project only aapt2 builds
    # (an app from today's build tools) needs --use-aapt2 -a, which costs it 15 s.
    rm -rf "$tmp/try" && cp -a "$project" "$tmp/try"
    if ! apktool b "$tmp/try" -o "$tmp/try.apk" >"$tmp/try.log" 2>&1; then
        plainCmd=(apktool b --use-aapt2 -a /usr/bin/aapt2)
        plainName="apktool b --use-aapt2 -a aapt2 (aapt cannot build it)"
        rm -rf "$tmp/try" && cp -a "$project" "$tmp/try"
        if ! "${plainCmd[@]}" "$tmp/try" -o "$tmp/try.apk" >"$tmp/try.log" 2>&1; then
            plainName="none: Debian's apktool builds it neither with aapt nor with aapt2"
        fi
    fi
    : >"$tmp/ours.all"
    : >"$tmp/plain.all"
    for ((i = 0; i < pairs; i++)); do
        rm -rf "$tmp/ours-p" "$tmp/plain-p" "$tmp/ours.apk" "$tmp/plain.apk"
        cp -a "$project" "$tmp/ours-p"
        cp -a "$project" "$tmp/plain-p"
        wall "$tmp/ours" "$cli" --resources "$res" run func2 "$tmp/ours-p" "$tmp/ours.apk" "$@"
        wall "$tmp/plain" "${plainCmd[@]}" "$tmp/plain-p" -o "$tmp/plain.apk"
        cat "$tmp/ours" >>"$tmp/ours.all"
        cat "$tmp/plain" >>"$tmp/plain.all"
    done
    local o p r met
    o=$({ grep -v fail "$tmp/ours.all" || true; } | median)
    p=$({ grep -v fail "$tmp/plain.all" || true; } | median)
    grep -q fail "$tmp/ours.all" && o=fail
    r=$(ratio "$o" "$p")
    met=$(awk -v r="$r" -v g="$goal" 'BEGIN { print (r != "-" && r + 0 <= g + 0) ? "met" : "MISSED" }')
    [ "$p" != fail ] || met="nothing to compare with"
    printf '%-44s %10s %10s %7s %6s  %s\n' "$name" "$o" "$p" "${r}×" "≤$goal" "$plainName ($met)"
    if [ "$o" = fail ]; then
        tail -5 "$tmp/ours.log"
    fi
}

# decode NAME APK [OPTIONS]: the project APK Desk decodes from the APK, into $tmp/NAME-O.
decode() {
    local name=$1 apk=$2
    shift 2
    cp "$apk" "$tmp/$name.apk"
    "$cli" --resources "$res" run func1 "$tmp/$name.apk" "$@" >"$tmp/$name-decode.log" 2>&1 || {
        echo "($name: decode failed)"
        tail -5 "$tmp/$name-decode.log"
        return 1
    }
}

if decode small "$fixtures/hello.apk"; then
    case_ "Build APK, small app (hello, aapt2)" "$tmp/small-O" 1.3
    case_ "Build APK, small app (hello, --aapt 1)" "$tmp/small-O" 1.3 --aapt 1
fi
if large=$(fetch appium-uiautomator2-server 10.6.6 apks/appium-uiautomator2-server-v10.6.6.apk); then
    # Decoded code only, the project is the same work for both: smali to dex and the archive,
    # which is most of a large app's build, and no aapt whose choice differs.
    if decode large-code "$large" --code-only; then
        case_ "Build APK, large app (18 MB server, code)" "$tmp/large-code-O" 1.1
    fi
    # With its resources: Debian's apktool needs aapt2 for this app, and so pays its wait.
    if [ "${BENCH_LARGE_RESOURCES:-1}" = 1 ] && decode large "$large"; then
        case_ "Build APK, large app (18 MB server, aapt2)" "$tmp/large-O" 1.1
    fi
else
    echo "(large app: the npm registry could not be reached: skipped)"
fi
echo "ours: apkdesk-cli run func2 PROJECT TARGET; plain: Debian's apktool on a copy of the same project;" \
    "medians of $pairs interleaved pairs"
