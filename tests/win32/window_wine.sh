#!/usr/bin/env bash
# tarvex_upgrader.exe under wine, on Xvfb with openbox, driven by real X input (xdotool): its
# --version without a console; the main window with its battery warning at 96 dpi and whole at 192
# dpi (the client area 650 x 450 and 1300 x 900), development mode by its key sequence and the
# log window by Ctrl+D. With a simulator, whole upgrades through the window against tarvex-sim
# behind COM9, found through wine's registry as a technician's PC finds the cable: the battery
# warning, Start, the completion dialog, "&Upgrade" and a second run, each flash equal to the
# package; a pulled cable (its warning, the controls back, a run that then completes); Exit during
# a transfer (the program ends within seconds); a log-off refused during a transfer and taken
# after a run. Screenshots go to SHOTS (the
# Windows stage keeps them in its folder for a look).
# Usage: window_wine.sh EXE PREFIX SHOTS [SIM LINK PACKAGE]
#   PREFIX: a prepared wine prefix, copied, not changed; with SIM its COM9 is the path LINK.
#   SIM: the Linux tarvex-sim; PACKAGE: the package the window upgrades the handset with.
set -uo pipefail
exe=$1 prepared=$2 shots=$3 sim=${4:-} link=${5:-} package=${6:-}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
mkdir -p "$shots"
xvfb_pid="" ob_pid="" sim_pid="" app=""
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
cleanup() {
  for pid in $sim_pid $app; do kill "$pid" 2>/dev/null; done
  for p in "$work"/prefix-*; do [ -d "$p" ] && WINEPREFIX=$p "$wineserver" -k 2>/dev/null; done
  [ -n "$ob_pid" ] && kill "$ob_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "window_wine: FAIL: $*" >&2
  shot failure
  for f in "$work"/*.log "$work"/*.err; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -30 "$f" >&2; }
  done
  exit 1
}
winpath() { echo "Z:${1//\//\\}"; }

# The program's visible windows whose title is TITLE exactly (a box's title may be empty).
named() {
  local id
  for id in $(xdotool search --onlyvisible --class tarvex_upgrader 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
}
wait_named() {  # TITLE SECONDS: the id of the first such window once there is one
  local id
  for _ in $(seq $(($2 * 10))); do
    id=$(named "$1" | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_window() {  # REGEX SECONDS: the id of a visible window whose title matches
  local id=""
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
wait_gone() {  # ID SECONDS
  for _ in $(seq $(($2 * 10))); do
    xdotool search --onlyvisible --class tarvex_upgrader 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
# A box titled TITLE answered by KEY (the box has the keys); SHOT: a screenshot of it first.
answer() {  # TITLE KEY WHAT [SHOT]
  local box
  box=$(wait_named "$1" 60) || fail "$3: no box titled '$1'"
  [ -n "${4:-}" ] && shot "$4"
  xdotool windowactivate --sync "$box" 2>/dev/null
  xdotool key "$2"
  wait_gone "$box" 10 || fail "$3: the box '$1' stayed after $2"
}
wait_log() {  # FILE REGEX SECONDS WHAT
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "$4: no '$2' in $(basename "$1")"
}
wait_ended() {  # SECONDS WHAT: the program ended, with status 0
  for _ in $(seq $(($1 * 10))); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "$2: the program did not end within $1 s"
  wait "$app" || fail "$2: exit status $?"
  app=""
}
# The log window draws its lines: below its menu bar the rich edit's white fills most of it (a
# control never sized to the window leaves the bare grey of the window's own background), and
# with LINES something is written on that white (many colours, not one). Waits up to 5 s.
log_drawn() {  # ID WHAT [LINES]
  local WINDOW X Y WIDTH HEIGHT SCREEN white colours
  eval "$(xdotool getwindowgeometry --shell "$1")"
  for _ in $(seq 25); do
    import -window root -crop "$((WIDTH - 40))x$((HEIGHT / 2))+$((X + 10))+$((Y + HEIGHT / 3))" \
      +repage "$work/log-crop.png" 2>/dev/null
    white=$(convert "$work/log-crop.png" -fill black +opaque white -format '%[fx:mean>0.2]' info:)
    colours=$(convert "$work/log-crop.png" -unique-colors -format '%w' info:)
    [ "$white" = 1 ] && { [ -z "${3:-}" ] || [ "$colours" -gt 8 ]; } && return 0
    sleep 0.2
  done
  fail "$2: the log window shows no lines (white $white, $colours colours)"
}
size_of() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: //p'; }
shot() { import -window root "$shots/$1.png" 2>/dev/null; }
# A click on a control of the main window, by its place at 96 dpi scaled to DPI.
click() {  # MAIN DPI X Y
  xdotool mousemove --window "$1" $(($3 * $2 / 96)) $(($4 * $2 / 96)) click 1
}
start_button() { click "$1" "$2" 589 377; }
exit_button() { click "$1" "$2" 590 427; }
main_title='^Quorvel Tarvex Upgrader \(v[0-9.]+\)$'

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
ob_pid=$!
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done

# The prepared prefix, once more with a Hangul font behind the faces Windows has for it (wine's
# own UI fonts have no Hangul); each run below takes a copy.
base=$work/prefix-base
cp -a "$prepared" "$base"
for face in "Malgun Gothic" Gulim; do
  WINEPREFIX=$base "$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" \
    /d NanumGothic /f >/dev/null 2>&1
done
WINEPREFIX=$base "$wineserver" -w

# 1. --version from a program without a console: standard output as given.
prefix=$work/prefix-96
cp -a "$base" "$prefix"
export WINEPREFIX=$prefix
"$wine" "$exe" --version >"$work/version.out" 2>&1
grep -qx 'tarvex_upgrader [0-9.]*' "$work/version.out" || fail "--version said: $(cat "$work/version.out")"
"$wine" "$exe" --frobnicate >"$work/wrong.out" 2>&1 && fail "a wrong option was taken"
grep -q "unknown option '--frobnicate'" "$work/wrong.out" || fail "wrong option: $(cat "$work/wrong.out")"

run_window() {  # DPI: the main window's client size checked, development mode, the log window
  local dpi=$1 want=$2 main log
  "$wine" "$exe" >"$work/app-$dpi.log" 2>&1 &
  app=$!
  main=$(wait_window "$main_title" 30) || fail "$dpi dpi: no main window"
  [ "$(size_of "$main")" = "$want" ] || fail "$dpi dpi: client area $(size_of "$main"), not $want"
  # The battery warning: a box with an empty title, over the window.
  answer "" Return "$dpi dpi: the battery warning" "battery-$dpi"
  # A click on the picture's right side (the log window comes up at the left) gives the keys to
  # the main window; the development sequence, then Ctrl+D shows the log window.
  local corner=$((${want%x*} - 40))
  xdotool mousemove --window "$main" "$corner" 40 click 1
  xdotool key ctrl+k ctrl+w ctrl+m ctrl+y
  wait_window '^DEVELPEMENT mode enable - v \(v[0-9.]+\)$' 10 >/dev/null ||
    fail "$dpi dpi: no development mode by its key sequence"
  xdotool key ctrl+d
  log=$(wait_window '^Dialog$' 10) || fail "$dpi dpi: no log window by Ctrl+D"
  log_drawn "$log" "$dpi dpi"
  shot "main-and-log-$dpi"
  xdotool mousemove --window "$main" "$corner" 40 click 1
  xdotool key alt+F4
  wait_ended 10 "$dpi dpi: Alt+F4"
}
run_window 96 650x450
"$wineserver" -k 2>/dev/null

# 2. A high-density screen: wine gives every program the prefix's LogPixels.
prefix=$work/prefix-192
cp -a "$base" "$prefix"
export WINEPREFIX=$prefix
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
"$wineserver" -w
run_window 192 1300x900
"$wineserver" -k 2>/dev/null
[ -z "$sim" ] && { echo "window_wine: passed (screenshots in $shots)"; exit 0; }

# 3. Upgrades through the window. tarvex-sim behind COM9: the FTDI service's keys of its registry
# file go into wine's registry (wine makes SERIALCOMM itself at every start).
prefix=$work/prefix-upgrade
cp -a "$base" "$prefix"
export WINEPREFIX=$prefix
sim_start() {  # NAME ARGS...
  local name=$1
  shift
  rm -f "$work/sim.reg"
  "$sim" --link "$link" --registry "$work/sim.reg" --registry-port COM9 --flash-out "$work/$name.flash" \
    --flash-each --drop-delay 100 --restart-delay 300 --timeout 300 "$@" \
    >"$work/$name-sim.out" 2>"$work/$name-sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/sim.reg" ] && [ -e "$link" ] && return 0; sleep 0.05; done
  fail "tarvex-sim did not start"
}
sim_end() {
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=""
}
sim_start upgrade
awk '/^\[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\]/ { skip = 1; next }
     /^\[/ { skip = 0 } !skip' "$work/sim.reg" >"$work/wine.reg"
"$wine" reg import "$(winpath "$work/wine.reg")" >/dev/null 2>&1 || fail "wine reg import failed"
size=$(stat -c %s "$package")
flash_is_package() {  # FILE WHAT: the flash from the kept boot loader on is the package's
  [ -f "$1" ] || fail "$2: the handset was not finished"
  cmp -n $((size - 262144)) -i 262144 "$package" "$1" >/dev/null || fail "$2: the flash differs from the package"
}
# The program with the package on its command line; the main window's id in $main once the
# battery warning is answered and the package opened.
open_window() {  # NAME
  "$wine" "$exe" "$(winpath "$package")" --log "$(winpath "$work/$1.log")" \
    --record "$(winpath "$work/$1.jsonl")" >"$work/$1-app.out" 2>&1 &
  app=$!
  main=$(wait_window "$main_title" 30) || fail "$1: no main window"
  answer "" Return "$1: the battery warning"
  wait_log "$work/$1.log" 'Open Btn press' 30 "$1: the package was not opened"
}

# A whole upgrade, "&Upgrade" and a second one, then Exit in the completion dialog and Yes.
open_window upgrade
start_button "$main" 96
answer "  " Return "the first run: the completion dialog" completed-96
flash_is_package "$work/upgrade.flash.1" "the first run"
# The log window (development mode, Ctrl+D) with the run's lines, the handset's Korean among them.
xdotool mousemove --window "$main" 610 40 click 1
xdotool key ctrl+k ctrl+w ctrl+m ctrl+y
main=$(wait_window '^DEVELPEMENT mode enable - v \(v[0-9.]+\)$' 10) || fail "no development mode"
xdotool key ctrl+d
log=$(wait_window '^Dialog$' 10) || fail "no log window by Ctrl+D after a run"
log_drawn "$log" "after a run" lines
shot log-after-run-96
# In development mode Start shows the package's versions first.
start_button "$main" 96
answer "" Return "the second run: the package's versions"
answer "  " Escape "the second run: the completion dialog"
answer "Quorvel Tarvex Upgrader" Return "Exit after the second run: the exit question"
wait_ended 20 "Exit after the second run"
flash_is_package "$work/upgrade.flash.2" "the second run"
grep -q 'found in Registry, FTDI 1 port' "$work/upgrade.log" ||
  fail "the port was not found through the FTDI service"
[ "$(grep -c '"result":"completed"' "$work/upgrade.jsonl")" = 2 ] || fail "two completed runs in the record"
sim_end
echo "window_wine: a whole upgrade through the window, '&Upgrade' and a second one; both flashes equal the package"

# A pulled cable: the handset hangs up in the transfer. Its warning, the controls back, and Start
# with the handset back upgrades it.
sim_start pulled --fault hangup=never@seg1
open_window pulled
start_button "$main" 96
answer "Warning" Return "a pulled cable: its warning" cable-lost-96
sim_end
sim_start again
start_button "$main" 96
answer "  " Return "after a pulled cable: the completion dialog"
# Nothing under way: a log-off ends the program without a question.
"$wine" wineboot --end-session >/dev/null 2>&1 || fail "with nothing under way the window refused a log-off"
wait_ended 20 "a log-off after a run"
flash_is_package "$work/again.flash.1" "after a pulled cable"
# The record: the pulled run failed for the cable, the next one completed.
grep '"result":"failed"' "$work/pulled.jsonl" | grep -q 'Cable connection lost!' &&
  [ "$(grep -c '"result":"completed"' "$work/pulled.jsonl")" = 1 ] ||
  fail "a pulled cable: the record says $(cat "$work/pulled.jsonl")"
sim_end
echo "window_wine: a pulled cable gives its warning and the controls back; the next Start upgrades;" \
  "a log-off then ends the program"

# Exit during a transfer: the question, Yes, and the program ends within seconds, saying why the
# upgrade stopped.
sim_start transfer --segment-delay 1500
open_window transfer
start_button "$main" 96
wait_log "$work/transfer.log" 'UPGRADE_PART occur\[1\]' 60 "Exit during a transfer"
shot transfer-96
# A shutdown or log-off now waits for the run (wineboot ends the session as Windows does).
"$wine" wineboot --end-session >/dev/null 2>&1 && fail "a log-off during a transfer was not refused"
kill -0 "$app" 2>/dev/null || fail "a log-off during a transfer ended the program"
exit_button "$main" 96
answer "Quorvel Tarvex Upgrader" Return "Exit during a transfer: the exit question"
asked=$SECONDS
wait_ended 10 "Exit during a transfer"
grep -q 'upgrade interrupted: the user exited the program' "$work/transfer.log" ||
  fail "Exit during a transfer: the log does not say why the upgrade stopped"
sim_end
echo "window_wine: a log-off during a transfer is refused; Exit then ends the program in" \
  "$((SECONDS - asked)) s"
echo "window_wine: passed (screenshots in $shots)"
