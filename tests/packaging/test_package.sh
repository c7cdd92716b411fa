#!/usr/bin/env bash
# The Debian package: built by CPack from the install rules (what `make package` runs),
# its dependencies, contents and links, and lintian without errors.
# Usage: test_package.sh BUILD-DIR VERSION APP-ID
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
appid=$3
# shellcheck source=tests/packaging/common.sh
source "$(dirname "$0")/common.sh"
# The build folder's own configuration, written into a folder of our own.
cpack --config "$build/CPackConfig.cmake" -B "$tmp" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb=$tmp/apkdesk_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { ls "$tmp"; fail "no $deb"; }

echo "== dpkg-deb -I"
dpkg-deb -I "$deb" | tee "$tmp/info"
depends=$(dpkg-deb -f "$deb" Depends)
for p in 'default-jre-headless (>= 2:1.17) | java17-runtime-headless' apktool aapt zipalign signapk \
    apksigner enjarify procyon-decompiler python3 unzip openssl qt6-image-formats-plugins libqt6core6 libqt6widgets6 libqt6gui6 libqt6svg6 libc6 libstdc++6; do
    grep -qE "(^|, )$(printf '%s' "$p" | sed 's/[][().|+]/\\&/g')( \(|,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
# Only what runs: nothing that builds or tests.
grep -qE -- '-dev\b|cmake|ninja|build-essential|g\+\+|xvfb|xterm|librsvg2-bin|lintian|jdk' <<<"$depends" \
    && fail "a build-only package in Depends: $depends"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
# aapt2 comes with aapt: nothing to suggest.
[ -z "$(dpkg-deb -f "$deb" Suggests)" ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
# Every dependency can be met from the configured archives (simulated, nothing installed).
apt-get install -s "$deb" >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "Depends cannot be met"; }

echo "== contents"
dpkg-deb -c "$deb" >"$tmp/contents"
for f in usr/bin/apkdesk usr/bin/apkdesk-cli "usr/share/applications/$appid.desktop" \
    "usr/share/metainfo/$appid.metainfo.xml" usr/share/apkdesk/resources/permission.cfg \
    usr/share/man/man1/apkdesk-cli.1.gz usr/share/bash-completion/completions/apkdesk-cli; do
    grep -q " \./$f\( \|$\)" "$tmp/contents" || fail "package lacks $f"
done
grep testkey "$tmp/contents" && fail "the package ships a test key"
# Links into /usr are relative, and lead to the tools where the system has them.
links=$(awk '$1 ~ /^l/ {print $6 " " $8}' "$tmp/contents")
[ -n "$links" ] || fail "no links in the resource folder"
while read -r link target; do
    case $target in /*) fail "absolute link $link -> $target" ;; esac
    dir=$(dirname "${link#.}")
    [ -e "$(realpath -m "$dir/$target")" ] || fail "$link -> $target leads nowhere on this system"
done <<<"$links"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$tmp/lintian" || fail "lintian reports errors"
grep '^E:' "$tmp/lintian" && fail "lintian errors"
echo PASS
