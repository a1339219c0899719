#!/usr/bin/env bash
# tarvex_upgrader --demo under Xvfb with no window manager, driven from outside with xdotool as a
# new user would: Enter on the battery warning, a click on Start at its place, the completion
# dialog, Enter ("&Upgrade"), Start again for a second run, its completion dialog, Esc (Exit),
# Enter (Yes to "Do you want to exit the program?"). The program must end with status 0 and
# leave no simulator, no demo folder behind.
# Usage: xserver_upgrade.sh TARVEX_UPGRADER   (exit 77: skipped, no Xvfb or xdotool)
set -uo pipefail
program=$1
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$work/app.log" 2>/dev/null; exit 1; }

# Bounded wait for a window whose title matches; prints its id.
wait_window() {  # REGEX SECONDS
  local id=""
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "skipped: Xvfb did not start"; exit 77; }
export DISPLAY=":$(cat "$work/display")"
unset QT_QPA_PLATFORM
export XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime TMPDIR=$work
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"

"$program" --demo >"$work/app.log" 2>&1 &
app_pid=$!

main=$(wait_window '^Quorvel Tarvex Upgrader \(v[0-9.]+\)$' 20) || fail "no main window"
# The battery warning (a titleless box) takes the keyboard: Enter is its OK.
sleep 1
xdotool key Return
# The sample package is opened after the warning.
sleep 1.5
# Start at its place in the client area: 549, 365, 79 x 25.
xdotool mousemove --window "$main" 588 377 click 1
view=$(wait_window '^  $' 60) || fail "no completion dialog"
sleep 0.5
# "&Upgrade" (Enter), then Start again once the handset is back in its normal software: the
# window finds it again and upgrades it a second time.
xdotool key Return
for _ in $(seq 50); do xdotool search --onlyvisible --name '^  $' >/dev/null 2>&1 || break; sleep 0.1; done
sleep 4
xdotool mousemove --window "$main" 588 377 click 1
sleep 1
view=$(wait_window '^  $' 60) || fail "no completion dialog after the second run"
sleep 0.5
xdotool key Escape
question=$(wait_window '^Quorvel Tarvex Upgrader$' 10) || fail "no exit question"
sleep 0.5
xdotool key Return

status=""
for _ in $(seq 150); do
  if ! kill -0 "$app_pid" 2>/dev/null; then wait "$app_pid"; status=$?; break; fi
  sleep 0.1
done
[ -n "$status" ] || fail "the program did not end"
app_pid=""
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q "40 segments received" "$work/app.log" || fail "the simulator saw no two whole transfers"
# The demo's simulator and its folder end with the program.
pgrep -f "$work/" >/dev/null && fail "a process of the run is still there"
ls -d "$work"/runtime/tarvex-demo-* >/dev/null 2>&1 && fail "the demo folder was left behind"
echo "passed: two whole upgrades through the window, ended with status 0"
exit 0
