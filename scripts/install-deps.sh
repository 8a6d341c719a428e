#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the screenshots and the benchmarks need.
# Safe to run again: packages already present are left alone.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-httpserver-dev qt6-websockets-dev
  fonts-wqy-microhei
  clang-14 libclang-rt-14-dev
  ripgrep
  zlib1g-dev
  libpsl-dev
  libxml2-dev
  libuchardet-dev
  qt6-declarative-dev
  libqt6sql6-sqlite libsqlite3-dev
  libxlsxwriter-dev unzip
  libpoppler-cpp-dev libarchive-dev
  python3-distributed
  python3-scrapy
  libcurl4-openssl-dev curl
  nginx-light
  libc-ares-dev
  libseccomp-dev
  qt6-translations-l10n
  dpkg-dev desktop-file-utils appstream
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq "${missing[@]}"
fi
