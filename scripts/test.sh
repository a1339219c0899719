#!/usr/bin/env bash
# The project's test command: install what is needed, build, and run every test in three builds:
# the normal one (warnings are errors), one with address and undefined-behaviour sanitizers, and
# one with the thread sanitizer for the tests that run threads; then the fuzz targets and the
# Windows stage.
# Usage: scripts/test.sh [STAGE...]   (all of them by default, in this order: format normal asan
# tsan fuzz windows; naming some runs those alone, to time a stage or repeat one that failed)
set -euo pipefail
cd "$(dirname "$0")/.."
all_stages=(format normal asan tsan fuzz windows)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")
for stage in "${stages[@]}"; do
  [[ " ${all_stages[*]} " == *" $stage "* ]] || { echo "no stage '$stage': ${all_stages[*]}" >&2; exit 2; }
done
stage() { [[ " ${stages[*]} " == *" $1 "* ]]; }
bash scripts/install-deps.sh
if stage format; then bash scripts/check-format.sh; fi
jobs=${JOBS:-2}
# Tests side by side: most of them spend their time waiting on the handset's real time-outs and
# pauses (a modem-port run is about a minute of them), with the processor two-thirds idle at one
# test a core; the long programs are split into shares (SHARDS in tests/CMakeLists.txt).
test_jobs=${TEST_JOBS:-$((jobs * 3))}
# The compiler cache the set-up installs: a test command after the first compiles only what
# changed. Checkouts side by side share it (paths relative to the folder that holds them).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Unity builds: a library's sources compiled a few to a unit, so the headers they share (the
# C++ library's, CLI11's, JSON's) are parsed once a unit; the tests, a program each, are as they
# are. Measured here with an empty compiler cache: the normal build 314 s against 360 s;
# the run command's two programs, unoptimised, 51 s against 125 s.
build() {  # build DIR TARGET CMAKE_ARGS...
  local dir=$1 target=$2 start=$SECONDS
  shift 2
  cmake -S . -B "$dir" -G Ninja -DTARVEX_WERROR=ON -DCMAKE_UNITY_BUILD=ON "${launcher[@]}" "$@" \
    >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
  echo "== $dir: configured and built in $((SECONDS - start)) s"
}

# A build's tests run once its build is done, alone on the machine: the gui and e2e tests drive
# real windows, ptys and the worker's real threads and timers, and with the next stage compiling
# beside them the order in which a window took two boxes could change (gui_endings_test failed so
# once in a whole run and passed alone). run_tests waits for them; finish_tests prints their log.
tests_pid="" tests_dir="" tests_log=""
finish_tests() {
  [ -n "$tests_pid" ] || return 0
  local status=0
  wait "$tests_pid" || status=$?
  cat "$tests_log"
  tests_pid=""
  if [ "$status" -ne 0 ]; then
    echo "tests of $tests_dir failed: see above ($tests_log)"
    exit 1
  fi
}
run_tests() {  # run_tests DIR CTEST_ARGS...: starts them once the previous build's have ended
  finish_tests
  tests_dir=$1 tests_log=$1/test-output.log
  shift
  (
    start=$SECONDS
    ctest --test-dir "$tests_dir" --output-on-failure -j"$test_jobs" "$@" || exit
    echo "== $tests_dir: tests run in $((SECONDS - start)) s"
  ) >"$tests_log" 2>&1 &
  tests_pid=$!
  finish_tests
}

if stage normal; then
  # Line tables only (-g1) for the normal build too: the same code as -O2 -g, a third less time
  # to compile, and still file and line in every stack a failing test prints. Everything,
  # whatever the run command's first configure of this folder left out.
  build build all -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DTARVEX_TESTS=ON \
    -DTARVEX_GUI=ON -DTARVEX_BENCH=ON
  run_tests build
fi

if stage asan; then
  # The sanitizer builds compile at -O1 with line tables only (see CMakeLists.txt), and leave out
  # the desktop program and the benchmarks, which their tests do not run.
  build build-asan all -DTARVEX_SANITIZE=address,undefined -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests build-asan -LE gui
fi

if stage tsan; then
  # Only the programs of the tests it runs (label threads) and the programs those start.
  build build-tsan tests_threads -DTARVEX_SANITIZE=thread -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_tests build-tsan -L threads
fi

if stage fuzz; then
  # Every fuzz target built with clang and run a short while, so that none stops building or
  # running unseen (scripts/fuzz.sh runs one for longer). About two minutes with the build.
  fuzz_start=$SECONDS
  fuzz_targets=(zip reg package_parse)
  mkdir -p build-fuzz
  # The first builds them all at once, on both cores; then they run side by side.
  bash scripts/fuzz.sh --build-only "${fuzz_targets[@]}" >build-fuzz/build.log 2>&1 ||
    { tail -n 40 build-fuzz/build.log; echo "fuzz targets did not build: see build-fuzz/build.log"; exit 1; }
  fuzz_pids=()
  for target in "${fuzz_targets[@]}"; do
    bash scripts/fuzz.sh "$target" "${FUZZ_SECONDS:-20}" >"build-fuzz/$target.log" 2>&1 &
    fuzz_pids+=($!)
  done
  for i in "${!fuzz_targets[@]}"; do
    target=${fuzz_targets[$i]}
    if ! wait "${fuzz_pids[$i]}"; then
      tail -n 40 "build-fuzz/$target.log"
      echo "fuzz target $target failed: see build-fuzz/$target.log and fuzz/out/$target-findings"
      exit 1
    fi
  done
  echo "== fuzz targets built and run in $((SECONDS - fuzz_start)) s"
fi

if stage windows; then
  # The Windows stage times whole runs under wine and starts many wine programs side by side: the
  # previous build's tests end first, so that neither starves the other.
  finish_tests
  # tarvex.exe and the Windows tests under wine, and whole upgrades of tarvex.exe against this
  # build's tarvex-sim (skipped, saying so, where the Windows packages cannot be installed).
  bash scripts/test-windows.sh build
fi
finish_tests
echo "All tests passed in $SECONDS s (stages: ${stages[*]})."
