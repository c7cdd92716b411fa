#!/bin/sh
# Turns a .class file (or a folder of them) into smali: dx makes a dex, baksmali disassembles it.
set -eu

prog=class2smali.sh
if [ $# -ne 4 ]; then
    echo "usage: sh $prog DX.JAR SRC(.class|folder) APKTOOL.JAR DST-FOLDER" >&2
    exit 2
fi
dxjar=$1
src=$2
apktooljar=$3
dst=$4
here=$(cd "$(dirname "$0")" && pwd)

# Debian 12 packages neither dx nor d8, so the user has to supply one.
case $dxjar in
    ''|'(null)') where='' ;;
    *) where=" at $dxjar" ;;
esac
if [ -z "$where" ] || [ ! -f "$dxjar" ]; then
    echo "$prog: dx.jar not found$where: Debian 12 packages neither dx nor d8; put a copy of Android's dx.jar (build-tools 30 or older) at $here/dx.jar" >&2
    exit 1
fi
if [ ! -e "$src" ]; then
    echo "$prog: no such class file or folder: $src" >&2
    exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/class2smali.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT HUP TERM

# --no-strict lets a lone .class file sit outside its package folders.
java -jar "$dxjar" --dex --no-strict --output="$tmp/classes.dex" "$src"

# baksmali comes with apktool; a user's own apktool jar wins over Debian's copy.
classpath="/usr/share/apktool/*"
if [ -f "$apktooljar" ]; then
    classpath="$apktooljar:$classpath"
fi
java -cp "$classpath" org.jf.baksmali.Main d "$tmp/classes.dex" -o "$dst"
