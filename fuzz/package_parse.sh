#!/usr/bin/env bash
# Fuzzes the image scan and the version parsers with libFuzzer for a given time, at low priority
# (the machine is shared).
# Usage: fuzz/package_parse.sh [SECONDS=600] [libFuzzer options...]
# Builds build-fuzz with clang (address and undefined-behaviour sanitizers) under the build lock.
# New inputs go to fuzz/out/package_parse; findings to fuzz/out/package_parse-findings.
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
  cmake --build "$dir" -j2 --target package_parse_fuzz
) 9>/tmp/tarvex-build.lock
mkdir -p fuzz/out/package_parse fuzz/out/package_parse-findings
exec nice -n 10 "$dir/fuzz/package_parse_fuzz" fuzz/out/package_parse fuzz/corpus/package_parse \
  -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=fuzz/out/package_parse-findings/ -print_final_stats=1 "$@"
