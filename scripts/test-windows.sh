#!/usr/bin/env bash
# The Windows stage of the test command: tarvex.exe and the Windows test programs cross-built with
# mingw-w64, the unit and engine tests run under wine, then whole upgrades of tarvex.exe under
# wine against the Linux tarvex-sim on a pty that wine's registry names COM9 (the FTDI cable) or
# COM8 (the handset's USB modem port), found through the registry as on a technician's PC.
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
[ -x "$linux/sim/tarvex-sim" ] && [ -x "$linux/app/cli/tarvex" ] &&
  [ -x "$linux/tests/e2e/fault_matrix_test" ] ||
  bash scripts/build.sh "$linux" tarvex-sim tarvex fault_matrix_test
echo "== build-win: built in $((SECONDS - start)) s"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
exe=build-win/app/cli/tarvex.exe
work=$(mktemp -d)
sim_pid=""
# The modem-port runs go on in the background meanwhile: their programs, simulators and the
# watcher that pulls the handset in the fault run.
background=()
# The modem-port fault run has a prefix of its own, so that it runs beside the whole modem-port
# upgrade: each takes the path's own pauses (about a minute).
fault_prefix=$work/fault-prefix
# The fault table (tests/e2e/fault_matrix_test.cpp, the Linux runs' own) runs tarvex.exe in a
# prefix of its own, its cases side by side under one wineserver: COM10 and up are the links
# tty0 and up in $matrix_ports.
matrix_prefix=$work/matrix-prefix
# The installer's check has its own copy of the prefix (named here, so that the clean-up can
# stop its wineserver whenever the stage ends).
msi_prefix=$work/msi-prefix
matrix_ports=$work/matrix-ports
# Wine reads the Linux side's arguments and file names in the locale's character set: UTF-8, so
# that Korean names reach the programs whole (wine's ANSI code page stays 1252 all the same).
export LC_ALL=C.UTF-8
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine writes menu entries, icons and caches under the XDG folders: the stage's own.
export XDG_CONFIG_HOME=$work/xdg-config XDG_DATA_HOME=$work/xdg-data XDG_CACHE_HOME=$work/xdg-cache
cleanup() {
  for pid in $sim_pid "${background[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$fault_prefix "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$msi_prefix "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$matrix_prefix "$wineserver" -k 2>/dev/null || true
  wait 2>/dev/null || true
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

# Paths as a Windows program takes them: wine's drive Z: is the root of the Linux tree (a path
# that begins with / would read as a Windows-style option).
winpath() { echo "Z:${1//\//\\}"; }
# Three prefixes, made side by side. COM9 and COM8 are simulators' links; wine reads its ports at
# start, so its services are restarted once before the program that keeps them up is started.
link=$work/ttyTARVEX
modem_link=$work/ttyMODEM
fault_link=$work/ttyMODEMFAULT
make_prefix() {  # make_prefix PREFIX COMn=LINK...: the ports in one import (a wine start each)
  local prefix=$1 port
  shift
  WINEPREFIX=$prefix "$wine" wineboot -i >/dev/null 2>&1
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Wine\\Ports]\r\n'
    for port in "$@"; do printf '"%s"="%s"\r\n' "${port%%=*}" "${port#*=}"; done
  } >"$prefix.ports.reg"
  WINEPREFIX=$prefix "$wine" reg import "$(winpath "$prefix.ports.reg")" >/dev/null 2>&1
  WINEPREFIX=$prefix "$wineserver" -w
}
make_prefix "$WINEPREFIX" COM9="$link" COM8="$modem_link" &
make_prefix "$fault_prefix" COM8="$fault_link" &
mkdir "$matrix_ports"
mapfile -t matrix_map < <(for n in $(seq 0 39); do echo "COM$((10 + n))=$matrix_ports/tty$n"; done)
make_prefix "$matrix_prefix" "${matrix_map[@]}" &
wait
# Copies of the prefix as it is now, before any program has run in it, for the window's runs and
# for the installer's.
cp -a "$WINEPREFIX" "$work/window-prefix"
cp -a "$WINEPREFIX" "$msi_prefix"
"$wine" build-win/tests/windows/wine_keepalive.exe >/dev/null 2>&1 &
WINEPREFIX=$fault_prefix "$wine" build-win/tests/windows/wine_keepalive.exe >/dev/null 2>&1 &
WINEPREFIX=$matrix_prefix "$wine" build-win/tests/windows/wine_keepalive.exe >/dev/null 2>&1 &
echo "== wine prefixes ready in $((SECONDS - start)) s"

