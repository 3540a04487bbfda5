#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12 (run as root,
# or with sudo available). Quiet and quick when all is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libarchive-dev zlib1g-dev liblzma-dev libzstd-dev libbz2-dev
  libbrotli-dev libjxl-dev libjpeg-dev liblcms2-dev libdivsufsort-dev
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev lld
  qemu-user
  libimgui-dev libsdl2-dev libgl-dev fonts-dejavu-core
  xvfb xauth xdotool imagemagick libgl1-mesa-dri
  libexpat1-dev shared-mime-info libglib2.0-bin
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
