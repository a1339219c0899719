#!/usr/bin/env bash
# The Windows stage of the test command: tarvex.exe and the Windows test programs cross-built with
# mingw-w64, the unit and engine tests run under wine, then whole upgrades of tarvex.exe under
# wine against the Linux tarvex-sim on a pty that wine's registry names COM9, found through the
# registry as on a technician's PC.
# Usage: scripts/test-windows.sh [LINUX_BUILD_DIR]   (default build: its tarvex-sim and tarvex)
# Skipped, with a line that says so, only where the Windows packages cannot be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:-build}
start=$SECONDS
if ! bash scripts/install-deps.sh --windows >/tmp/tarvex-windows-deps.log 2>&1; then
  echo "== Windows stage SKIPPED: its packages (wine64, mingw-w64, g++-mingw-w64-x86-64-posix," \
    "libz-mingw-w64-dev) cannot be installed here; see /tmp/tarvex-windows-deps.log"
  exit 0
fi
bash scripts/build-windows.sh --with-tests
[ -x "$linux/sim/tarvex-sim" ] && [ -x "$linux/app/cli/tarvex" ] || bash scripts/build.sh "$linux" tarvex-sim tarvex
echo "== build-win: built in $((SECONDS - start)) s"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
exe=build-win/app/cli/tarvex.exe
work=$(mktemp -d)
sim_pid=""
keepalive_pid=""
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [ -n "$keepalive_pid" ] && wait "$keepalive_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "Windows stage: $*" >&2
  for f in "$work"/*.out "$work"/*.err "$work"/*.log; do
    [ -s "$f" ] && { echo "--- $f" >&2; tail -40 "$f" >&2; }
  done
  exit 1
}

# One prefix for the stage. COM9 is the simulator's link; wine reads its ports at start, so its
# services are restarted once before the program that keeps them up is started.
"$wine" wineboot -i >/dev/null 2>&1
link=$work/ttyTARVEX
"$wine" reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$link" /f >/dev/null 2>&1
"$wineserver" -w
"$wine" build-win/tests/windows/wine_keepalive.exe >/dev/null 2>&1 &
keepalive_pid=$!
echo "== wine prefix ready in $((SECONDS - start)) s"

# The first programs in a new prefix run while wine's services are still coming up; now and then
# one of them does not end after its main() has returned (its tests all passed). One program
# first, and a test that outlives a bound far above any test's time (each takes under 3 s) is
# run once more rather than failing the stage on wine's account.
"$wine" "$exe" --version >/dev/null 2>&1
ctest --test-dir build-win --output-on-failure -j"${JOBS:-2}" --timeout 30 --repeat after-timeout:2

# tarvex-sim behind COM9: its registry file names COM9, and wine's registry takes it in.
sim_start() {  # sim_start NAME ARGS...
  local name=$1
  shift
  "$linux/sim/tarvex-sim" --link "$link" --registry "$work/sim.reg" --registry-port COM9 \
    --flash-out "$work/$name.flash" --drop-delay 100 --restart-delay 300 --timeout 120 "$@" \
    >"$work/$name-sim.out" 2>"$work/$name-sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/sim.reg" ] && [ -e "$link" ] && return 0; sleep 0.05; done
  fail "tarvex-sim did not start"
}
sim_end() {  # sim_end: its exit status
  local status=0
  wait "$sim_pid" || status=$?
  sim_pid=""
  rm -f "$work/sim.reg"
  return $status
}

# Paths as a Windows program takes them: wine's drive Z: is the root of the Linux tree (a path
# that begins with / would read as a Windows-style option).
winpath() { echo "Z:${1//\//\\}"; }

"$linux/app/cli/tarvex" demo --keep --size 600000 >"$work/demo.out" 2>&1 ||
  fail "the Linux demo that makes the sample package failed"
package=$(sed -n 's/^Sample package: \(.*\) ([0-9]* bytes)$/\1/p' "$work/demo.out")
[ -f "$package" ] || fail "no sample package"
cp "$package" "$work/package.bin"
rm -rf "$(dirname "$package")"

# tarvex.exe --version names the compressor it carries.
"$wine" "$exe" --version >"$work/version.out" 2>&1
grep -q '^segment compressor: zlib' "$work/version.out" || fail "--version: $(cat "$work/version.out")"

# 1. The whole upgrade through the FTDI path, found through the registry: the handset restarts into
# its upgrader on the way; its flash from 0x40000 then equals the package byte for byte.
sim_start upgrade --exit-after-finish
# Wine lists COM9 in SERIALCOMM itself (it makes that key anew at every start), so the file's own
# SERIALCOMM line would name the port twice: the rest of the file goes in.
awk '/^\[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\]/ { skip = 1; next }
     /^\[/ { skip = 0 } !skip' "$work/sim.reg" >"$work/wine.reg"
"$wine" reg import "$(winpath "$work/wine.reg")" >/dev/null 2>&1 ||
  fail "wine reg import of the simulator's registry file failed"
"$wine" "$exe" ports >"$work/ports.out" 2>&1 || fail "tarvex.exe ports failed"
grep -q 'COM9' "$work/ports.out" || fail "tarvex.exe ports does not list COM9"
# The bench's options too: the package's digest checked (the system's own SHA-256), the events on
# standard output and the run's record line.
digest=$(sha256sum "$work/package.bin" | cut -d' ' -f1)
"$wine" "$exe" upgrade "$(winpath "$work/package.bin")" --yes --log "$(winpath "$work/upgrade.log")" \
  --expect-sha256 "$digest" --json --record "$(winpath "$work/runs.jsonl")" \
  >"$work/upgrade-json.out" 2>"$work/upgrade.err" || fail "the upgrade under wine failed"
sim_end || fail "tarvex-sim ended with status $?"
grep -q 'FTDI' "$work/upgrade.log" || fail "the port was not found through the FTDI service"
size=$(stat -c %s "$work/package.bin")
cmp -n $((size - 262144)) -i 262144 "$work/package.bin" "$work/upgrade.flash" ||
  fail "the flash differs from the package"
python3 - "$work/upgrade-json.out" "$work/runs.jsonl" "$digest" <<'CHECK' || fail "--json or --record"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], newline="").read().splitlines()]
kinds = [e["event"] for e in events]
assert kinds[0] == "start" and events[0]["sha256"] == sys.argv[3], events[0]
assert kinds[-2:] == ["end", "exit"], kinds
assert events[-2]["result"] == "completed" and events[-2]["exit_status"] == 0, events[-2]
assert "progress" in kinds and "completed" in kinds, kinds
records = [json.loads(line) for line in open(sys.argv[2], newline="").read().split("\n") if line]
assert len(records) == 1, records
r = records[0]
assert r["result"] == "completed" and r["sha256"] == sys.argv[3], r
assert r["port"] == "COM9" and r["usb_serial"] is None and r["segments"] == r["segment_total"], r
CHECK
"$wine" "$exe" history "$(winpath "$work/runs.jsonl")" >"$work/history.out" 2>&1 ||
  fail "tarvex.exe history failed"
grep -q 'completed' "$work/history.out" || fail "tarvex.exe history does not show the run"
echo "== under wine: whole upgrade through COM9 found in the registry, flash equals the package;" \
  "its digest checked, its events and its record line whole"

# 2. The handset hangs up in the transfer: the cable-lost message, exit status 1, the port closed.
sim_start hangup --fault hangup=never@seg1
status=0
"$wine" "$exe" upgrade "$(winpath "$work/package.bin")" --yes --log "$(winpath "$work/hangup.log")" \
  >"$work/hangup.out" 2>&1 || status=$?
kill "$sim_pid" 2>/dev/null || true
sim_end || true
[ "$status" = 1 ] || fail "a hang-up ended with status $status, not 1"
grep -q 'Cable connection lost!' "$work/hangup.out" || fail "no cable-lost message"
opened=$(grep -n 'Port Open Success' "$work/hangup.log" | tail -1 | cut -d: -f1)
[ -n "$opened" ] && tail -n +"$opened" "$work/hangup.log" | grep -q 'Port Closed' ||
  fail "the port was not closed after the hang-up"
echo "== under wine: a hang-up mid-transfer ends with its message, status 1, the port closed"
echo "== Windows stage passed in $((SECONDS - start)) s"
