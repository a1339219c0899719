#!/usr/bin/env bash
# Development build: one build at a time on this machine (two cores), so every build takes a lock.
# Usage: scripts/build.sh [BUILD_DIR] [targets...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
exec 9>/tmp/tarvex-build.lock
flock 9
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DTARVEX_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
  for t in "$@"; do cmake --build "$dir" -j2 --target "$t"; done
else
  cmake --build "$dir" -j2
fi
