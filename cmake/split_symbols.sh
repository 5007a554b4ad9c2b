#!/usr/bin/env bash
# The link of a binary of the program folder (its linker launcher): runs the link command, then
# moves the binary's debug information into the symbol store beside the program folder:
# <store>/.build-id/<first two hex digits>/<the rest>.debug, named by the binary's build id (the id
# a crash record names). The binary keeps its code and symbol table; the symbols of its previous
# build go, so the store holds one file per binary.
# Usage: split_symbols.sh <objcopy> <readelf> <store> <link command...>
set -euo pipefail
objcopy=$1 readelf=$2 store=$3
shift 3
"$@"
binary= prev=
for arg in "$@"; do
  if [ "$prev" = "-o" ]; then binary=$arg; fi
  prev=$arg
done
if [ -z "$binary" ]; then
  echo "split_symbols.sh: no output (-o) in the link command" >&2
  exit 1
fi
id=$("$readelf" -n "$binary" | sed -n 's/^[[:space:]]*Build ID:[[:space:]]*\([0-9a-f][0-9a-f]*\)$/\1/p' | head -n 1)
if [ ${#id} -lt 4 ]; then
  echo "split_symbols.sh: $binary has no build id" >&2
  exit 1
fi
if ! "$readelf" -S "$binary" | grep -q '\.debug_line'; then
  echo "split_symbols.sh: $binary has no line tables" >&2
  exit 1
fi
dir="$store/.build-id/${id:0:2}"
symbols="$dir/${id:2}.debug"
mkdir -p "$dir" "$store/by-name"
"$objcopy" --only-keep-debug "$binary" "$symbols.tmp$$"
mv -f "$symbols.tmp$$" "$symbols"
"$objcopy" --strip-debug "$binary"
# The last build's symbols of this binary, unless another binary has the same id.
name=$(basename "$binary")
record="$store/by-name/$name.$(printf '%s' "$binary" | cksum | cut -d' ' -f1)"
if [ -f "$record" ]; then
  old=$(cat "$record")
  if [ "$old" != "$id" ] && ! grep -qxF "$old" --exclude="$(basename "$record")" -r "$store/by-name"; then
    rm -f "$store/.build-id/${old:0:2}/${old:2}.debug"
  fi
fi
printf '%s\n' "$id" >"$record.tmp$$"
mv -f "$record.tmp$$" "$record"
