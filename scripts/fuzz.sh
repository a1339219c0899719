#!/usr/bin/env bash
# Runs one libFuzzer target for a given time, at low priority (the machine is shared).
# Usage: scripts/fuzz.sh TARGET [SECONDS=600] [libFuzzer options...]   (TARGET: zip, package_parse, reg)
#        scripts/fuzz.sh --build-only TARGET...   (builds them, runs none)
# Builds build-fuzz with clang (address and undefined-behaviour sanitizers) under the build lock.
# New inputs go to fuzz/out/TARGET; findings (crash-*, leak-*, timeout-*) to fuzz/out/TARGET-findings.
set -euo pipefail
cd "$(dirname "$0")/.."
build_only=false
if [ "${1:-}" = "--build-only" ]; then
  build_only=true
  shift
  targets=("$@")
else
  target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS] [options...]}
  seconds=${2:-600}
  shift; shift || true
  targets=("$target")
fi
[ ${#targets[@]} -gt 0 ] || { echo "usage: scripts/fuzz.sh --build-only TARGET..." >&2; exit 2; }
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
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DTARVEX_FUZZ=ON -DCMAKE_UNITY_BUILD=ON \
      -DTARVEX_SANITIZE=address,undefined -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF \
      "${launcher[@]}" >/dev/null
  fi
  cmake --build "$dir" -j"${JOBS:-2}" --target "${targets[@]/%/_fuzz}"
) 9>/tmp/tarvex-build.lock
$build_only && exit 0
mkdir -p "fuzz/out/$target" "fuzz/out/$target-findings"
exec nice -n 10 "$dir/fuzz/${target}_fuzz" "fuzz/out/$target" "fuzz/corpus/$target" \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="fuzz/out/$target-findings/" -print_final_stats=1 "$@"
