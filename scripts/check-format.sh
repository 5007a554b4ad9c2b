#!/usr/bin/env bash
# Checks every C and C++ file of the tree against .clang-format; prints the files that differ
# and fails when one does. `scripts/check-format.sh --fix` formats them in place instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.hpp' '*.cc' '*.c')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
  exit 0
fi
bad=$(printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run 2>&1 \
  | sed -n 's/^\(.*\):[0-9]*:[0-9]*: \(warning\|error\): code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "format: these files differ from .clang-format (run scripts/check-format.sh --fix):"
  echo "$bad"
  exit 1
fi
echo "format: ${#files[@]} files checked"
