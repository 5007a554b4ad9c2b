#!/usr/bin/env bash
# The X-server menu walk (smoke_menu) against the program built with AddressSanitizer and
# UndefinedBehaviorSanitizer: builds with the asan-walk preset (clang, -O0, line tables,
# precompiled headers) only the program, its shipped plug-ins and the walk, then runs the walk.
# Prints the build's wall and CPU time (docs/smoke-menus.md). CI runs it after the tests.
#   scripts/asan-menu-walk.sh [ninja -j value]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
cd "$root"
cmake --preset asan-walk >/dev/null
t0=$(date +%s)
exec 4>&1 5>&2
cpu=$({ TIMEFORMAT='%U %S'; time cmake --build --preset asan-walk -j "$jobs" >&4 2>&5; } 2>&1)
exec 4>&- 5>&-
t1=$(date +%s)
read -r user sys <<<"$cpu"
status=0
# The preset's filter names the walk; should it match nothing, the run fails.
ctest --preset asan-walk --no-tests=error || status=$?
t2=$(date +%s)
echo "asan walk build: $((t1 - t0)) s (CPU: ${user} s user + ${sys} s system), walk: $((t2 - t1)) s"
exit $status
