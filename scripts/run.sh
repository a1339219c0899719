#!/usr/bin/env bash
# The project's main command: install what is needed, build, and run a demonstration upgrade of a
# simulated handset from the terminal front end.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"${JOBS:-2}"
if [ -x build/app/cli/tarvex ]; then
  exec build/app/cli/tarvex demo "$@"
fi
# Until the terminal front end is built: the foundation's self-check.
exec ctest --test-dir build --output-on-failure -L unit
