#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test with ctest.
#   scripts/test.sh [preset] [ctest arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
shift || true
"$root/scripts/setup.sh"
cd "$root"
t0=$(date +%s)
"$root/scripts/build.sh" "$preset"
t1=$(date +%s)
jobs=$(nproc)
status=0
ctest --preset "$preset" -j"$jobs" "$@" || status=$?
t2=$(date +%s)
echo "build: $((t1 - t0)) s, tests: $((t2 - t1)) s"
exit $status
