#!/usr/bin/env bash
# Runs one libFuzzer target for a given time, at low priority (the machine is shared).
# Usage: scripts/fuzz.sh TARGET [SECONDS=600] [libFuzzer options...]   (TARGET: zip, package_parse, reg)
# Builds build-fuzz with clang (address and undefined-behaviour sanitizers) under the build lock.
# New inputs go to fuzz/out/TARGET; findings (crash-*, leak-*, timeout-*) to fuzz/out/TARGET-findings.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [options...]}
seconds=${2:-600}
shift; shift || true
dir=build-fuzz
(
  . scripts/build-lock.sh
  take_build_lock 9
  launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DTARVEX_FUZZ=ON \
      -DTARVEX_SANITIZE=address,undefined -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF \
      "${launcher[@]}" >/dev/null
  fi
  cmake --build "$dir" -j2 --target "${target}_fuzz"
) 9>/tmp/tarvex-build.lock
mkdir -p "fuzz/out/$target" "fuzz/out/$target-findings"
exec nice -n 10 "$dir/fuzz/${target}_fuzz" "fuzz/out/$target" "fuzz/corpus/$target" \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="fuzz/out/$target-findings/" -print_final_stats=1 "$@"
