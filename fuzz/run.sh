#!/usr/bin/env bash
# Builds every fuzz target (fuzz/build.sh), makes the seed corpora, and runs
# each target for a while under ASan and UBSan, several at once. Fails on
# any crash, leak, sanitizer report, slow input (-timeout) or memory limit.
#
#   fuzz/run.sh [target...]          all targets when none is named
#
# Environment:
#   VORN_FUZZ_SECONDS  seconds per target (default: VORN_FUZZ_BUDGET spread
#                      over the targets, 5 to 30 each)
#   VORN_FUZZ_BUDGET   wall-clock seconds for all the fuzzing (default 150)
#   VORN_FUZZ_JOBS     targets run at once (default: processor count)
#   VORN_FUZZ_DIR      build folder (default build-fuzz); the growing corpus
#                      of each target is kept in <dir>/fuzz/corpus/<target>
#   VORN_FUZZ_FRESH=1  start each target from the seeds only (CI)
#   VORN_FUZZ_SEEDS    a folder of seeds fuzz_seeds already wrote (CI makes
#                      them while other work runs); made here when unset
#
# The per-input time limit is -timeout in run_one below.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${VORN_FUZZ_DIR:-build-fuzz}
bin=$dir/fuzz/bin
work=$dir/fuzz

# The seeds come from the project's encoders, one input after another on
# one core, under the sanitizers: that takes minutes, so the seed generator
# is built first and runs while the fuzz targets are compiled and linked.
mkdir -p "$work/logs" "$work/artifacts"
if [[ -n "${VORN_FUZZ_SEEDS:-}" ]]; then
  [[ -d "$VORN_FUZZ_SEEDS" ]] || { echo "no seeds in $VORN_FUZZ_SEEDS"; exit 2; }
  seeds_dir=$VORN_FUZZ_SEEDS
  bash fuzz/build.sh "$dir" fuzz_targets
else
  bash fuzz/build.sh "$dir" fuzz_seeds
  seeds_dir=$(mktemp -d "$work/seeds.XXXXXX")
  seeds_pid=
  cleanup() {
    [[ -n "$seeds_pid" ]] && kill "$seeds_pid" 2>/dev/null
    rm -rf "$seeds_dir"
  }
  trap cleanup EXIT
  "$dir/fuzz/fuzz_seeds" "$seeds_dir" &
  seeds_pid=$!
  bash fuzz/build.sh "$dir" fuzz_targets
  wait "$seeds_pid" || { echo "fuzz_seeds failed"; seeds_pid=; exit 1; }
  seeds_pid=
fi
if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^$' "$work/targets.txt")
fi
jobs=${VORN_FUZZ_JOBS:-$(nproc)}
budget=${VORN_FUZZ_BUDGET:-150}
seconds=${VORN_FUZZ_SECONDS:-$(( budget * jobs / ${#targets[@]} ))}
if [[ -z "${VORN_FUZZ_SECONDS:-}" ]]; then
  (( seconds > 30 )) && seconds=30
  (( seconds < 5 )) && seconds=5
fi

# Runs on other targets may share the folder: only this run's targets
# lose their old logs, artifacts and (when fresh) corpora.
for t in "${targets[@]}"; do
  rm -f "$work/logs/$t.log" "$work/artifacts/$t-"*
  [[ "${VORN_FUZZ_FRESH:-0}" == 1 ]] && rm -rf "$work/corpus/$t"
done

# Longest input per target: archives and foreign archives need room.
max_len() {
  case $1 in
    foreign_read) echo 65536 ;;
    filter_utf16_*) echo 140000 ;;  # 64 KiB blocks
    archive_* | filter_*) echo 16384 ;;
    *) echo 8192 ;;
  esac
}

run_one() {
  local t=$1
  local corpus=$work/corpus/$t
  mkdir -p "$corpus"
  local seeds=()
  [[ -d "$seeds_dir/$t" ]] && seeds=("$seeds_dir/$t")
  # -timeout: one input may take this long before it counts as a hang.
  # Every decoder stops once it needs bytes past its payload, so no input
  # of a few KB has a reason to run for seconds; the bound still leaves an
  # input of a tenth of a second room to run many times slower on a busy
  # two-core machine; -rss_limit_mb / -malloc_limit_mb: the whole run, and any one
  # allocation; -entropic_scale_per_exec_time: quick inputs are mutated
  # more often than slow ones, so a target keeps its pace.
  "$bin/$t" "$corpus" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1536 \
    -entropic_scale_per_exec_time=1 \
    -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" >"$work/logs/$t.log" 2>&1
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "fuzzing ${#targets[@]} targets, ${seconds}s each, $jobs at a time"
failed=()
declare -A pids
for t in "${targets[@]}"; do
  [[ -x "$bin/$t" ]] || { echo "no such target: $t"; exit 2; }
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_one "$t" &
  pids[$t]=$!
done
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/logs/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "ok      $t ($execs inputs)"
  else
    echo "FAILED  $t (log: $work/logs/$t.log)"
    failed+=("$t")
  fi
done
if (( ${#failed[@]} > 0 )); then
  for t in "${failed[@]}"; do
    echo "======== $t"
    grep -E 'ERROR|SUMMARY|fuzz check failed|^    #[0-9] ' "$work/logs/$t.log" | head -30 || true
    # The input, so that a failure on a machine that is gone can be replayed:
    # base64 -d > input; build-fuzz/fuzz/bin/<target> input
    for a in "$work/artifacts/$t-"*; do
      [[ -f "$a" ]] || continue
      echo "-------- $(basename "$a") (base64)"
      base64 -w 100 "$a" | head -50
    done
  done
  exit 1
fi
