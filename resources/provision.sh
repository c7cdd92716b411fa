#!/usr/bin/env bash
# Fills a resource folder with the tools APK Desk runs, all taken from Debian packages.
# Safe to run again: work whose output is up to date is skipped. DATA-FOLDER, when given,
# gets apktool's framework link instead of the user's data folder (XDG_DATA_HOME): the
# build tree passes its own, so that a build writes nothing into the home folder.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
    echo "usage: bash provision.sh DEST-FOLDER [DATA-FOLDER]" >&2
    exit 2
fi
DEST=$1
if [ $# -eq 2 ]; then
    mkdir -p "$2"
    XDG_DATA_HOME=$(cd "$2" && pwd)
    export XDG_DATA_HOME
fi
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SELF="$HERE/provision.sh"
APKTOOL_DIR=/usr/share/apktool
PROCYON_JAR=/usr/share/java/procyon-decompiler.jar
FRAMEWORK_APK=/usr/share/android-framework-res/framework-res.apk

die() {
    echo "provision.sh: $*" >&2
    exit 1
}
say() {
    echo "provision.sh: $*"
}

for cmd in java javac jar keytool openssl unzip; do
    command -v "$cmd" >/dev/null || die "missing command '$cmd' (install openjdk-17-jdk-headless, openssl, unzip)"
done
for f in /usr/bin/aapt /usr/bin/zipalign /usr/bin/apksigner /usr/share/signapk/signapk.jar "$APKTOOL_DIR/apktool-lib.jar" \
    "$PROCYON_JAR" "$FRAMEWORK_APK" /usr/bin/python3 /usr/lib/python3/dist-packages/enjarify/main.py \
    "$HERE/permission.cfg" "$HERE/diagnoses.json" "$HERE/android-releases.cfg"; do
    [ -e "$f" ] || die "missing $f (see scripts/install-deps.sh)"
done

mkdir -p "$DEST/dex2jar"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# Up to date when $1 exists and is newer than every other argument.
fresh() {
    local out=$1 input
    shift
    [ -e "$out" ] || return 1
    for input in "$@"; do
        [ "$out" -nt "$input" ] || return 1
    done
}

link() {
    local target=$1 name=$2
    if [ "$(readlink "$DEST/$name" 2>/dev/null || true)" != "$target" ]; then
        ln -sfn "$target" "$DEST/$name"
        say "linked $name -> $target"
    fi
}

install_copy() {
    local src=$1 name=$2 mode=$3
    if ! cmp -s "$src" "$DEST/$name"; then
        install -m "$mode" "$src" "$DEST/$name"
        say "installed $name"
    fi
}

# Manifest Class-Path entries are URLs, separated by spaces.
class_path() {
    local jar out=''
    for jar in "$@"; do
        out+="${out:+ }${jar// /%20}"
    done
    printf '%s' "$out"
}

# Value of a main attribute of a jar's manifest, continuation lines joined.
manifest_attr() {
    unzip -p "$1" META-INF/MANIFEST.MF | tr -d '\r' |
        awk -v key="$2: " '
            /^ / { if (hit) val = val substr($0, 2); next }
            { hit = 0 }
            index($0, key) == 1 { hit = 1; val = substr($0, length(key) + 1) }
            END { print val }'
}

# Manifest lines hold at most 72 bytes; longer ones go on with a leading space.
manifest_line() {
    local line="$1: $2"
    printf '%s\n' "${line:0:72}"
    line=${line:72}
    while [ -n "$line" ]; do
        printf ' %s\n' "${line:0:71}"
        line=${line:71}
    done
}

# write_jar NAME MAIN-CLASS CLASS-PATH [CLASSES-DIR]
write_jar() {
    local name=$1 main=$2 cp=$3 classes=${4:-}
    { manifest_line Main-Class "$main"; manifest_line Class-Path "$cp"; } >"$TMP/manifest"
    rm -f "$TMP/out.jar"
    if [ -n "$classes" ]; then
        jar --create --file "$TMP/out.jar" --manifest "$TMP/manifest" -C "$classes" .
    else
        jar --create --file "$TMP/out.jar" --manifest "$TMP/manifest"
    fi
    mv -f "$TMP/out.jar" "$DEST/$name"
    say "built $name"
}

# A launcher jar holds its manifest and our launcher classes; any other jar was put there
# by the user.
launcher() {
    local name=$1 main=$2 cp=$3
    shift 3
    local out="$DEST/$name"
    fresh "$out" "$SELF" "$HERE/aapt2-front.sh" "$@" && [ -z "$(find "$launcher_src" -newer "$out" -print -quit)" ] &&
        return 0
    if [ -f "$out" ]; then
        local entries
        entries=$(unzip -Z1 "$out" 2>/dev/null || true)
        grep -qv -e '^META-INF/' -e '^apkdesk/' -e '^prebuilt/' -e '^$' <<<"$entries" && return 0
    fi
    launcher_classes
    write_jar "$name" "$main" "$cp" "$TMP/launcher-classes"
}

# Our launchers (apktool with aapt2 by default, procyon writing .java files), compiled once
# per run against the jars they start.
launcher_src="$HERE/launchers/src"
launcher_classes() {
    [ -d "$TMP/launcher-classes" ] && return 0
    local sources
    mapfile -d '' sources < <(find "$launcher_src" -name '*.java' -print0)
    javac -encoding UTF-8 --release 17 -d "$TMP/launcher-classes" \
        -cp "$APKTOOL_DIR/apktool-cli.jar:$APKTOOL_DIR/apktool-lib.jar:$APKTOOL_DIR/brut.j.common.jar:$APKTOOL_DIR/brut.j.dir.jar:$PROCYON_JAR" "${sources[@]}"
    # Debian's apktool honours -a (the aapt2 front) only once it finds an aapt2 at this place
    # in its class path; it ships none there, so the front stands there as well.
    install -D -m 755 "$HERE/aapt2-front.sh" "$TMP/launcher-classes/prebuilt/linux/aapt2_64"
}

link /usr/bin/aapt aapt
# aapt2 answers for APKs that aapt cannot read; apksigner checks signatures for the inspector.
# Both optional: without them the inspector says which facts it could not get.
for tool in aapt2 apksigner; do
    if [ -x "/usr/bin/$tool" ]; then link "/usr/bin/$tool" "$tool"; fi
done
link /usr/bin/zipalign zipalign
link /usr/bin/apksigner apksigner
# adb reaches devices for the device strip and apkdesk-cli's device commands.
if [ -x /usr/bin/adb ]; then link /usr/bin/adb adb; fi
link /usr/share/signapk/signapk.jar signapk.jar

apktool_jars=("$APKTOOL_DIR"/*.jar)
apktool_cp=$(class_path "${apktool_jars[@]}")
launcher apktool.jar apkdesk.launchers.ApktoolLauncher "$apktool_cp" "$APKTOOL_DIR"
launcher shakaapktool.jar apkdesk.launchers.ApktoolLauncher "$apktool_cp" "$APKTOOL_DIR"

procyon_main=$(manifest_attr "$PROCYON_JAR" Main-Class)
[ -n "$procyon_main" ] || die "no Main-Class in $PROCYON_JAR"
# The URLs in procyon's own Class-Path are absolute paths already.
# procyon's own main class is what the launcher starts.
[ "$procyon_main" = com.strobel.decompiler.DecompilerDriver ] || die "unexpected Main-Class $procyon_main in $PROCYON_JAR"
launcher jd-gui.jar apkdesk.launchers.DecompilerLauncher \
    "$(class_path "$PROCYON_JAR") $(manifest_attr "$PROCYON_JAR" Class-Path)" "$PROCYON_JAR"

# Our manifest printer, compiled against the apktool libraries it uses at run time.
axml_src="$HERE/axmlprinter2/src"
if ! fresh "$DEST/axmlprinter2.jar" "$SELF" "$APKTOOL_DIR" ||
    [ -n "$(find "$axml_src" -newer "$DEST/axmlprinter2.jar" -print -quit)" ]; then
    mapfile -d '' sources < <(find "$axml_src" -name '*.java' -print0)
    javac -encoding UTF-8 --release 17 -d "$TMP/classes" \
        -cp "$APKTOOL_DIR/apktool-lib.jar:$APKTOOL_DIR/xpp3.jar" "${sources[@]}"
    write_jar axmlprinter2.jar apkdesk.axmlprinter.AxmlPrinter "$apktool_cp" "$TMP/classes"
fi

install_copy "$HERE/dex2jar/d2j-dex2jar.sh" dex2jar/d2j-dex2jar.sh 755
install_copy "$HERE/class2smali.sh" class2smali.sh 755
install_copy "$HERE/aapt2-front.sh" aapt2-front.sh 755
install_copy "$HERE/permission.cfg" permission.cfg 644
install_copy "$HERE/android-releases.cfg" android-releases.cfg 644
install_copy "$HERE/user_setup.sh" user_setup.sh 755
install_copy "$HERE/diagnoses.json" diagnoses.json 644
install_copy "$HERE/jvm_archives.sh" jvm_archives.sh 755
# The project the JVM archives learn from, for an installed copy's first use as well.
if ! diff -r -q "$HERE/jvm_training" "$DEST/jvm_training" >/dev/null 2>&1; then
    rm -rf "$DEST/jvm_training"
    cp -r "$HERE/jvm_training" "$DEST/jvm_training"
    chmod -R u=rwX,go=rX "$DEST/jvm_training"
    say "installed jvm_training"
fi

# The build tree keeps its own test key pair; the same script makes an installed copy's
# pair in the user's data folder on first use.
sh "$DEST/user_setup.sh" "$DEST" | sed 's/^user_setup.sh:/provision.sh:/'

# The build tree's own JVM archives, beside its jars: up-to-date ones are kept.
sh "$DEST/jvm_archives.sh" "$DEST" "$DEST/jvm" | sed 's/^jvm_archives.sh:/provision.sh:/'
