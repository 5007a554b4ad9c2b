#!/usr/bin/env bash
# Sets up the machine, builds the system and starts the main program on the emulated
# instrument from the program folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" default
bin="$root/build/default/bin"
if [ ! -x "$bin/QorVeltrix" ]; then
  echo "Built the program folder $bin:"
  (cd "$bin" && find . -type f \( -name '*.so' -o -perm -u+x \) | sort | sed 's/^/  /')
  echo "The main program QorVeltrix is not built yet."
  exit 0
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found. To run without one: QT_QPA_PLATFORM=offscreen $0"
  exit 0
fi
cd "$bin"
exec ./QorVeltrix "$@"
