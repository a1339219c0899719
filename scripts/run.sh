#!/usr/bin/env bash
# The project's main command: install what is needed, build the two programs the demonstration
# runs (the terminal front end and the simulated handset; the test command builds the rest), and
# upgrade a simulated handset from the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"${JOBS:-2}" --target tarvex tarvex-sim
status=0
build/app/cli/tarvex demo "$@" || status=$?
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "A display is there: the desktop program runs the same demonstration in its window:"
  echo "  cmake --build build --target tarvex_upgrader && build/app/gui/tarvex_upgrader --demo"
fi
exit "$status"
