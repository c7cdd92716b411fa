#!/usr/bin/env bash
# cmake --install into a temporary DESTDIR, then the installed programs run from there
# with the source and build trees hidden and the installation read-only.
# Usage: test_install.sh BUILD-DIR SOURCE-DIR FIXTURES-DIR VERSION APP-ID
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
fixtures=$3
version=$4
appid=$5
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
stage=$tmp/stage
# Not /usr: the resource folder's links then stay absolute and work inside the stage.
prefix=/opt/apkdesk
root=$stage$prefix
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }

echo "== what was installed"
res=$root/share/apkdesk/resources
for f in bin/apkdesk bin/apkdesk-cli \
    "share/applications/$appid.desktop" "share/metainfo/$appid.metainfo.xml" \
    "share/icons/hicolor/scalable/apps/$appid.svg" "share/mime/packages/$appid.xml" \
    share/man/man1/apkdesk.1.gz share/man/man1/apkdesk-cli.1.gz \
    share/bash-completion/completions/apkdesk-cli share/doc/apkdesk/copyright; do
    [ -f "$root/$f" ] || fail "missing $f"
done
for size in 16 24 32 48 64 128 256; do
    png=$root/share/icons/hicolor/${size}x$size/apps/$appid.png
    [[ $(file "$png") == *"PNG image data, $size x $size,"* ]] || fail "no ${size}px icon: $(file "$png")"
done
# Every provisioned file is installed but the build tree's key, drop-ins and JVM archives
# (an installed copy makes its own in the user's data folder).
(cd "$build/resources" && find . \( -type f -o -type l \) | grep -v -x -e ./testkey.pk8 -e ./testkey.x509.pem \
    -e ./.testkey.lock -e ./dx.jar | grep -v '^\./jvm/' | sort) >"$tmp/provisioned"
(cd "$res" && find . \( -type f -o -type l \) | sort) >"$tmp/installed"
diff "$tmp/provisioned" "$tmp/installed" || fail "installed resource folder differs from the provisioned one"
for f in aapt zipalign signapk.jar apktool.jar shakaapktool.jar jd-gui.jar axmlprinter2.jar \
    dex2jar/d2j-dex2jar.sh class2smali.sh permission.cfg user_setup.sh; do
    [ -e "$res/$f" ] || fail "resource folder lacks $f (or its link is broken)"
done
find "$root" -name 'testkey*' | grep . && fail "a test key was installed"
[ -x "$res/dex2jar/d2j-dex2jar.sh" ] && [ -x "$res/user_setup.sh" ] || fail "scripts lost their execute bit"
# Nothing installed leads back into the trees it came from.
grep -rlF -e "$build" -e "$src" "$root/share" && fail "installed files name the build or source tree"

echo "== desktop entry and metainfo"
desktop-file-validate "$root/share/applications/$appid.desktop"
grep -qx "MimeType=application/vnd.android.package-archive;application/x-apks;application/x-xapk;" \
    "$root/share/applications/$appid.desktop" || fail "desktop entry MIME types"
appstreamcli validate --no-net "$root/share/metainfo/$appid.metainfo.xml"
grep -q "<release version=\"$version\"" "$root/share/metainfo/$appid.metainfo.xml" || fail "no release $version"
for page in apkdesk apkdesk-cli; do
    # man's own warnings (bad macros, lines it cannot fit) make this fail.
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man page $page: $warnings"
done

echo "== the installed programs, with the trees hidden and the installation read-only"
cp "$fixtures/hello.apk" "$tmp/hello.apk"
mkdir -p "$tmp/home" "$tmp/data"
chmod -R a-w "$stage"
cat >"$tmp/run.sh" <<'EOF'
set -euo pipefail
cli=$1/bin/apkdesk-cli
tmp=$2
version=$3
export HOME=$tmp/home XDG_DATA_HOME=$tmp/data QT_QPA_PLATFORM=offscreen
[ "$("$cli" --version)" = "apkdesk-cli $version" ] || { echo "apkdesk-cli --version: $("$cli" --version)"; exit 1; }
[ "$("$1/bin/apkdesk" --version)" = "APK Desk $version" ] || { echo "apkdesk --version: $("$1/bin/apkdesk" --version)"; exit 1; }
"$cli" functions >"$tmp/functions"
"$cli" inspect "$tmp/hello.apk" --json >"$tmp/inspect.json"
"$cli" run func3 "$tmp/hello.apk" "$tmp/signed.apk" >"$tmp/sign.log" 2>&1
"$cli" run func1 "$tmp/hello.apk" "$tmp/decoded" >"$tmp/decode.log" 2>&1
EOF
# A sanitizer build reads its suppressions from the source tree, hidden below: the
# programs get a copy.
if [[ ${TSAN_OPTIONS:-} =~ suppressions=([^ ]+) ]]; then
    cp "${BASH_REMATCH[1]}" "$tmp/tsan.supp"
    export TSAN_OPTIONS=${TSAN_OPTIONS/"${BASH_REMATCH[0]}"/suppressions=$tmp/tsan.supp}
fi
hidden=yes
if unshare --user --map-root-user --mount true 2>/dev/null; then
    # shellcheck disable=SC2016
    unshare --user --map-root-user --mount bash -c '
        for d in "$4" "$3"; do [ ! -d "$d" ] || mount -t tmpfs none "$d"; done
        [ ! -e "$4/CMakeCache.txt" ] || { echo "build tree still visible"; exit 1; }
        bash "$5/run.sh" "$1" "$5" "$2"' _ "$root" "$version" "$src" "$build" "$tmp" \
        || { cat "$tmp"/*.log 2>/dev/null; fail "installed programs"; }
else
    hidden=no
    echo "NOTE: no user namespaces here, so the build tree stays visible; the programs still run from the stage"
    bash "$tmp/run.sh" "$root" "$tmp" "$version" || { cat "$tmp"/*.log 2>/dev/null; fail "installed programs"; }
fi
[ "$(wc -l <"$tmp/functions")" -eq 11 ] || fail "functions: $(cat "$tmp/functions")"
python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); assert r["packageName"]=="com.example.hello", r' \
    "$tmp/inspect.json" || fail "inspect --json"
# Signed with the user's own key, made on first use in the data folder.
[ -f "$tmp/data/apkdesk/testkey.pk8" ] && [ -f "$tmp/data/apkdesk/testkey.x509.pem" ] || fail "no key pair in the data folder"
grep -qF "$tmp/data/apkdesk/testkey.pk8" "$tmp/sign.log" || fail "signing did not use the user's key: $(cat "$tmp/sign.log")"
# (Listed into a file: grep -q leaving early would break unzip's pipe.)
unzip -Z1 "$tmp/signed.apk" >"$tmp/signed.list"
grep -q '^META-INF/.*\.RSA$' "$tmp/signed.list" || fail "signed APK has no signature: $(cat "$tmp/sign.log")"
[ -f "$tmp/decoded/AndroidManifest.xml" ] || fail "decode: $(cat "$tmp/decode.log")"
find "$root" -newer "$tmp/install.log" | grep . && fail "something was written into the installation"
echo "PASS (trees hidden: $hidden)"
