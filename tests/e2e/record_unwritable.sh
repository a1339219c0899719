#!/usr/bin/env bash
# A record that could not be written changes nothing of the run it records: the same exit status,
# the same messages and the same end event as with a record file that takes the line, and one
# line more on standard error naming the file and the system's reason; no file is left claiming
# the run. The run is a refused package, which is recorded as a failed run in a fraction of a
# second. Usage: record_unwritable.sh TARVEX
set -uo pipefail
tarvex=$1
work=$(mktemp -d)
locked="$work/locked"
mkdir "$locked"
unlock() { [ "$(id -u)" -ne 0 ] && chmod 700 "$locked" || chattr -i "$locked" 2>/dev/null; }
trap 'unlock; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# Root makes files in any folder whatever its mode: for root the folder is made immutable.
if [ "$(id -u)" -ne 0 ]; then
    chmod 500 "$locked"
elif ! chattr +i "$locked" 2>/dev/null; then
    echo "skipped: no folder can be locked against root here"
    exit 77
fi

head -c 300000 /dev/zero >"$work/package.bin"
run() {  # NAME RECORD_FILE: status into $status, output into $work/NAME.out, .err and .json
    HOME="$work" XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work" TMPDIR="$work" NO_COLOR=1 \
        TARVEX_REGISTRY= "$tarvex" upgrade "$work/package.bin" --port "$work/no-port" --yes \
        --record "$2" >"$work/$1.out" 2>"$work/$1.err" </dev/null
    status=$?
    HOME="$work" XDG_CONFIG_HOME="$work" XDG_RUNTIME_DIR="$work" TMPDIR="$work" NO_COLOR=1 \
        TARVEX_REGISTRY= "$tarvex" upgrade "$work/package.bin" --port "$work/no-port" --yes \
        --record "$2" --json 2>/dev/null </dev/null | grep '"event":"end"' |
        sed -e 's/"duration":[0-9.e+-]*//' -e 's/"time":"[^"]*"//' >"$work/$1.json"
}

run kept "$work/runs.jsonl"
kept_status=$status
[ "$kept_status" -eq 1 ] || fail "the refused package: exit status $kept_status, not 1"
[ "$(wc -l <"$work/runs.jsonl")" -eq 2 ] || fail "the writable record: $(cat "$work/runs.jsonl")"
grep -q '"result":"failed"' "$work/runs.jsonl" || fail "the record: $(cat "$work/runs.jsonl")"
[ -s "$work/kept.json" ] || fail "no end event"

for case in full locked; do
    if [ "$case" = full ]; then
        file=/dev/full
        line="tarvex: the run was not recorded: cannot write to /dev/full: No space left on device"
    else
        file="$locked/runs.jsonl"
        line="tarvex: the run was not recorded: cannot open $file: "
    fi
    run "$case" "$file"
    [ "$status" -eq "$kept_status" ] || fail "$case: exit status $status, not $kept_status"
    cmp -s "$work/kept.out" "$work/$case.out" || fail "$case: standard output differs"
    cmp -s "$work/kept.json" "$work/$case.json" ||
        fail "$case: end event $(cat "$work/$case.json"), not $(cat "$work/kept.json")"
    told=$(grep -c -F "$line" "$work/$case.err")
    [ "$told" -eq 1 ] || fail "$case: '$line' said $told times: $(cat "$work/$case.err")"
    grep -v -F "$line" "$work/$case.err" | cmp -s - "$work/kept.err" ||
        fail "$case: standard error, beside the line, differs: $(cat "$work/$case.err")"
done
[ ! -e "$locked/runs.jsonl" ] || fail "a record file was left in the locked folder"
[ "$failed" -eq 0 ] && echo "passed"
exit "$failed"
