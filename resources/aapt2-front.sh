#!/bin/sh
# aapt2 as apktool runs it for APK Desk (the apktool launchers pass it with -a): Debian's aapt2 predates the manifest elements of newer Android
# releases (<queries>, …) and would stop on them; as warnings the build goes on and the
# element is kept.
if [ "${1:-}" = link ]; then
    shift
    exec aapt2 link --warn-manifest-validation "$@"
fi
exec aapt2 "$@"
