#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again: it
# does nothing when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libspdlog-dev libfmt-dev
  libjsoncpp-dev
  libcrypto++-dev
  libcurl4-openssl-dev
  zlib1g-dev libzzip-dev lzma-dev
  libsqlite3-dev uuid-dev
  libtinyxml2-dev
  xdelta3
  # message core, windows, drawing and the embedded browser
  libglib2.0-dev libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  fonts-wqy-microhei
  # skin image generator (scripts/skin-images)
  python3-cairo
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libzip-dev
  curl unzip
  # display tests: a virtual X server, X input, screenshots
  xvfb xauth xdotool x11-utils imagemagick dbus-x11
  # display tests: a page's controls found through the accessibility bus
  at-spi2-core libatspi2.0-dev
  # scripts/run.sh: the demo resource server
  nginx python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
