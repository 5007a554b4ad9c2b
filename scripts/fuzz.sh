#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target (or the ones named) for the given time.
#   scripts/fuzz.sh [seconds (default 60)] [reader...]
# Environment: FUZZ_JOBS targets at once (default 1), FUZZ_SEED a fixed -seed (default: a new one
# each run), FUZZ_BUDGET the wall time of all fuzzing in seconds, which the targets share (it
# replaces the seconds per target: the time left divided among the rounds still to run, start-up
# included; FUZZ_STARTUP, default 2, is what one start and its closing statistics are taken to
# cost). A crash, a leak, an input slower than 2 s or a run above 512 MB fails the target;
# the input that did it is kept in tests/fuzz/crashes/<reader>/ (docs/fuzzing.md). Inputs that
# found new code are kept in build/fuzz/corpus/<reader>/ for the next run, not in git.
# A run of every target fails unless the targets built are the readers' table of docs/fuzzing.md
# (FUZZ_DOC names another table), none missing: a folder empty or missing fuzzes nothing.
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
# FUZZ_BIN names a folder of ready targets (the script's own test): nothing is built then.
bin=${FUZZ_BIN:-build/fuzz/fuzz-bin}
if [ -z "${FUZZ_BIN:-}" ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
fi
t1=$(date +%s)
# A run that fuzzes nothing fails: no folder of targets, an empty one, or a reader of the readers'
# table of docs/fuzzing.md (FUZZ_DOC) without its target (and a target the table does not name).
if [ ! -d "$bin" ]; then
  echo "fuzz: no folder of fuzz targets $bin" >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  readers=("$@")
else
  mapfile -t readers < <(cd "$bin" && find . -maxdepth 1 -name '*_fuzz' -type f -perm -u+x \
    | sed 's|^\./||; s/_fuzz$//' | sort)
  if [ ${#readers[@]} -eq 0 ]; then
    echo "fuzz: no fuzz target in $bin" >&2
    exit 1
  fi
  doc=${FUZZ_DOC:-docs/fuzzing.md}
  if ! cmake -DDOC="$doc" "-DREADERS=$(IFS=';'; echo "${readers[*]}")" \
      -P tests/fuzz/check_documented.cmake; then
    echo "fuzz: the targets of $bin are not the readers of $doc" >&2
    exit 1
  fi
fi
# With a budget, the targets share the wall time from here on, start-up included: each one's
# time is what is left divided among the rounds still to run, less what a start and the final
# statistics take; a process still running past its time and a grace is stopped.
deadline=
if [ -n "${FUZZ_BUDGET:-}" ]; then
  deadline=$(($(date +%s) + FUZZ_BUDGET))
fi
startup=${FUZZ_STARTUP:-2}
logs=${FUZZ_LOGS:-build/fuzz/logs}
mkdir -p "$logs"
# A smaller quarantine than ASan's 256 MB keeps the memory limit about the reader's own memory.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=32}"
# Targets whose reader takes a path write the input to a file: in memory when /dev/shm is there.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

run_one() {
  local reader=$1 time=$2
  local work=${FUZZ_WORK:-build/fuzz/corpus}/$reader crashes=${FUZZ_CRASHES:-tests/fuzz/crashes}/$reader
  mkdir -p "$work" "$crashes"
  local args=(-max_total_time="$time" -timeout=2 -rss_limit_mb=512 -print_final_stats=1
              -artifact_prefix="$crashes/")
  [ -n "${FUZZ_SEED:-}" ] && args+=(-seed="$FUZZ_SEED")
  [ -f "tests/fuzz/dict/$reader.dict" ] && args+=(-dict="tests/fuzz/dict/$reader.dict")
  local seeds=()
  [ -d "tests/fuzz/corpus/$reader" ] && seeds=("tests/fuzz/corpus/$reader")
  local rc=0
  timeout --kill-after=2 "$((time + startup + 3))" \
    "$bin/${reader}_fuzz" "${args[@]}" "$work" "${seeds[@]}" >"$logs/$reader.log" 2>&1 || rc=$?
  echo "$rc" >"$logs/$reader.status"
}

# Why a target failed, from its exit code and its log.
reason() {
  local rc=$1 log=$2
  if [ "$rc" = none ]; then echo "not run"; return; fi
  if [ "$rc" = 124 ] || [ "$rc" = 137 ]; then echo "stopped: still running past its time"; return; fi
  if [ "$rc" = "no coverage" ]; then echo "no coverage line in its log"; return; fi
  if [ ! -s "$log" ]; then echo "no log (exit $rc)"; return; fi
  if grep -q 'ERROR: libFuzzer: timeout' "$log"; then echo "timeout (an input slower than 2 s)"
  elif grep -q -e 'ERROR: libFuzzer: out-of-memory' -e 'malloc limit' "$log"; then echo "out of memory"
  elif grep -q 'ERROR: LeakSanitizer' "$log"; then echo "leak"
  elif grep -q 'runtime error' "$log"; then echo "undefined behaviour"
  elif grep -q -e 'ERROR: AddressSanitizer' -e 'deadly signal' "$log"; then echo "crash"
  else echo "exit $rc"
  fi
}

left=${#readers[@]}
for reader in "${readers[@]}"; do
  rm -f "$logs/$reader.status" "$logs/$reader.log"
  time=$seconds
  if [ -n "$deadline" ]; then
    rounds=$(((left + jobs - 1) / jobs))
    remaining=$((deadline - $(date +%s)))
    time=$((remaining / rounds - startup))
    [ "$time" -ge 1 ] || time=1
  fi
  run_one "$reader" "$time" &
  left=$((left - 1))
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
done
wait
t2=$(date +%s)

# One row for every target, whatever happened to it; the failures' logs after the table.
passed=0
failed=0
total_execs=0
failures=()
printf '%-18s %10s %8s %8s %s\n' reader execs exec/s coverage result
for reader in "${readers[@]}"; do
  log=$logs/$reader.log
  rc=$(cat "$logs/$reader.status" 2>/dev/null || echo none)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1 || true)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -1 || true)
  cov=$( (grep -o 'cov: [0-9]*' "$log" 2>/dev/null || true) | tail -1 | sed 's/cov: //')
  if [ "$rc" = 0 ] && [ -z "${cov:-}" ]; then
    rc="no coverage"
  fi
  if [ "$rc" = 0 ]; then
    result=ok
    passed=$((passed + 1))
  else
    result="FAILED: $(reason "$rc" "$log")"
    failed=$((failed + 1))
    failures+=("$reader")
  fi
  [[ "${execs:-}" =~ ^[0-9]+$ ]] && total_execs=$((total_execs + execs))
  printf '%-18s %10s %8s %8s %s\n' "$reader" "${execs:--}" "${rate:--}" "${cov:--}" "$result"
done
for reader in "${failures[@]}"; do
  log=$logs/$reader.log
  echo "---- $reader: $log"
  if [ -s "$log" ]; then
    # The first lines of the report (sanitizer or libFuzzer), else the log's own first lines.
    first=$(grep -n -m1 -E '==[0-9]+== ?ERROR|ERROR: libFuzzer|runtime error|deadly signal' "$log" | cut -d: -f1 || true)
    if [ -n "$first" ]; then
      sed -n "${first},$((first + 14))p" "$log"
      grep -E '^(Test unit written|artifact_prefix)' "$log" || true
    else
      head -15 "$log"
    fi
  else
    echo "(no log)"
  fi
done
echo "fuzz build: $((t1 - t0)) s, fuzzing: $((t2 - t1)) s${FUZZ_BUDGET:+ of a budget of ${FUZZ_BUDGET} s} (${jobs} at a time)"
echo "fuzz: ${#readers[@]} targets, ${passed} passed, ${failed} failed, ${total_execs} executions"
[ "$failed" -eq 0 ]
