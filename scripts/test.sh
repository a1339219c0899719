#!/usr/bin/env bash
# The project's test command: install what is needed, build, and run every test in three builds:
# the normal one (warnings are errors), one with address and undefined-behaviour sanitizers, and
# one with the thread sanitizer for the tests that run threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=${JOBS:-2}

build() {  # build DIR TARGET CMAKE_ARGS...
  local dir=$1 target=$2 start=$SECONDS
  shift 2
  cmake -S . -B "$dir" -G Ninja -DTARVEX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
  echo "== $dir: configured and built in $((SECONDS - start)) s"
}

# Line tables only (-g1) for the normal build too: the same code as -O2 -g, a third less time to
# compile, and still file and line in every stack a failing test prints.
build build all -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
ctest --test-dir build --output-on-failure -j"$jobs"

# The sanitizer builds compile at -O1 with line tables only (see CMakeLists.txt), and leave out
# the desktop program and the benchmarks, which their tests do not run.
build build-asan all -DTARVEX_SANITIZE=address,undefined -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE gui

# Only the programs of the tests it runs (label threads) and the programs those start.
build build-tsan tests_threads -DTARVEX_SANITIZE=thread -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads
# Every fuzz target built with clang and run a short while, so that none stops building or
# running unseen (scripts/fuzz.sh runs one for longer). About two minutes with the build.
fuzz_start=$SECONDS
mkdir -p build-fuzz
for target in zip reg package_parse; do
  if ! bash scripts/fuzz.sh "$target" "${FUZZ_SECONDS:-20}" >"build-fuzz/$target.log" 2>&1; then
    tail -n 40 "build-fuzz/$target.log"
    echo "fuzz target $target failed: see build-fuzz/$target.log and fuzz/out/$target-findings"
    exit 1
  fi
done
echo "== fuzz targets built and run in $((SECONDS - fuzz_start)) s"

# tarvex.exe and the Windows tests under wine, and whole upgrades of tarvex.exe against this
# build's tarvex-sim (skipped, saying so, where the Windows packages cannot be installed).
bash scripts/test-windows.sh build
echo "All tests passed in $SECONDS s."
