#!/usr/bin/env bash
# Installs the Debian packages the project needs; nothing more (scripts/ci.d/build.sh builds).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libcli11-dev nlohmann-json3-dev
    liblzma-dev zlib1g-dev libflac-dev libzstd-dev libssl-dev libisal-dev libpugixml-dev libzip-dev
    clang libclang-rt-14-dev clang-format clang-tidy
    xvfb xauth xdelta3 mame-tools rhash unzip zip x11-utils openbox imagemagick desktop-file-utils xdotool
    debhelper dpkg-dev lintian appstream file man-db
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
