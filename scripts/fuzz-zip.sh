#!/usr/bin/env bash
# Fuzzes the ZIP reader with libFuzzer for a given time, at low priority (the machine is shared).
# Usage: scripts/fuzz-zip.sh [SECONDS=600] [libFuzzer options...]
# Builds build-fuzz with clang (address and undefined-behaviour sanitizers) under the build lock.
# New inputs go to fuzz/out/zip; findings (crash-*, leak-*, timeout-*) to fuzz/out/zip-findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
dir=build-fuzz
(
  flock 9
  if [ ! -f "$dir/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DTARVEX_FUZZ=ON \
      -DTARVEX_SANITIZE=address,undefined -DTARVEX_GUI=OFF -DTARVEX_BENCH=OFF >/dev/null
  fi
  cmake --build "$dir" -j2 --target zip_fuzz
) 9>/tmp/tarvex-build.lock
mkdir -p fuzz/out/zip fuzz/out/zip-findings
exec nice -n 10 "$dir/fuzz/zip_fuzz" fuzz/out/zip fuzz/corpus/zip \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=fuzz/out/zip-findings/ -print_final_stats=1 "$@"
