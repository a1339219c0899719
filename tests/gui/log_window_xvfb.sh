#!/usr/bin/env bash
# As a new user would see it, on a virtual X server: tarvex_upgrader --demo, the battery warning
# answered with Enter, the development sequence typed, then Ctrl+D shows a window named "Dialog"
# at 0, 200 (400 x 700) holding the run's log lines, in red for the first; Ctrl+D hides it again
# and the program ends cleanly. Exit status 77 (skipped) without Xvfb, xdotool or ImageMagick.
# Usage: log_window_xvfb.sh TARVEX_UPGRADER
set -euo pipefail
app=$1
for tool in Xvfb xdotool import convert; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid= app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    [ -f "$work/run.log" ] && sed 's/^/  log: /' "$work/run.log" | tail -20
    exit 1
}
# Polls a command for up to $1 tenths of a second.
wait_for() {
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# A display number of its own: another X server may hold any fixed one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

mkdir -p "$work/home" "$work/config"
HOME="$work/home" XDG_CONFIG_HOME="$work/config" "$app" --demo --log "$work/run.log" \
    >"$work/app.out" 2>&1 &
app_pid=$!

main_window() { xdotool search --onlyvisible --name 'Tarvex Upgrader|DEVELPEMENT' | head -n1; }
wait_for 150 main_window || fail "the main window did not appear"
sleep 0.5
xdotool key Return  # the battery warning
main=$(main_window)
wait_for 100 grep -q 'Initalization' "$work/run.log" || fail "no log line"

xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key --delay 60 ctrl+k ctrl+w ctrl+m ctrl+y
wait_for 50 xdotool search --onlyvisible --name '^DEVELPEMENT mode enable' ||
    fail "the development sequence did not switch development mode on"

xdotool key ctrl+d
wait_for 50 xdotool search --onlyvisible --name '^Dialog$' || fail "Ctrl+D showed no window 'Dialog'"
log_window=$(xdotool search --onlyvisible --name '^Dialog$' | head -n1)
geometry=$(xdotool getwindowgeometry "$log_window")
grep -q 'Position: 0,200' <<<"$geometry" || fail "log window placed at: $geometry"
grep -q 'Geometry: 400x700' <<<"$geometry" || fail "log window size: $geometry"

# The first line ("Initalization...") is red: the window's text area shows red glyphs.
sleep 0.5
import -window root "$work/screen.png"
red=$(convert "$work/screen.png" -crop 400x60+0+200 +repage -fx 'r>0.8 && g<0.3 && b<0.3 ? 1 : 0' \
    -format '%[fx:mean*w*h]' info:)
[ "${red%.*}" -gt 20 ] || fail "no red log line in the window ($red red pixels)"

xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key ctrl+d
wait_for 50 bash -c "! xdotool search --onlyvisible --name '^Dialog\$'" ||
    fail "the second Ctrl+D left the log window shown"

kill -TERM "$app_pid"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "tarvex_upgrader ended with status $status"
echo "log window shown, $red red pixels in its first lines, $(wc -l <"$work/run.log") lines logged"
