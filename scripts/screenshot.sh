#!/usr/bin/env bash
# The README's picture of the main window: tarvex_upgrader --demo under its own Xvfb, the
# battery warning answered, the sample package opened; the window alone is captured.
# Usage: scripts/screenshot.sh [BUILD_DIR] [OUTPUT]   (default: build docs/tarvex-upgrader.png)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-docs/tarvex-upgrader.png}
program=$build/app/gui/tarvex_upgrader
for tool in Xvfb xdotool import; do
  command -v $tool >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "screenshot: build $program first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody holds: Xvfb picks it and writes it to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"
# Settings of its own: no development mode, the default vendor address.
export XDG_CONFIG_HOME=$work/config

"$program" --demo >"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^Quorvel Tarvex Upgrader' 2>/dev/null | head -1 || true)
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 1
xdotool key Return        # the battery warning: OK
sleep 1.5                 # the sample package is opened: "Ready to Start"
import -window "$window" "$out"
echo "screenshot: $out"
