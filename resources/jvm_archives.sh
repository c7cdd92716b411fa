#!/bin/sh
# Makes a class-data-sharing archive for each Java tool APK Desk runs, so that a run maps
# the classes it needs from one file instead of loading and verifying them again: a
# training run of the tool on a tiny project records the classes it loads, and the JVM
# dumps them. Each archive comes with a .deps file that names the java it belongs to and
# the size and time of every jar and JVM file it was made from; APK Desk uses an archive
# only while all of them still match (a Debian upgrade makes it stale: it is made again).
#   sh jvm_archives.sh RESOURCE-FOLDER ARCHIVE-FOLDER
# Safe to run again and by two at once: up-to-date archives are kept, a lock serialises
# the work, and each archive appears whole or not at all.
set -eu

prog=jvm_archives.sh
if [ $# -ne 2 ] || [ -z "$1" ] || [ -z "$2" ]; then
    echo "usage: sh $prog RESOURCE-FOLDER ARCHIVE-FOLDER" >&2
    exit 2
fi
res=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
training=$here/jvm_training
[ -d "$training/project" ] || training=$(dirname "$here")/resources/jvm_training
apksigner_jar=/usr/share/java/apksigner.jar

java_bin=$(command -v java) || { echo "$prog: no java" >&2; exit 1; }
java_bin=$(readlink -f "$java_bin")
java_home=$(dirname "$(dirname "$java_bin")")

exec 9>>"$out/.lock"
flock 9

tmp=$(mktemp -d "${TMPDIR:-/tmp}/apkdesk-jvm.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT HUP TERM

# Main-attribute Class-Path of a jar, one absolute path a line.
class_path() {
    unzip -p "$1" META-INF/MANIFEST.MF 2>/dev/null | tr -d '\r' |
        awk '/^ / { if (hit) val = val substr($0, 2); next } { hit = 0 }
             index($0, "Class-Path: ") == 1 { hit = 1; val = substr($0, 13) }
             END { print val }' | tr ' ' '\n' | sed -n 's|%20| |g; /^\//p'
}

# What an archive for this jar depends on: the java, then "SIZE MTIME PATH" per file.
deps() {
    echo "java $java_bin"
    {
        readlink -f "$1"
        class_path "$1"
        for f in lib/modules lib/server/libjvm.so lib/server/classes.jsa; do echo "$java_home/$f"; done
    } | while IFS= read -r f; do
        [ -e "$f" ] && stat -L -c '%s %Y %n' "$f"
    done
}

# A tool's archive is current when its .deps says what deps would say now.
current() {
    [ -f "$out/$1.jsa" ] && [ -f "$out/$1.jsa.deps" ] && deps "$2" | cmp -s - "$out/$1.jsa.deps"
}

# dump NAME JAR CLASSLIST: the archive, for runs of `java -jar JAR`.
dump() {
    name=$1 jar=$2 list=$3
    deps "$jar" >"$tmp/$name.deps"
    if java -Xshare:dump -XX:SharedClassListFile="$list" -XX:SharedArchiveFile="$tmp/$name.jsa" \
        -cp "$jar" >"$tmp/$name.dump.log" 2>&1 && [ -s "$tmp/$name.jsa" ]; then
        chmod 644 "$tmp/$name.jsa" "$tmp/$name.deps"
        # The archive before its .deps: a .deps never vouches for a file that is not there.
        mv -f "$tmp/$name.jsa" "$out/$name.jsa"
        mv -f "$tmp/$name.deps" "$out/$name.jsa.deps"
        echo "$prog: made $out/$name.jsa"
    else
        rm -f "$out/$name.jsa" "$out/$name.jsa.deps"
        echo "$prog: no archive for $name (see below); it runs without one" >&2
        tail -5 "$tmp/$name.dump.log" >&2
    fi
}

# train NAME ARGS...: one training run of `java -jar`, adding to NAME's class list.
# A failing run still tells which classes it loaded; its output only matters for the next one.
train() {
    name=$1
    shift
    java -XX:DumpLoadedClassList="$tmp/$name.run.lst" "$@" >"$tmp/$name.train.log" 2>&1 </dev/null || true
    [ -f "$tmp/$name.run.lst" ] && cat "$tmp/$name.run.lst" >>"$tmp/$name.all.lst"
    rm -f "$tmp/$name.run.lst"
}

# Classes in first-loaded order, each once.
class_list() {
    grep -v '^#' "$tmp/$1.all.lst" 2>/dev/null | awk '!seen[$0]++' >"$tmp/$1.lst"
    [ -s "$tmp/$1.lst" ]
}

# Which tools need an archive made: name and jar.
stale=''
for entry in apktool:$res/apktool.jar shakaapktool:$res/shakaapktool.jar signapk:$res/signapk.jar \
    apksigner:$apksigner_jar axmlprinter2:$res/axmlprinter2.jar jd-gui:$res/jd-gui.jar; do
    name=${entry%%:*}
    jar=${entry#*:}
    [ -f "$jar" ] || continue
    current "$name" "$jar" || stale="$stale $name"
done
[ -n "$stale" ] || exit 0
needs() {
    case " $stale " in *" $1 "*) return 0 ;; esac
    return 1
}

# The training inputs: the project, built by apktool into an APK and signed by a
# throw-away key, serve every tool.
cp -r "$training/project" "$tmp/project"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 -subj "/CN=training" \
    -keyout "$tmp/key.pem" -out "$tmp/cert.pem" >/dev/null 2>&1
openssl pkcs8 -topk8 -outform DER -nocrypt -in "$tmp/key.pem" -out "$tmp/key.pk8"
apk=$tmp/training.apk

apktool=$res/apktool.jar
[ -f "$apktool" ] || apktool=$res/shakaapktool.jar
if [ -f "$apktool" ]; then
    train apktool -jar "$apktool" b "$tmp/project" -o "$apk"
    if needs apktool || needs shakaapktool; then
        train apktool -jar "$apktool" d -f "$apk" -o "$tmp/decoded"
        if class_list apktool; then
            for name in apktool shakaapktool; do
                if needs "$name"; then dump "$name" "$res/$name.jar" "$tmp/apktool.lst"; fi
            done
        fi
    fi
fi

if needs signapk && [ -f "$apk" ]; then
    train signapk -jar "$res/signapk.jar" "$tmp/cert.pem" "$tmp/key.pk8" "$apk" "$tmp/signapk.apk"
    class_list signapk && dump signapk "$res/signapk.jar" "$tmp/signapk.lst"
fi

if needs apksigner && [ -f "$apk" ]; then
    train apksigner -jar "$apksigner_jar" sign --key "$tmp/key.pk8" --cert "$tmp/cert.pem" --out "$tmp/apksigner.apk" "$apk"
    train apksigner -jar "$apksigner_jar" verify -v --print-certs "$tmp/apksigner.apk"
    class_list apksigner && dump apksigner "$apksigner_jar" "$tmp/apksigner.lst"
fi

if needs axmlprinter2 && [ -f "$apk" ]; then
    train axmlprinter2 -jar "$res/axmlprinter2.jar" "$apk"
    class_list axmlprinter2 && dump axmlprinter2 "$res/axmlprinter2.jar" "$tmp/axmlprinter2.lst"
fi

# The decompiler learns on our own small jar.
if needs jd-gui && [ -f "$res/axmlprinter2.jar" ]; then
    train jd-gui -jar "$res/jd-gui.jar" "$res/axmlprinter2.jar"
    class_list jd-gui && dump jd-gui "$res/jd-gui.jar" "$tmp/jd-gui.lst"
fi
exit 0
