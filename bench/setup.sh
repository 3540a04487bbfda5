#!/usr/bin/env bash
# Installs what the benchmark needs on Debian 12, apart from what the build
# needs (scripts/setup.sh): the compressors vorn is compared with, GNU time
# for CPU seconds and peak memory, gnuplot for the plot, and the tools that
# fetch and unpack the corpus packages. Quiet and quick when all is there.
set -euo pipefail

packages=(
  python3 tar gzip time gnuplot-nox dpkg apt
  xz-utils zstd bzip2 brotli 7zip zpaq
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive

# The corpus packages are fetched with `apt-get download`, which needs the
# package lists; refresh them when they are missing or when installing.
lists=$(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' 2>/dev/null | head -n 1)
if [[ ${#missing[@]} -gt 0 || -z "$lists" ]]; then
  "${sudo_cmd[@]}" apt-get update -qq
fi
if [[ ${#missing[@]} -gt 0 ]]; then
  echo "installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
