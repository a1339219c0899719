#!/usr/bin/env bash
# The segment transfer of tarvex.exe under wine against the Linux program's, on one package of real
# x86-64 machine code (the C library behind the version texts the simulated handset accepts; the
# transfer sends what follows the boot loader's 256 KiB):
#   - bytes on the wire: tarvex.exe's against tarvex's on the same package (goal: within 0.5 %);
#   - tarvex.exe's transfer wall time, with tarvex-sim pacing every byte at 460800 baud (10 bits a
#     byte), against the wire time of its frames both ways (goal: within 2 %).
# The Windows stage runs it (scripts/test-windows.sh) in its prepared prefix, where COMPORT names
# the link LINK; it prints the figures and fails only when a run fails.
# Usage: bench/windows_transfer.sh LINUX_BUILD_DIR TARVEX_EXE COMPORT LINK [SENT_BYTES]
set -euo pipefail
linux=$1 exe=$2 port=$3 link=$4 sent=${5:-524288}
wine=/usr/lib/wine/wine64
work=$(mktemp -d)
sim_pid=""
trap '[ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
  echo "windows_transfer: $*" >&2
  for f in "$work"/*.err "$work"/*.out; do [ -s "$f" ] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
  exit 1
}
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }

python3 - "$work/package.bin" "$sent" <<'IMAGE' || fail "no package"
import sys
out, sent = sys.argv[1], int(sys.argv[2])
image = bytearray(4096)
for at, text in ((85, "SDAA0000000 V1.0.0"),
                 (512, "A0712639-C1F7-43ad-887E-42BA1473A4BBQZ_SOC_TYPE_QVL_NORMAL_V1.0.0"),
                 (1024, "KOVA_v1.0.1_ML_QV"), (1536, "NV_VER1.00")):
    image[at:at + len(text)] = text.encode()
code = open("/lib/x86_64-linux-gnu/libc.so.6", "rb").read()
image += code[:0x40000 + sent - len(image)]
open(out, "wb").write(image)
IMAGE

run() {  # run NAME PACE LOG PROGRAM ARGS...: one upgrade against a fresh tarvex-sim on LINK
  local name=$1 pace=$2 log=$3
  shift 3
  "$linux/sim/tarvex-sim" --link "$link" --registry "$work/$name.reg" --flash-out "$work/$name.flash" \
    --drop-delay 100 --restart-delay 300 --timeout 120 --exit-after-finish $pace \
    >"$work/$name-sim.out" 2>"$work/$name-sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/$name.reg" ] && [ -e "$link" ] && break; sleep 0.05; done
  "$@" --yes --json --log "$log" >"$work/$name.json" 2>"$work/$name.err" ||
    fail "the $name upgrade failed"
  wait "$sim_pid" || fail "tarvex-sim of the $name run ended with status $?"
  sim_pid=""
  cmp -s -n "$sent" -i 262144 "$work/package.bin" "$work/$name.flash" ||
    fail "the $name run's flash differs from the package"
}
# The Linux program unpaced: its bytes do not depend on the pace.
run linux "" "$work/linux.log" "$linux/app/cli/tarvex" upgrade "$work/package.bin" --port "$link"
run windows --pace "$(winpath "$work")\\windows.log" "$wine" "$exe" upgrade \
  "$(winpath "$work/package.bin")" --port "$port"

python3 - "$work" "$sent" <<'FIGURES'
import json, re, sys
work, sent = sys.argv[1], int(sys.argv[2])
def end_bytes(name):
    events = [json.loads(l) for l in open(f"{work}/{name}.json", newline="").read().splitlines() if l]
    end = [e for e in events if e["event"] == "end"][-1]
    assert end["result"] == "completed", end
    return end["bytes"]
linux, windows = end_bytes("linux"), end_bytes("windows")
# The transfer as tarvex.exe's log shows it, each line "[2026/12/18 07:22:25.379]R: text": from
# "+START" received to the finish response handled, every frame both ways,
# "cmd['W'/'b0],Seg=1,Body=N,...", with the 20 bytes around its body.
def at(stamp):
    h, m, s = stamp.split(" ")[1].split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)
frames, start, end = 0, None, None
for line in open(f"{work}/windows.log", encoding="utf-8", errors="replace"):
    m = re.match(r"\[([^]]+)\] ?(?:[RT]: )?(.*)", line)
    if not m:
        continue
    stamp, text = m.groups()
    if start is None:
        if text.startswith("+START"):
            start = at(stamp)
        continue
    if text.startswith("Finish response received"):
        end = at(stamp)
        break
    body = re.match(r"cmd\['.*?,Body=(\d+)", text)
    if body:
        frames += int(body.group(1)) + 20
assert start is not None and end is not None and frames > 0, "no transfer in the log"
wall = end - start
wire = frames * 10 / 460800
bytes_ratio = windows / linux
time_ratio = wall / wire
print(f"== windows_transfer: {sent} bytes of machine code sent (libc.so.6)")
print(f"bytes on the wire: tarvex.exe {windows}, tarvex {linux}: ratio {bytes_ratio:.4f} "
      f"(goal within 0.5 %): {'met' if abs(bytes_ratio - 1) <= 0.005 else 'NOT met'}")
print(f"tarvex.exe transfer under wine: wall {wall:.3f} s, wire {wire:.3f} s at 460800 baud "
      f"({frames} bytes of frames): ratio {time_ratio:.4f} (goal within 2 %): "
      f"{'met' if time_ratio <= 1.02 else 'NOT met'}")
FIGURES
