#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/, and runs each for a while.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    default 600 seconds, every target
# Each target starts from the seeds made from the starter data, its corpus
# kept in build-fuzz/corpus/ from earlier runs, and the regression inputs of
# tests/fuzz/regressions/, which are first run once on their own. What a run
# finds lands in build-fuzz/findings/TARGET/; mend it and keep the input as a
# regression input. FUZZ_PARALLEL (default 4) targets run at once;
# FUZZ_BUILD_DIR builds elsewhere than build-fuzz.
# Exits 1 when a target crashed, leaked, hung or failed a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
if ! command -v clang++ >/dev/null 2>&1; then
  echo "Fuzz targets skipped: clang++ is not installed"
  exit 0
fi

out=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAVELRUN_FUZZ=ON >/dev/null
if ! cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_targets >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  exit 1
fi

rm -rf "$out/seeds"
python3 scripts/fuzz_seeds.py "$out/game" "$out/seeds"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for t in "$out"/fuzz/fuzz_*; do targets+=("$(basename "$t")"); done
fi

# Leaks inside Mesa and SDL are theirs, listed with the tests' suppressions.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export GRAVELRUN_FUZZ_DATA="$PWD/$out/game" SDL_AUDIODRIVER=dummy

run_one() {
  local t=$1 seconds=$2 out=$3
  local corpus="$out/corpus/$t" findings="$out/findings/$t" log="$out/logs/$t.log"
  local regressions="tests/fuzz/regressions/$t"
  mkdir -p "$corpus" "$findings" "$out/logs"
  local status=0
  # Only what this run finds is counted; earlier findings stay where they are.
  : >"$log"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$out/fuzz/$t" -rss_limit_mb=2048 -timeout=30 "$regressions"/* >>"$log" 2>&1 || status=1
  fi
  if [ $status -eq 0 ]; then
    local dirs=("$corpus" "$out/seeds/$t")
    [ -d "$regressions" ] && dirs+=("$regressions")
    "$out/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
      -print_final_stats=1 -artifact_prefix="$findings/" "${dirs[@]}" >>"$log" 2>&1 || status=1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  local found
  found=$(find "$findings" -type f -newer "$log" | wc -l)
  printf '%s %s %s %s %s\n' "$t" "$seconds" "${runs:-0}" "$found" "$([ $status -eq 0 ] && echo ok || echo FAILED)" \
    >"$out/logs/$t.result"
}
export -f run_one

rm -f "$out"/logs/*.result
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_PARALLEL:-4}" -I{} bash -c 'run_one "$@"' _ {} "$seconds" "$out"

failed=0
printf '%-22s %8s %12s %9s  %s\n' target seconds executions findings result
for t in "${targets[@]}"; do
  read -r name secs runs found result <"$out/logs/$t.result"
  printf '%-22s %8s %12s %9s  %s\n' "$name" "$secs" "$runs" "$found" "$result"
  if [ "$result" != ok ]; then
    failed=1
    echo "--- $out/logs/$t.log (end)"
    tail -40 "$out/logs/$t.log"
  fi
done
exit $failed
