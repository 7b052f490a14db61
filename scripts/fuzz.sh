#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz/ with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/, and runs each of them.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      open-ended: each target for SECONDS, default 600
#   scripts/fuzz.sh --runs COUNT [TARGET...]   fixed: the same verdict on every run of a commit
#                                              (the slow targets below make COUNT / 10)
# Every run first replays the regression inputs of tests/fuzz/regressions/ and
# the seeds made from the starter data, one by one.
# Open-ended, each target then starts from those and its corpus kept in
# build-fuzz/corpus/ from earlier runs, for SECONDS of wall-clock time.
# Fixed, each target then makes COUNT inputs of its own from a fixed seed,
# starting from the seeds and regression inputs alone (no kept corpus, no time
# limit that load could trip), so a run explores but never differently.
# What a run finds lands in build-fuzz/findings/TARGET/; mend it and keep the
# input as a regression input. FUZZ_PARALLEL (default 4) targets run at once;
# FUZZ_BUILD_DIR builds elsewhere than build-fuzz.
# Exits 1 when a target crashed, leaked, hung or failed a regression input.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=seconds
if [ "${1:-}" = --runs ]; then
  mode=runs
  count=${2:?"--runs needs a count"}
  shift 2
else
  count=${1:-600}
  shift || true
fi
if ! command -v clang++ >/dev/null 2>&1; then
  echo "Fuzz targets skipped: clang++ is not installed"
  exit 0
fi

out=${FUZZ_BUILD_DIR:-build-fuzz}
mkdir -p "$out"
# One absolute path, so the targets find their data and scratch folders
# whatever folder was named.
out=$(cd "$out" && pwd)
CC=clang CXX=clang++ cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGRAVELRUN_FUZZ=ON >/dev/null
if ! cmake --build "$out" -j"${FUZZ_BUILD_JOBS:-$(nproc)}" --target fuzz_targets >"$out/build.log" 2>&1; then
  tail -40 "$out/build.log"
  exit 1
fi

# Every scratch folder of this run (the targets' own, the fixed runs'
# corpus folders, anything made through TMPDIR) lies in one folder of the
# build tree, removed when the script ends, however it ends.
run_tmp=$(mktemp -d "$out/tmp.XXXXXX")
trap 'rm -rf "$run_tmp"' EXIT
export GRAVELRUN_FUZZ_TMP="$run_tmp" TMPDIR="$run_tmp"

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
export GRAVELRUN_FUZZ_DATA="$out/game" SDL_AUDIODRIVER=dummy

run_one() {
  local t=$1 mode=$2 count=$3 out=$4
  local corpus="$out/corpus/$t" findings="$out/findings/$t" log="$out/logs/$t.log"
  local regressions="tests/fuzz/regressions/$t" seeds="$out/seeds/$t"
  mkdir -p "$corpus" "$findings" "$out/logs" "$seeds"
  local status=0 dirs=("$seeds") start=$SECONDS
  [ -d "$regressions" ] && dirs+=("$regressions")
  # Only what this run finds is counted; earlier findings stay where they are.
  : >"$log"
  # Every regression input and seed once, each on its own.
  local inputs=()
  while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "${dirs[@]}" -type f -print0 | sort -z)
  if [ ${#inputs[@]} -gt 0 ]; then
    printf '%s\0' "${inputs[@]}" | xargs -0 -n 200 "$out/fuzz/$t" -rss_limit_mb=2048 -timeout=120 >>"$log" 2>&1 ||
      status=1
  fi
  if [ $status -eq 0 ] && [ "$mode" = runs ]; then
    # A fresh corpus folder each time, never reloaded: what an earlier run
    # kept must not change what this one tries. The count is on top of the
    # inputs read first.
    local scratch
    scratch=$(mktemp -d)
    case " $slow_targets " in *" $t "*) count=$((count / 10)) ;; esac
    # The target's own scratch folder under a name that stays the same.
    local home="$out/scratch/$t"
    rm -rf "$home"
    mkdir -p "$out/scratch"
    # Without address randomisation too: the fuzzer also learns from
    # compared words, some of which are addresses. One thread steps the
    # world: the coverage of workers that wait for each other would differ
    # from run to run, and from machine to machine.
    GRAVELRUN_FUZZ_SCRATCH="$home" GRAVELRUN_THREADS=1 $no_aslr "$out/fuzz/$t" -seed=1 \
      -runs=$((count + ${#inputs[@]})) -reload=0 -timeout=120 -rss_limit_mb=2048 -max_len=1048576 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$scratch" "${dirs[@]}" >>"$log" 2>&1 || status=1
    rm -rf "$scratch" "$home"
  elif [ $status -eq 0 ]; then
    "$out/fuzz/$t" -max_total_time="$count" -timeout=10 -rss_limit_mb=2048 -max_len=1048576 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${dirs[@]}" >>"$log" 2>&1 || status=1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  local found
  found=$(find "$findings" -type f -newer "$log" | wc -l)
  printf '%s %s %s %s %s\n' "$t" "$((SECONDS - start))" "${runs:-0}" "$found" "$([ $status -eq 0 ] && echo ok || echo FAILED)" \
    >"$out/logs/$t.result"
}
export -f run_one
no_aslr=
if setarch "$(uname -m)" -R true 2>/dev/null; then no_aslr="setarch $(uname -m) -R"; fi
export no_aslr
# Each input of these loads a whole field (some 15 a second): a tenth of
# the fixed count keeps them within the others' time.
export slow_targets="fuzz_terrain fuzz_track"

rm -f "$out"/logs/*.result
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_PARALLEL:-4}" -I{} bash -c 'run_one "$@"' _ {} "$mode" "$count" "$out"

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
