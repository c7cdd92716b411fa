#!/usr/bin/env bash
# Installs the Debian packages APK Desk builds with, runs and is tested with. A second
# run only asks dpkg and returns at once.
set -euo pipefail

# Debian 12's aapt package carries aapt2 as well (the inspector's fallback and the default
# for building decoded folders); zlib1g-dev and libssl-dev are for reading and checking APKs
# in-process, libdeflate-dev for estimating download sizes; Qt SVG draws vector icons, the image format plugins WebP ones; adb reaches devices.
packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev zlib1g-dev libssl-dev libdeflate-dev
    qt6-svg-dev qt6-image-formats-plugins
    default-jdk-headless
    apktool aapt zipalign signapk apksigner enjarify procyon-decompiler adb
    unzip zip openssl python3
    # the dex reader's tests compare with dexdump
    dexdump
    librsvg2-bin
    xvfb xauth xterm fonts-dejavu-core dbus-daemon
    desktop-file-utils appstream lintian dpkg-dev fakeroot file man-db bash-completion
    # make fuzz: clang and its libFuzzer runtime
    clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: need root or sudo to install ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
