#!/usr/bin/env bash
# The project's main command: install what the demonstration needs, build the two programs it
# runs (the terminal front end and the simulated handset), and upgrade a simulated handset from
# the terminal. The test command installs and builds the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --run
# A first configure asks for the programs alone: no GoogleTest, Qt or benchmark library to find.
# Unoptimised and without debug information, which halves the first build on a fresh machine
# (their templates, not the code, take the compiler's time); the demonstration spends its time
# on the simulated wire, and the compression is the library's own. The test command configures
# this folder again for its normal build. A unity build (a library's sources a few to a unit)
# halves it again: 51 s against 125 s here. A build folder that is already there (the test
# command's) keeps what it was configured with.
options=()
if [ ! -f build/CMakeCache.txt ]; then
  options=(-DTARVEX_TESTS=OFF -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF -DCMAKE_UNITY_BUILD=ON
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -DNDEBUG")
fi
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja "${options[@]}" >/dev/null
cmake --build build -j"${JOBS:-2}" --target tarvex tarvex-sim
status=0
build/app/cli/tarvex demo "$@" || status=$?
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "A display is there: the desktop program runs the same demonstration in its window:"
  echo "  bash scripts/install-deps.sh && bash scripts/build.sh build tarvex_upgrader &&"
  echo "    build/app/gui/tarvex_upgrader --demo"
fi
exit "$status"
