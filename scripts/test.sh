#!/usr/bin/env bash
# Builds and runs the test suite.
#   scripts/test.sh             every test, release build in build/
#   scripts/test.sh --sanitize  the tests of everything that reads untrusted
#                               bytes (codecs, filters, the archive format,
#                               the engine), built by clang with ASan and
#                               UBSan in build-fuzz/, the folder the fuzz
#                               targets build in (fuzz/build.sh), so that
#                               the two share one build of the libraries;
#                               but those in scripts/sanitize_skip.txt
# Either may also take
#   --build-only                build, run nothing
#   --no-build                  run what an earlier call built
# (.ci/run builds the next stage while the tests of this one run).
set -euo pipefail
cd "$(dirname "$0")/.."

kind=release
build=1
run=1
for arg in "$@"; do
  case $arg in
    --sanitize) kind=sanitize ;;
    --build-only) run=0 ;;
    --no-build) build=0 ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--build-only | --no-build]" >&2; exit 2 ;;
  esac
done

jobs=$(nproc)
if [[ $kind == sanitize ]]; then
  dir=${VORN_FUZZ_DIR:-build-fuzz}
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  # fuzz/build.sh installs what the build needs first.
  (( build )) && bash fuzz/build.sh "$dir" vorn_tests
else
  dir=build
  if (( build )); then
    bash scripts/setup.sh
    # Unity batches, and line tables instead of full debug information (-g1
    # keeps function names and lines for backtraces): far less compile work
    # than the default build, which matters on a two-core CI machine.
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
    cmake --build "$dir" -j "$jobs"
  fi
fi
(( run )) || exit 0

# CTest starts the tests it knows to be slow first, so that two cores are
# not left finishing one long test at the end; a fresh build folder has no
# timings of its own yet and gets those of an earlier run.
costs=$dir/Testing/Temporary/CTestCostData.txt
if [[ ! -s "$costs" ]]; then
  mkdir -p "$(dirname "$costs")"
  grep -v '^#' "scripts/test_costs/$kind.txt" >"$costs"
fi
# The sanitizer run leaves a few tests to the release run
# (scripts/sanitize_skip.txt says which and why). Its programs run whole,
# in shards (CMakeLists.txt), so the filter goes to the test programs.
if [[ $kind == sanitize ]]; then
  names=$(grep -v -e '^#' -e '^$' scripts/sanitize_skip.txt | paste -sd ':')
  [[ -n "$names" ]] && export GTEST_FILTER="-${names}"
fi
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
