#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Quiet and quick when everything is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libgumbo-dev libicu-dev libzip-dev
  # Traditional to Simplified for a cleaned book.
  libopencc-dev
  libgtest-dev libcpp-httplib-dev
  # The tests draw real PNG images for the covers.
  zlib1g-dev
  fonts-noto-cjk xdg-utils ca-certificates
  # The HTTPS site of the connection benchmark.
  libssl-dev
  # The tests check the EPUB books with it.
  epubcheck
  # The tests check the installed files and the Debian package with the validators
  # of the desktop and of Debian; cpack needs file for the package's dependencies.
  desktop-file-utils appstream lintian file
  # The fuzz build: clang 14 and its runtimes (libFuzzer, the sanitizers), which
  # clang-14 only recommends.
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