# The first programs in a new prefix run while wine's services are still coming up; now and then
# one of them does not end after its main() has returned (its tests all passed). One program
# first in each prefix, and a test that outlives a bound far above any test's time (each takes
# under 3 s) is run once more rather than failing the stage on wine's account.
"$wine" "$exe" --version >"$work/version.out" 2>&1
WINEPREFIX=$fault_prefix "$wine" "$exe" --version >/dev/null 2>&1
# tarvex.exe --version names the compressor it carries: libdeflate, cross-built from Debian's
# source package, unless the build could not have that (it said so) and took zlib.
compressor=zlib
grep -q '^Libdeflate_LIBRARY:FILEPATH=.*libdeflatestatic\.lib$' build-win/CMakeCache.txt &&
  compressor=libdeflate
grep -q "^segment compressor: $compressor " "$work/version.out" ||
  fail "--version does not name $compressor: $(cat "$work/version.out")"
WINEPREFIX=$matrix_prefix "$wine" "$exe" --version >/dev/null 2>&1

# tarvex-sim behind COM9: its registry file names COM9, and wine's registry takes it in.
sim_start() {  # sim_start NAME ARGS...
  local name=$1
  shift
  "$linux/sim/tarvex-sim" --link "$link" --registry "$work/sim.reg" --registry-port COM9 \
    --flash-out "$work/$name.flash" --drop-delay 100 --restart-delay 300 --timeout 120 "$@" \
    >"$work/$name-sim.out" 2>"$work/$name-sim.err" &
  sim_pid=$!
  wait_for_port "$work/sim.reg" "$link"
}
wait_for_port() {  # wait_for_port REG_FILE LINK
  for _ in $(seq 100); do [ -s "$1" ] && [ -e "$2" ] && return 0; sleep 0.05; done
  fail "tarvex-sim did not start"
}
sim_end() {  # sim_end: its exit status
  local status=0
  wait "$sim_pid" || status=$?
  sim_pid=""
  rm -f "$work/sim.reg"
  return $status
}

reg_import() {  # reg_import PREFIX FILE
  WINEPREFIX=$1 "$wine" reg import "$(winpath "$2")" >/dev/null 2>&1 ||
    fail "wine reg import of $2 failed"
}

"$linux/app/cli/tarvex" demo --keep --size 600000 >"$work/demo.out" 2>&1 ||
  fail "the Linux demo that makes the sample package failed"
package=$(sed -n 's/^Sample package: \(.*\) ([0-9]* bytes)$/\1/p' "$work/demo.out")
[ -f "$package" ] || fail "no sample package"
cp "$package" "$work/package.bin"
rm -rf "$(dirname "$package")"
# A modem-port image ("QZ_" names one) that the simulated modem port takes.
"$linux/sim/tarvex-sim" --modem --sample-image "$work/QZ_MMI.bin" || fail "no modem-port image"

