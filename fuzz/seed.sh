#!/usr/bin/env bash
# Fills fuzz corpora from APKs: each APK's AndroidManifest.xml (and its XML resources)
# goes to CORPUS/binary_xml, its resources.arsc to CORPUS/resource_table, its dex files
# (below 1 MB) to CORPUS/dex_file.
# Usage: seed.sh CORPUS APK...
set -euo pipefail
corpus=$1
shift
mkdir -p "$corpus/binary_xml" "$corpus/resource_table" "$corpus/vector_drawable" "$corpus/dex_file"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for apk in "$@"; do
    rm -rf "$work"/*
    unzip -qq -o "$apk" 'AndroidManifest.xml' 'resources.arsc' 'res/*.xml' 'classes*.dex' -d "$work" 2>/dev/null || true
    find "$work" -maxdepth 1 -name 'classes*.dex' -size -1024k -print0 | while IFS= read -r -d '' f; do
        cp "$f" "$corpus/dex_file/$(sha1sum < "$f" | cut -c1-16)"
    done
    find "$work" -name '*.xml' -size -256k -print0 | while IFS= read -r -d '' f; do
        cp "$f" "$corpus/binary_xml/$(sha1sum < "$f" | cut -c1-16)"
    done
    if [ -f "$work/resources.arsc" ]; then
        cp "$work/resources.arsc" "$corpus/resource_table/$(sha1sum < "$work/resources.arsc" | cut -c1-16)"
        # Each drawable with the table and the app's other drawables as the files it names.
        mapfile -t drawables < <(find "$work/res" -name '*.xml' -size -16k 2>/dev/null | sort)
        for f in "${drawables[@]:0:200}"; do
            seed="$work/seed"
            { cat "$f"; printf '\n--piece--\n'; cat "$work/resources.arsc"
              for g in "${drawables[@]:0:8}"; do printf '\n--piece--\n'; cat "$g"; done
            } > "$seed"
            cp "$seed" "$corpus/vector_drawable/$(sha1sum < "$seed" | cut -c1-16)"
        done
    fi
done
