#!/usr/bin/env bash
# Runs a GoogleTest program and, when some of its cases fail, runs those cases once more.
# For the tests that drive a real window against the worker's real threads and timers, whose
# recorded order can vary with how the system schedules them under load (the same traces are
# checked behind a recording view, with no toolkit, by the flow's own tests). A case that fails twice
# fails the test; a case that passed only the second time is named in the output.
# Usage: tests/rerun_failed.sh PROGRAM [ARGS...]
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
[ "${PIPESTATUS[0]}" -eq 0 ] && exit 0
# Only a run that reached its summary is looked at again: a case that crashed the program took
# the cases after it with it, and those never ran.
grep -q '^\[==========\] .* ran\.' "$out" || exit 1
failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z0-9_]*\.[A-Za-z0-9_]*\).*/\1/p' "$out" | sort -u | paste -sd: -)
[ -n "$failed" ] || exit 1
echo "== failed once, run again: $failed"
# The cases named, whatever share of the program's cases this run was given: sharding the
# filtered list again could give them to another share and run none of them here.
env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX "$@" --gtest_filter="$failed" || exit 1
echo "== passed the second time: $failed"
