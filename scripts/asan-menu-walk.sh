#!/usr/bin/env bash
# The X-server menu walk (smoke_menu) against the program built with AddressSanitizer and
# UndefinedBehaviorSanitizer: builds with the asan preset only the program, its shipped plug-ins
# and the walk, then runs the walk. Prints the build's wall and CPU time (docs/building.md).
#   scripts/asan-menu-walk.sh [ninja -j value]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
cd "$root"
cmake --preset asan >/dev/null
# smoke_menu brings the program and the plug-ins it names; the shipped configuration's emulated
# instrument adds the spectrograph link, the stage and the video.
targets=(smoke_menu QorVeltrix QorCorvina QorXYZStage QorVideo)
t0=$(date +%s)
exec 4>&1 5>&2
cpu=$({ TIMEFORMAT='%U %S'; time ninja -C build/asan -j"$jobs" "${targets[@]}" >&4 2>&5; } 2>&1)
exec 4>&- 5>&-
t1=$(date +%s)
read -r user sys <<<"$cpu"
status=0
ctest --preset asan -R '^smoke_menu$' || status=$?
t2=$(date +%s)
echo "asan walk build: $((t1 - t0)) s (CPU: ${user} s user + ${sys} s system), walk: $((t2 - t1)) s"
exit $status
