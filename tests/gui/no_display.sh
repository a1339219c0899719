#!/usr/bin/env bash
# tarvex_upgrader with no display at all (an ssh session, a service, CI): --help and --version
# answer as usual; anything else ends with one line saying why, and exit status 1 (not Qt's
# abort, status 134). Usage: no_display.sh TARVEX_UPGRADER VERSION
set -uo pipefail
app=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
run() {  # ARGS...: status into $status, output into $work/out and $work/err
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" XDG_CONFIG_HOME="$work" \
        XDG_RUNTIME_DIR="$work" "$app" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
}

run --version
[ "$status" -eq 0 ] || fail "--version: exit status $status"
[ "$(cat "$work/out")" = "tarvex_upgrader $version" ] || fail "--version printed '$(cat "$work/out")'"

run --help
[ "$status" -eq 0 ] || fail "--help: exit status $status"
grep -q '^Usage: tarvex_upgrader' "$work/out" || fail "--help printed no usage"

for args in "" "--demo" "package.bin"; do
    # shellcheck disable=SC2086
    run $args
    [ "$status" -eq 1 ] || fail "'$args': exit status $status, not 1"
    lines=$(wc -l <"$work/err")
    [ "$lines" -eq 1 ] || fail "'$args': $lines lines on standard error, not one: $(cat "$work/err")"
    grep -q 'no display' "$work/err" || fail "'$args' said: $(cat "$work/err")"
done
[ "$failed" -eq 0 ] && echo "without a display: --help and --version answer, a start ends in one line"
exit "$failed"
