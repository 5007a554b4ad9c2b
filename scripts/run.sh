#!/usr/bin/env bash
# Sets up the machine, builds the system and starts the main program QorVeltrix from the
# program folder with its default configuration (the plug-ins found under PlugIns/, the data
# root var/ in the program folder unless QOR_DATA names another). Arguments are passed on
# (for example: Multi, Service, Lang FR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" default
bin="$root/build/default/bin"
if [ ! -x "$bin/QorVeltrix" ]; then
  echo "Built the program folder $bin:"
  (cd "$bin" && find . -type f \( -name '*.so' -o -perm -u+x \) | sort | sed 's/^/  /')
  echo "The main program QorVeltrix was not built."
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found. The program is built in $bin."
  echo "To run it without a display (nothing is shown; message boxes take their default answer):"
  echo "  QT_QPA_PLATFORM=offscreen $0 $*"
  exit 0
fi
cd "$bin"
exec ./QorVeltrix "$@"
