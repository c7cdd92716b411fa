#!/bin/sh
# What each user needs beside the resource folder: the test key pair for signing and the
# Android framework that apktool decodes against. Provisioning runs it for the build tree;
# an installed APK Desk runs it on first use, with the user's data folder as KEY-FOLDER,
# since the installed resource folder is read-only and ships no key. With --framework-only
# (a folder that holds its own key pair, like the build tree's) only the framework is linked.
set -eu

prog=user_setup.sh
if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: sh $prog KEY-FOLDER|--framework-only" >&2
    exit 2
fi
keys=$1
[ "$keys" != --framework-only ] || keys=
framework_apk=/usr/share/android-framework-res/framework-res.apk

# A throw-away signing key; both halves are made together so they always match. The lock
# keeps two first starts at the same time from pairing one's key with the other's
# certificate.
if [ -n "$keys" ] && { [ ! -f "$keys/testkey.pk8" ] || [ ! -f "$keys/testkey.x509.pem" ]; }; then
    (umask 077 && mkdir -p "$keys")
    exec 9>>"$keys/.testkey.lock"
    flock 9
    if [ ! -f "$keys/testkey.pk8" ] || [ ! -f "$keys/testkey.x509.pem" ]; then
        tmp=$(mktemp -d "$keys/.testkey.XXXXXX")
        trap 'rm -rf "$tmp"' EXIT
        if ! openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 10950 -subj "/CN=APK Desk test key" \
            -keyout "$tmp/key.pem" -out "$tmp/testkey.x509.pem" 2>"$tmp/openssl.log"; then
            cat "$tmp/openssl.log" >&2
            echo "$prog: could not generate the test key" >&2
            exit 1
        fi
        openssl pkcs8 -topk8 -outform DER -nocrypt -in "$tmp/key.pem" -out "$tmp/testkey.pk8"
        chmod 600 "$tmp/testkey.pk8"
        chmod 644 "$tmp/testkey.x509.pem"
        # The certificate last: a pair counts as made once both halves are there.
        mv -f "$tmp/testkey.pk8" "$keys/testkey.pk8"
        mv -f "$tmp/testkey.x509.pem" "$keys/testkey.x509.pem"
        echo "$prog: generated $keys/testkey.pk8 and $keys/testkey.x509.pem"
    fi
fi

# Running apktool as 'java -jar' skips Debian's wrapper, which is what normally links the
# Android framework into the user's apktool folder; apktool looks for it under
# XDG_DATA_HOME when that is set.
framework_dir="${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/apktool/framework"
if [ ! -e "$framework_dir/1.apk" ] && [ -e "$framework_apk" ]; then
    mkdir -p "$(dirname "$framework_dir")"
    [ -d "$framework_dir" ] || mkdir -m 700 "$framework_dir"
    ln -sfn "$framework_apk" "$framework_dir/1.apk"
    echo "$prog: linked $framework_dir/1.apk -> $framework_apk"
fi
