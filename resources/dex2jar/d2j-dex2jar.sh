#!/bin/sh
# dex2jar-style front end for Debian's enjarify: turns a .dex or .apk into a .jar.
set -eu

prog=d2j-dex2jar.sh
usage() {
    echo "usage: $prog [--force|-f] SRC.dex|SRC.apk [-o DST.jar]" >&2
    exit 2
}

force=0
src=''
dst=''
while [ $# -gt 0 ]; do
    case $1 in
        -f|--force) force=1 ;;
        -o|--output)
            [ $# -ge 2 ] || usage
            dst=$2
            shift ;;
        --output=*) dst=${1#--output=} ;;
        -h|--help)
            echo "usage: $prog [--force|-f] SRC.dex|SRC.apk [-o DST.jar]"
            exit 0 ;;
        --)
            if [ $# -ne 2 ] || [ -n "$src" ]; then usage; fi
            src=$2
            shift ;;
        -*) echo "$prog: unknown option: $1" >&2; usage ;;
        *) [ -z "$src" ] || usage; src=$1 ;;
    esac
    shift
done
[ -n "$src" ] || usage

if [ ! -f "$src" ]; then
    echo "$prog: no such file: $src" >&2
    exit 1
fi
if [ -z "$dst" ]; then
    base=$(basename "$src")
    dst="${base%.*}-dex2jar.jar"
fi
# enjarify reports an existing output as success without writing it.
if [ -e "$dst" ] && [ "$force" -eq 0 ]; then
    echo "$prog: $dst exists, use --force to overwrite" >&2
    exit 1
fi

set -- "--output=$dst"
[ "$force" -eq 0 ] || set -- "$@" --force
# -I keeps the current directory and PYTHON* variables from shadowing the module.
exec /usr/bin/python3 -I -O -m enjarify.main "$@" -- "$src"
