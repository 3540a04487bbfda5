#!/usr/bin/env bash
# The long run of the damaged-archive test (engine/damaged_archive_test.cpp):
# cuts a real -fast archive at every length and flips every bit of it, not
# only of its tables, and checks that List and Decompress either fail or
# give back exactly the original members. Takes minutes, not seconds.
#
#   fuzz/damage_full.sh [build folder]    default: build
#
# Use a sanitizer build (-DVORN_SANITIZE=ON) to also catch reads out of
# bounds on the way.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
cmake --build "$dir" -j4 --target engine_tests
VORN_DAMAGE_FULL=1 "$dir/engine_tests" --gtest_filter='DamagedArchive.*'
