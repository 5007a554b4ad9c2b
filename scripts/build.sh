#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). QOR_JOBS sets the number of jobs
# (default: ninja's own, from the cores this process may use).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
cd "$root"
# A build folder made with another compiler than the preset's is made anew: CMake would
# otherwise start it again without the preset's other settings.
cache="build/$preset/CMakeCache.txt"
if [ -f "$cache" ]; then
    want=$(cmake --preset "$preset" -N 2>/dev/null | sed -n 's/^ *CMAKE_CXX_COMPILER="\(.*\)"$/\1/p')
    have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
    if [ -n "$want" ] && [ "$(basename "$have")" != "$want" ]; then
        rm -rf "$cache" "build/$preset/CMakeFiles"
    fi
fi
cmake --preset "$preset" >/dev/null
jobs=()
if [ -n "${QOR_JOBS:-}" ]; then jobs=(-j "$QOR_JOBS"); fi
cmake --build --preset "$preset" "${jobs[@]}"
