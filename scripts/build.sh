#!/usr/bin/env bash
# Configures and builds one preset (default: "default"). QOR_JOBS sets the number of jobs
# (default: ninja's own, from the cores this process may use).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
preset=${1:-default}
cd "$root"
cmake --preset "$preset" >/dev/null
jobs=()
if [ -n "${QOR_JOBS:-}" ]; then jobs=(-j "$QOR_JOBS"); fi
cmake --build --preset "$preset" "${jobs[@]}"
