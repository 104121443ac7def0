#!/usr/bin/env bash
# Installs the Debian packages the Linux build, its tests, the release packages and the demo need
# (as root).
# Quick when everything is already there: apt-get runs only for missing packages.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config python3
    libglfw3-dev libglew-dev libgl1-mesa-dev libgl1-mesa-dri libfreetype-dev libfontconfig-dev
    fonts-wqy-microhei libcurl4-openssl-dev libjsoncpp-dev libcpp-httplib-dev libssl-dev zlib1g-dev
    libgtest-dev libbenchmark-dev clang-format xvfb x11-utils xdotool imagemagick curl aria2 ca-certificates
    dpkg-dev file lintian icoutils iwyu
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