# The handset behind the FTDI cable, and behind the modem port (normal software, COM8).
sim_start upgrade --exit-after-finish
# Wine lists COM9 in SERIALCOMM itself (it makes that key anew at every start), so the file's own
# SERIALCOMM line would name the port twice: the rest of the file goes in.
awk '/^\[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM\]/ { skip = 1; next }
     /^\[/ { skip = 0 } !skip' "$work/sim.reg" >"$work/wine.reg"
reg_import "$WINEPREFIX" "$work/wine.reg"
modem_sim() {  # modem_sim NAME LINK ARGS...: its process id in modem_pid
  local name=$1 port_link=$2
  shift 2
  "$linux/sim/tarvex-sim" --modem --link "$port_link" --registry "$work/$name.reg" \
    --registry-port COM8 --flash-out "$work/$name.flash" --restart-delay 3000 --timeout 150 \
    --verbose "$@" >"$work/$name-sim.out" 2>"$work/$name-sim.log" &
  modem_pid=$!
  background+=("$modem_pid")
  wait_for_port "$work/$name.reg" "$port_link"
}
modem_sim modem "$modem_link" --erase-ms 11000
modem_sim_pid=$modem_pid
reg_import "$WINEPREFIX" "$work/modem.reg"

# Before the modem-port run starts: the look at a port opens it for a moment.
"$wine" "$exe" ports >"$work/ports.out" 2>&1 || fail "tarvex.exe ports failed"
grep -q 'COM9' "$work/ports.out" || fail "tarvex.exe ports does not list COM9"
grep -q '0000  COM8  (Quorvel QZ USB Modem)' "$work/ports.out" ||
  fail "tarvex.exe ports does not list the modem port COM8"

# 1. The whole modem-port upgrade, in the background: the handset restarts from its normal
# software into download mode on the way; its flash then equals the image byte for byte.
modem_upgrade() {  # modem_upgrade NAME [PREFIX]: tarvex.exe's exit status in NAME.status
  local name=$1
  (
    status=0
    WINEPREFIX=${2:-$WINEPREFIX} timeout 150 "$wine" "$exe" upgrade \
      "$(winpath "$work/QZ_MMI.bin")" --modem --yes --log "$(winpath "$work/$name.log")" \
      >"$work/$name.out" 2>"$work/$name.err" || status=$?
    echo "$status" >"$work/$name.status"
  ) &
  background+=($!)
}
modem_upgrade modem

# 2. The handset pulled while a modem-port write waits on it (held back for the erase), in the
# other prefix: the system's message, exit status 1. It starts in download mode.
modem_sim fault "$fault_link" --download-mode --erase-ms 11000
fault_sim_pid=$modem_pid
reg_import "$fault_prefix" "$work/fault.reg"
modem_upgrade fault "$fault_prefix"
(
  for _ in $(seq 1500); do
    grep -q 'line held for the erase' "$work/fault-sim.log" 2>/dev/null && break
    sleep 0.1
  done
  sleep 1
  kill -KILL "$fault_sim_pid"
) &
background+=($!)

# The installer, in the background in its own prefix: an MSI of a lower version built here from
# the same files is installed, then the current one replaces it in place; the files, the Start-menu
# entry (with the window), the Apps and Features entry and the installed tarvex.exe are there;
# uninstalling leaves nothing of ours but the user's settings and run records.
(
  version=$(sed -n 's/^project(tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  bash scripts/msi-check.sh "$msi_prefix" "dist/tarvex-$version-windows-x86_64.msi" \
    "dist/tarvex-$version-windows-x86_64.zip" "$version" >"$work/msi.log" 2>&1
  echo $? >"$work/msi.status"
) &
background+=($!)

# The in-process demonstration (nothing plugged in), a port that is no serial port, and a log
# that cannot be opened, in the background: each ends with its own words.
background_run() {  # background_run NAME ARGS...: tarvex.exe's exit status in NAME.status
  local name=$1
  shift
  (
    status=0
    timeout 120 "$wine" "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err" </dev/null || status=$?
    echo "$status" >"$work/$name.status"
  ) &
  background+=($!)
}
background_run demo demo --size 600000
background_run nul upgrade "$(winpath "$work/package.bin")" --port NUL
background_run nolog upgrade "$(winpath "$work/package.bin")" --port COM77 \
  --log "$(winpath "$work/없는 폴더/기록.log")"
# A path the system cannot find, named back on the console as it was given.
"$wine" "$exe" inspect "$(winpath "$work/없는 패키지.bin")" >"$work/inspect-korean.out" 2>&1 || true
grep -q "없는 패키지.bin" "$work/inspect-korean.out" ||
  fail "a Korean file name is not written back as given: $(cat "$work/inspect-korean.out")"

ctest --test-dir build-win --output-on-failure -j"${JOBS:-2}" --timeout 30 --repeat after-timeout:2

# 3. The whole upgrade through the FTDI path, found through the registry: the handset restarts into
# its upgrader on the way; its flash from 0x40000 then equals the package byte for byte.
# The bench's options too: the package's digest checked (the system's own SHA-256), the events on
# standard output and the run's record line. The package lies in a folder and under a name in
# Korean, and so do the log and the record: the command line is taken in UTF-16.
digest=$(sha256sum "$work/package.bin" | cut -d' ' -f1)
korean="$work/펌웨어 폴더"
mkdir "$korean"
cp "$work/package.bin" "$korean/펌웨어 패키지.bin"
"$wine" "$exe" upgrade "$(winpath "$korean/펌웨어 패키지.bin")" --yes \
  --log "$(winpath "$korean/업그레이드 기록.log")" --expect-sha256 "$digest" --json \
  --record "$(winpath "$work/runs.jsonl")" >"$work/upgrade-json.out" 2>"$work/upgrade.err" ||
  fail "the upgrade under wine failed"
sim_end || fail "tarvex-sim ended with status $?"
cp "$korean/업그레이드 기록.log" "$work/upgrade.log"
grep -q 'FTDI' "$work/upgrade.log" || fail "the port was not found through the FTDI service"
size=$(stat -c %s "$work/package.bin")
cmp -n $((size - 262144)) -i 262144 "$work/package.bin" "$work/upgrade.flash" ||
  fail "the flash differs from the package"
python3 - "$work/upgrade-json.out" "$work/runs.jsonl" "$digest" <<'CHECK' || fail "--json or --record"
import json, sys
events = [json.loads(line) for line in open(sys.argv[1], newline="", encoding="utf-8").read().splitlines()]
kinds = [e["event"] for e in events]
assert kinds[0] == "question" and events[0]["string"] == 57350, events[0]  # the battery warning
assert kinds[1] == "start" and events[1]["sha256"] == sys.argv[3], events[1]
assert kinds[-2:] == ["end", "exit"], kinds
assert events[-2]["result"] == "completed" and events[-2]["exit_status"] == 0, events[-2]
assert "progress" in kinds and "completed" in kinds, kinds
records = [json.loads(line) for line in open(sys.argv[2], newline="", encoding="utf-8").read().split("\n") if line]
assert len(records) == 1, records
r = records[0]
assert r["result"] == "completed" and r["sha256"] == sys.argv[3], r
# The cable's serial number, from the FTDI device-instance ID that tarvex-sim's registry file gives.
assert r["port"] == "COM9" and r["usb_serial"] == "TARVEXSIM", r
assert r["segments"] == r["segment_total"], r
assert r["package"].endswith("펌웨어 폴더\\펌웨어 패키지.bin"), r["package"]
CHECK
"$wine" "$exe" history "$(winpath "$work/runs.jsonl")" >"$work/history.out" 2>&1 ||
  fail "tarvex.exe history failed"
grep -q 'completed' "$work/history.out" || fail "tarvex.exe history does not show the run"
echo "== under wine: whole upgrade through COM9 found in the registry, flash equals the package;" \
  "its digest checked, its events and its record line whole; Korean folder and file names"

# 4. The handset hangs up in the transfer: the cable-lost message, exit status 1, the port closed.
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

# The benchmark of the transfer under wine (about 15 s): tarvex.exe's bytes on the wire against the
# Linux program's, and its wall time against its wire time. Figures, not a pass or fail.
bash bench/windows_transfer.sh "$linux" "$exe" COM9 "$link" || fail "the transfer benchmark"

# 5. The desktop window, tarvex_upgrader.exe, driven by X input on Xvfb with openbox, and whole
# upgrades through it against tarvex-sim behind COM9; its screenshots stay in
# build-win/window-shots for a look.
bash tests/win32/window_wine.sh build-win/app/win32/tarvex_upgrader.exe "$work/window-prefix" \
  build-win/window-shots "$linux/sim/tarvex-sim" "$link" "$work/package.bin" >"$work/window.log" 2>&1 ||
  fail "the desktop window under wine"
grep '^window_wine: ' "$work/window.log"
echo "== under wine: the desktop window at 96 and 192 dpi, its battery warning and log window;" \
  "whole upgrades, a pulled cable and Exit during a transfer through it"

# The fault table, in the background once the unit tests, the benchmark and the window are through
# (its 33 wine programs starting at once would starve them, and they it, on two cores): every fault
# the Linux runs end with a message and an exit status ends the same way for tarvex.exe. The runs
# below mostly wait.
(
  status=0
  WINEPREFIX=$matrix_prefix TARVEX_WINE_EXE=$PWD/$exe TARVEX_WINE_PORTS=$matrix_ports \
    TARVEX_BIN_DIR=$PWD/$linux timeout 280 "$linux/tests/e2e/fault_matrix_test" \
    >"$work/matrix.out" 2>&1 || status=$?
  echo "$status" >"$work/matrix.status"
) &
background+=($!)
matrix_start=$SECONDS

# 6. Ctrl-C during a transfer with standard input from the null device (a batch file's "< NUL"):
# no one can answer the question, so the run stops, is recorded as interrupted, and the handset is
# left in its upgrader.
sim_start interrupt --segment-delay 1500
"$wine" "$exe" upgrade "$(winpath "$work/package.bin")" --record "$(winpath "$work/interrupt.jsonl")" \
  </dev/null >"$work/interrupt.out" 2>"$work/interrupt.err" &
run_pid=$!
# Once a segment is through: the transfer's progress has begun, and Ctrl-C asks first.
for _ in $(seq 600); do grep -q '^segment 1/' "$work/interrupt.out" && break; sleep 0.05; done
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
[ "$status" = 1 ] || fail "Ctrl-C with input from the null device ended with status $status, not 1"
grep -q 'No terminal to answer on. Answering yes.' "$work/interrupt.err" ||
  fail "Ctrl-C with input from the null device did not stop the run"
grep -q '"result":"interrupted"' "$work/interrupt.jsonl" || fail "the interrupted run's record"
echo "== under wine: Ctrl-C with input from the null device stops the transfer, recorded as interrupted"
# 7. The next run finds that handset still in its upgrader (it answers no AT command), in the
# background beside the modem-port runs' end: it says that the handset must be restarted.
background_run restart upgrade "$(winpath "$work/package.bin")" --port COM9

for _ in $(seq 1200); do
  [ -s "$work/demo.status" ] && [ -s "$work/nul.status" ] && [ -s "$work/nolog.status" ] &&
    [ -s "$work/restart.status" ] && break
  sleep 0.1
done
[ "$(cat "$work/demo.status")" = 0 ] && grep -q '^Demo passed.' "$work/demo.out" ||
  fail "tarvex.exe demo ended with status $(cat "$work/demo.status")"
echo "== under wine: tarvex.exe demo upgrades the handset inside the program; its flash equals the package"
[ "$(cat "$work/nul.status")" = 1 ] && cat "$work/nul.out" "$work/nul.err" | grep -q 'NUL: not a serial port' ||
  fail "--port NUL ended with status $(cat "$work/nul.status") and no word of the cause"
[ "$(cat "$work/nolog.status")" = 1 ] &&
  grep -q "cannot open the log file .*없는 폴더.*기록.log: " "$work/nolog.err" ||
  fail "a log that cannot be opened: status $(cat "$work/nolog.status")"
echo "== under wine: --port NUL names the cause; a log that cannot be opened ends the run with the reason"
kill "$sim_pid" 2>/dev/null || true
sim_end || true
[ "$(cat "$work/restart.status")" = 1 ] && grep -q 'Switch the handset off and on' "$work/restart.err" ||
  fail "the run after a cut transfer: status $(cat "$work/restart.status"), no word of a restart"
echo "== under wine: the run after a cut transfer says that the handset must be restarted"

# The modem-port runs end: the simulator's flash is written as it exits.
for _ in $(seq 1500); do
  [ -s "$work/modem.status" ] && [ -s "$work/fault.status" ] && break
  sleep 0.1
done
kill "$modem_sim_pid" 2>/dev/null || true
wait "$modem_sim_pid" || fail "the modem-port simulator ended with status $?"
[ "$(cat "$work/modem.status" 2>/dev/null)" = 0 ] ||
  fail "the modem-port upgrade under wine ended with status $(cat "$work/modem.status" 2>/dev/null)"
grep -q 'Upgrade completed' "$work/modem.out" || fail "the modem-port upgrade did not complete"
cmp "$work/QZ_MMI.bin" "$work/modem.flash" || fail "the flash differs from the modem-port image"
echo "== under wine: whole upgrade through the modem port COM8 found in the registry, flash equals the image"
[ "$(cat "$work/fault.status" 2>/dev/null)" = 1 ] ||
  fail "a pulled handset ended the modem-port run with status $(cat "$work/fault.status" 2>/dev/null), not 1"
grep -q 'The handset stopped taking the upgrade; it was not upgraded.' "$work/fault.err" ||
  fail "no message for the pulled handset"
! grep -q 'Upgrade completed' "$work/fault.out" || fail "the pulled handset's run claims completion"
echo "== under wine: a handset pulled during a modem-port write ends with its message and status 1"
for _ in $(seq 600); do [ -s "$work/msi.status" ] && break; sleep 0.1; done
[ "$(cat "$work/msi.status" 2>/dev/null)" = 0 ] || fail "the installer under wine"
tail -1 "$work/msi.log"
for _ in $(seq 3000); do [ -s "$work/matrix.status" ] && break; sleep 0.1; done
[ "$(cat "$work/matrix.status" 2>/dev/null)" = 0 ] ||
  fail "the fault table under wine: status $(cat "$work/matrix.status" 2>/dev/null)"
echo "== under wine: every fault of the table ends as on Linux" \
  "($((SECONDS - matrix_start)) s beside the rest of the stage)"
echo "== Windows stage passed in $((SECONDS - start)) s"
