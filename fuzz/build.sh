#!/usr/bin/env bash
# Builds every fuzz target and the seed generator with clang, coverage
# counters, ASan and UBSan, in build-fuzz/ (binaries in build-fuzz/fuzz/bin/).
#   fuzz/build.sh [build-folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${1:-build-fuzz}
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_all -- --quiet
