#!/usr/bin/env bash
# tarvex_upgrader.exe under wine, on Xvfb with openbox, driven by real X input (xdotool): its
# --version without a console, the main window with its battery warning at 96 dpi and whole at
# 192 dpi (the client area 650 x 450 and 1300 x 900), the log window by Ctrl+D. Screenshots go to
# SHOTS (the Windows stage keeps them in its folder for a look).
# Usage: window_wine.sh EXE PREFIX SHOTS   (PREFIX: a prepared wine prefix, copied, not changed)
set -uo pipefail
exe=$1 prepared=$2 shots=$3
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
work=$(mktemp -d)
mkdir -p "$shots"
xvfb_pid="" ob_pid=""
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home
mkdir -p "$XDG_RUNTIME_DIR" "$HOME" && chmod 700 "$XDG_RUNTIME_DIR"
cleanup() {
  for p in "$work"/prefix-*; do [ -d "$p" ] && WINEPREFIX=$p "$wineserver" -k 2>/dev/null; done
  [ -n "$ob_pid" ] && kill "$ob_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "window_wine: FAIL: $*" >&2; exit 1; }

wait_window() {  # REGEX SECONDS: the id of a visible window whose title matches
  local id=""
  for _ in $(seq $(($2 * 10))); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
size_of() { xdotool getwindowgeometry "$1" | sed -n 's/^ *Geometry: //p'; }
shot() { import -window root "$shots/$1.png"; }

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
openbox >/dev/null 2>&1 &
ob_pid=$!
sleep 0.5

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

run_window() {  # DPI: the main window's client size checked, the log window by Ctrl+D
  local dpi=$1 want=$2 main box log
  "$wine" "$exe" >"$work/app-$dpi.log" 2>&1 &
  local app=$!
  main=$(wait_window '^Quorvel Tarvex Upgrader \(v[0-9.]+\)$' 30) || fail "$dpi dpi: no main window"
  # The battery warning: a box with an empty title, over the window.
  sleep 0.5
  shot "battery-$dpi"
  [ "$(size_of "$main")" = "$want" ] || fail "$dpi dpi: client area $(size_of "$main"), not $want"
  xdotool key Return
  sleep 0.3
  # A click on the picture's right side (the log window comes up at the left) gives the keys to
  # the main window.
  local corner=$((${want%x*} - 40))
  xdotool mousemove --window "$main" "$corner" 40 click 1
  xdotool key ctrl+d
  log=$(wait_window '^Dialog$' 10) || fail "$dpi dpi: no log window by Ctrl+D"
  sleep 0.3
  shot "main-and-log-$dpi"
  xdotool mousemove --window "$main" "$corner" 40 click 1
  xdotool key alt+F4
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && fail "$dpi dpi: the program did not end"
  wait "$app" || fail "$dpi dpi: exit status $?"
}
run_window 96 650x450
WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null

# 2. A high-density screen: wine gives every program the prefix's LogPixels.
prefix=$work/prefix-192
cp -a "$base" "$prefix"
export WINEPREFIX=$prefix
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
"$wineserver" -w
run_window 192 1300x900
echo "window_wine: passed (screenshots in $shots)"
