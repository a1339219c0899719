#!/usr/bin/env bash
# Development build: one build at a time on this machine (two cores), so every build takes a lock.
# Usage: scripts/build.sh [BUILD_DIR] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
exec 9>/tmp/tarvex-build.lock
. scripts/build-lock.sh
take_build_lock 9
# Several checkouts of the project (git worktrees side by side) share one compiler cache when
# ccache is installed: paths are made relative to the folder that holds the checkouts.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# The run command's first configure leaves out the tests, the desktop program and the
# benchmarks: a development build has them all.
if [ ! -f "$dir/build.ninja" ] || grep -q '^TARVEX_TESTS:BOOL=OFF' "$dir/CMakeCache.txt"; then
  cmake -S . -B "$dir" -G Ninja -DTARVEX_WERROR=ON -DTARVEX_TESTS=ON -DTARVEX_GUI=ON \
    -DTARVEX_BENCH=ON "${launcher[@]}" >/dev/null
fi
if [ $# -gt 0 ]; then
  for t in "$@"; do cmake --build "$dir" -j2 --target "$t"; done
else
  cmake --build "$dir" -j2
fi
