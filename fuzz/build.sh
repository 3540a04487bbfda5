#!/usr/bin/env bash
# Builds every fuzz target and the seed generator with clang, coverage
# counters, ASan and UBSan, in build-fuzz/ (binaries in build-fuzz/fuzz/bin/).
# The same folder holds the sanitizer build of the tests (scripts/test.sh
# --sanitize builds its target vorn_tests here).
#   fuzz/build.sh [build-folder [target...]]   default target: fuzz_all
# Libraries and tests are compiled in unity batches (see CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=${1:-build-fuzz}
shift || true
targets=("${@:-fuzz_all}")
cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON -DBUILD_TESTING=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}" -- --quiet
