#!/usr/bin/env bash
# Writes the recorded traces (tests/traces/*.trace) anew from the code as it is, after a
# deliberate change of what the log, the dialog or the wire sees. Review the diff it leaves
# (git diff tests/traces) and commit it on its own, saying why the behaviour changed.
# Usage: scripts/update-traces.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
bash scripts/build.sh "$dir" trace_test
rm -f tests/traces/*.trace
TARVEX_UPDATE_TRACES=1 ctest --test-dir "$dir" -R '^trace_test$' --output-on-failure >/dev/null
# A second run compares: a trace that does not come out the same twice is not a trace.
ctest --test-dir "$dir" -R '^trace_test$' --output-on-failure
git status --short tests/traces
