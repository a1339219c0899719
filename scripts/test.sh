#!/usr/bin/env bash
# The project's test command: install what is needed, build, and run every test in three builds:
# the normal one (warnings are errors), one with address and undefined-behaviour sanitizers, and
# one with the thread sanitizer for the tests that run threads.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
jobs=${JOBS:-2}

build() {  # build DIR CMAKE_ARGS...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTARVEX_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

build build
ctest --test-dir build --output-on-failure -j"$jobs"

build build-asan -DTARVEX_SANITIZE=address,undefined -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE gui

build build-tsan -DTARVEX_SANITIZE=thread -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads
echo "All tests passed."
