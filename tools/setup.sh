#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing.
set -euo pipefail

# One package a line, sorted.
packages=(
  antlr
  attr
  bsdutils
  ccache
  cmake
  curl
  fonts-dejavu-core
  fonts-dejavu-extra
  g++
  gzip
  iproute2
  libantlr-dev
  libbenchmark-dev
  libboost-dev
  libboost-program-options-dev
  libboost-regex-dev
  libcurl4-openssl-dev
  libgmock-dev
  libgtest-dev
  libicu-dev
  libjsoncpp-dev
  libqt6opengl6-dev
  libspdlog-dev
  libssl-dev
  libx11-dev
  libxcb1-dev
  libxml2-utils
  libyaml-cpp-dev
  make
  ninja-build
  openssl
  picojson-dev
  pkg-config
  python3
  python3-cryptography
  python3-jwt
  python3-yaml
  qt6-base-dev
  qt6-tools-dev
  qt6-wayland
  tinyproxy
  tzdata
  unzip
  util-linux
  xvfb
  zip
  zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
