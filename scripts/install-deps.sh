#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-dev
  libprotobuf-dev protobuf-compiler
  libspdlog-dev libfmt-dev
  libzmq3-dev cppzmq-dev
  libcjson-dev zlib1g-dev
  nanopb libnanopb-dev
  libeigen3-dev
  libargs-dev
  libgtest-dev libgmock-dev googletest
  libopencv-imgproc-dev
  libavcodec-dev libavutil-dev libswscale-dev libturbojpeg0-dev libjpeg62-turbo-dev
  procps util-linux
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi
