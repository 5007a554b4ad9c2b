#!/usr/bin/env bash
# Every source includes what it uses: each C and C++ source of the tree (product, tests, benchmarks)
# is compiled on its own, without the units and precompiled headers of the other builds, which
# hand a source the headers its neighbours or the shared header included (docs/building.md,
# "Every source compiles on its own"). Only the syntax is checked (clang's -fsyntax-only): no
# object, no link. The build folder holds only what the compiles read that the build makes (moc's
# output, resources, embedded files), made first.
#   scripts/check-includes.sh            QOR_JOBS: compiles at once (default: nproc)
# The product's sources only; QOR_INCLUDES_ALL=1 checks the tests' and benchmarks' too (about
# three times the CPU: a test source without the shared header parses GoogleTest, GoogleMock and
# often Qt whole).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QOR_INCLUDES_BUILD:-$root/build/includes}
jobs=${QOR_JOBS:-$(nproc)}
t0=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0 \
  -DQOR_UNITY=OFF -DQOR_PCH=OFF -DQOR_TEST_PCH=OFF -DQOR_TEST_MERGE=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
# The generated files the compiles read: the sources made by custom commands (resources,
# embedded files, moc's output through each autogen step). Each command runs alone: its build
# edge waits for every library of its target, which this check does not build.
cd "$build"
for step in $(ninja -t targets all |
  sed -n -e 's/^\([^/:][^:]*\.\(cpp\|h\)\): CUSTOM_COMMAND$/\1/p' \
    -e 's/^\([^/:][^:]*_autogen\/timestamp\): CUSTOM_COMMAND$/\1/p' | grep -v 'mocs_compilation\.cpp$'); do
  sh -c "$(ninja -t commands -s "$step" | tail -n 1)" >/dev/null
done
cd "$root"
t1=$(date +%s)
status=0
exec 4>&1 5>&2
which=--product
[ "${QOR_INCLUDES_ALL:-0}" = 1 ] && which=
cpu=$({ TIMEFORMAT='%U %S'; time python3 "$root/scripts/syntax_check.py" $which \
  "$build/compile_commands.json" "$jobs" >&4 2>&5 || echo "failed"; } 2>&1)
exec 4>&- 5>&-
case $cpu in *failed*) status=1 ;; esac
read -r user sys _ <<<"$cpu"
echo "check-includes: generated files $((t1 - t0)) s, compiles $(($(date +%s) - t1)) s (CPU: ${user} s user + ${sys} s system)"
exit $status
