#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or the ones named) for the given time.
#   scripts/fuzz.sh [seconds (default 60)] [reader...]
# Environment: FUZZ_JOBS targets at once (default 1), FUZZ_SEED a fixed -seed (default: a new one
# each run), FUZZ_BUDGET the wall time of all fuzzing in seconds, which the targets share (it
# replaces the seconds per target: budget x jobs / targets each, at least FUZZ_MIN, default 5). A crash, a leak, an input slower than 2 s or a run above 512 MB fails the target;
# the input that did it is kept in tests/fuzz/crashes/<reader>/ (docs/fuzzing.md). Inputs that
# found new code are kept in build/fuzz/corpus/<reader>/ for the next run, not in git.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
if [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
jobs=${FUZZ_JOBS:-1}
cd "$root"
t0=$(date +%s)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
t1=$(date +%s)
bin=build/fuzz/fuzz-bin
if [ $# -gt 0 ]; then
  readers=("$@")
else
  mapfile -t readers < <(cd "$bin" && ls -- *_fuzz | sed 's/_fuzz$//' | sort)
fi
if [ -n "${FUZZ_BUDGET:-}" ]; then
  seconds=$((FUZZ_BUDGET * jobs / ${#readers[@]}))
  [ "$seconds" -ge "${FUZZ_MIN:-5}" ] || seconds=${FUZZ_MIN:-5}
fi
logs=build/fuzz/logs
mkdir -p "$logs"
# A smaller quarantine than ASan's 256 MB keeps the memory limit about the reader's own memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}"
# Targets whose reader takes a path write the input to a file: in memory when /dev/shm is there.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local reader=$1
  local work=build/fuzz/corpus/$reader crashes=tests/fuzz/crashes/$reader
  mkdir -p "$work" "$crashes"
  local args=(-max_total_time="$seconds" -timeout=2 -rss_limit_mb=512 -print_final_stats=1
              -artifact_prefix="$crashes/")
  [ -n "${FUZZ_SEED:-}" ] && args+=(-seed="$FUZZ_SEED")
  [ -f "tests/fuzz/dict/$reader.dict" ] && args+=(-dict="tests/fuzz/dict/$reader.dict")
  local seeds=()
  [ -d "tests/fuzz/corpus/$reader" ] && seeds=("tests/fuzz/corpus/$reader")
  if "$bin/${reader}_fuzz" "${args[@]}" "$work" "${seeds[@]}" >"$logs/$reader.log" 2>&1; then
    echo ok >"$logs/$reader.status"
  else
    echo failed >"$logs/$reader.status"
  fi
}

for reader in "${readers[@]}"; do
  rm -f "$logs/$reader.status"
  run_one "$reader" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
t2=$(date +%s)

passed=0
failed=0
printf '%-12s %8s %8s %10s %s\n' reader execs exec/s coverage result
for reader in "${readers[@]}"; do
  log=$logs/$reader.log
  status=$(cat "$logs/$reader.status" 2>/dev/null || echo failed)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
  printf '%-12s %8s %8s %10s %s\n' "$reader" "${execs:--}" "${rate:--}" "${cov:--}" "$status"
  if [ "$status" = ok ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "---- $reader: $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|artifact_prefix|Test unit written|==[0-9]+== ERROR)' "$log" >&2 || tail -20 "$log" >&2
  fi
done
echo "fuzz build: $((t1 - t0)) s, fuzzing: $((t2 - t1)) s (${seconds} s per target, ${jobs} at a time)"
echo "fuzz: ${passed} passed, ${failed} failed"
[ "$failed" -eq 0 ]
