#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test with ctest.
#   scripts/test.sh [preset] [ctest arguments...]
# QOR_JOBS: the number of jobs of the build (default: the cores this process may use, so
# "taskset -c 0,1" runs two). QOR_TEST_JOBS: the tests ctest runs at once (default: three per
# build job in the default preset, where most tests wait more than they compute, on a device's
# time-outs, a simulated peer, an X server: two cores running two tests at a time were busy a
# third of the time; one per job under the sanitizers, whose tests compute three times as long).
# Prints the wall time of the build and of the tests, and the CPU time (user + system) of the
# build: the figure that grows with the code, whatever the number of cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
"$root/scripts/setup.sh"
cd "$root"
t0=$(date +%s)
# The shell's "time" counts the CPU time of every process the build waited for (ninja, the
# compilers, the linkers); its report is captured, the build's output stays as it is.
exec 4>&1 5>&2
cpu=$({ TIMEFORMAT='%U %S'; time "$root/scripts/build.sh" "$preset" >&4 2>&5; } 2>&1)
exec 4>&- 5>&-
t1=$(date +%s)
read -r user sys <<<"$cpu"
jobs=${QOR_JOBS:-$(nproc)}
per_job=1
if [ "$preset" = default ]; then per_job=3; fi
test_jobs=${QOR_TEST_JOBS:-$((per_job * jobs))}
status=0
# A filter that matches no test is an error, not a pass.
ctest --preset "$preset" --no-tests=error -j"$test_jobs" "$@" || status=$?
t2=$(date +%s)
echo "build: $((t1 - t0)) s (CPU: ${user} s user + ${sys} s system), tests: $((t2 - t1)) s"
exit $status
