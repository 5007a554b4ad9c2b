#!/usr/bin/env bash
# scripts/fuzz.sh against stand-in targets that end every way a target can (passed, crash, hang,
# out of memory, leak, no coverage line): every target has its row and reason, the failed ones
# their log's first lines, the totals are printed, and the budget holds start-up included.
#   fuzz_sh_test.sh <source root>
set -uo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"
target() { printf '#!/bin/sh\n%s\n' "$2" >"$bin/$1_fuzz"; chmod +x "$bin/$1_fuzz"; }
target a_ok 'echo "#2 INITED cov: 12 ft: 3"; echo "stat::number_of_executed_units: 100"; echo "stat::average_exec_per_sec: 50"'
target b_crash 'echo "INFO: seed 1"; echo "==12==ERROR: AddressSanitizer: heap-buffer-overflow"; echo "SUMMARY: AddressSanitizer: heap-buffer-overflow"; exit 1'
target c_nocov 'echo "INFO: starting"'
target d_hang 'echo "INFO: starting"; exec sleep 300'
target e_oom 'echo "==1== ERROR: libFuzzer: out-of-memory (malloc(536870913))"; exit 1'
target f_leak 'echo "==1==ERROR: LeakSanitizer: detected memory leaks"; exit 1'
target g_slow 'echo "==1== ERROR: libFuzzer: timeout after 2 seconds"; exit 1'
# The stand-ins are the readers' table of this run.
doc=$work/fuzzing.md
{ echo '| reader | target |'; echo '|---|---|'
  for t in a_ok b_crash c_nocov d_hang e_oom f_leak g_slow; do echo "| stand-in | \`$t\` |"; done; } >"$doc"
export FUZZ_DOC=$doc
fail=0
# A run that would fuzz nothing, or less than the table names, fails before fuzzing: the folder
# missing, the folder empty, a reader of the table without its target, a target the table lacks.
empty=$work/empty && mkdir -p "$empty"
partial=$work/partial && mkdir -p "$partial" && cp "$bin"/a_ok_fuzz "$bin"/b_crash_fuzz "$partial"/
extra=$work/extra && cp -r "$bin" "$extra" && cp "$bin"/a_ok_fuzz "$extra"/z_unnamed_fuzz
while IFS='|' read -r folder says; do
  got=$(cd "$root" && FUZZ_BIN=$folder FUZZ_LOGS=$work/logs0 FUZZ_WORK=$work/corpus0 \
    FUZZ_CRASHES=$work/crashes0 FUZZ_BUDGET=4 bash scripts/fuzz.sh 2>&1)
  code=$?
  if [ "$code" -eq 0 ] || ! grep -qE -- "$says" <<<"$got"; then
    echo "fuzz.sh on $folder: exit $code, expected a failure saying '$says':"; echo "$got"; fail=1
  fi
  if grep -q '^fuzz: ' <<<"$got" && ! grep -q '^fuzz: no\|^fuzz: the targets' <<<"$got"; then
    echo "fuzz.sh on $folder fuzzed:"; echo "$got"; fail=1
  fi
done <<EOT
$work/missing|no folder of fuzz targets
$empty|no fuzz target in
$partial|\[c_nocov;d_hang;e_oom;f_leak;g_slow\]
$extra|built but not named there: \[z_unnamed\]
EOT
start=$(date +%s)
out=$(cd "$root" && FUZZ_BIN=$bin FUZZ_LOGS=$work/logs FUZZ_WORK=$work/corpus FUZZ_CRASHES=$work/crashes \
  FUZZ_BUDGET=8 FUZZ_JOBS=2 FUZZ_STARTUP=1 bash scripts/fuzz.sh 2>&1)
rc=$?
took=$(($(date +%s) - start))
echo "$out"
expect() { grep -qE -- "$1" <<<"$out" || { echo "MISSING: $1"; fail=1; }; }
expect '^a_ok +100 +50 +12 ok$'
expect '^b_crash .*FAILED: crash$'
expect '^c_nocov .*FAILED: no coverage line in its log$'
expect '^d_hang .*FAILED: stopped: still running past its time$'
expect '^e_oom .*FAILED: out of memory$'
expect '^f_leak .*FAILED: leak$'
expect '^g_slow .*FAILED: timeout'
expect '^==12==ERROR: AddressSanitizer: heap-buffer-overflow$'
expect '^---- c_nocov: '
expect '^fuzz: 7 targets, 1 passed, 6 failed, 100 executions$'
[ "$rc" -ne 0 ] || { echo "fuzz.sh passed with failed targets"; fail=1; }
# 8 s of budget, the hang stopped a few seconds past its share: well under the 300 s it would take.
[ "$took" -le 20 ] || { echo "fuzz.sh took $took s of an 8 s budget"; fail=1; }
exit $fail
