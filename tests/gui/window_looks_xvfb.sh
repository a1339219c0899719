#!/usr/bin/env bash
# The program's windows as the X server and a window manager see them: tarvex_upgrader --demo on
# a virtual X server, once under openbox at normal scale and once without a window manager at
# double scale (QT_SCALE_FACTOR=2 on a 2560 x 1600 screen, a 4K laptop's kind). Checked:
# - the battery warning, a box left without a title, has an empty WM_NAME and _NET_WM_NAME (Qt
#   would put the program's name there);
# - the main window's client area is the picture's 650 x 450 (1300 x 900 at double scale), and
#   under openbox it may be minimised;
# - in development mode Ctrl+D shows the log window wholly on the screen, and after a demo
#   upgrade the completion dialog is stacked above it.
# Exit status 77 (skipped) without Xvfb, xdotool, xprop or xwininfo; openbox is used when there.
# Usage: window_looks_xvfb.sh TARVEX_UPGRADER
set -uo pipefail
app=$1
for tool in Xvfb xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
xvfb_pid= app_pid= wm_pid=
stop() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    app_pid= wm_pid= xvfb_pid=
}
trap 'stop; rm -rf "$work"' EXIT
fail() {
    echo "FAILED ($pass): $*"
    [ -n "${SCREENSHOTS:-}" ] && import -window root "$SCREENSHOTS/window-looks-$pass-failed.png"
    sed 's/^/  program: /' "$work/app.out" 2>/dev/null | tail -20
    exit 1
}
wait_for() {  # TENTHS COMMAND...: polls the command
    local tenths=$1
    shift
    for ((i = 0; i < tenths; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
has_visible() { [ -n "$(visible "$1")" ]; }
# The client window's size and its place on the root window: "W H X Y".
geometry() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print w, h, x, y}'
}
# The visible top-level windows of the program, from the bottom of the stack to the top.
stacking() {
    if [ -n "$wm_pid" ]; then
        xprop -root _NET_CLIENT_LIST_STACKING | grep -o '0x[0-9a-f]*' | while read -r w; do
            printf '%d\n' "$w"
        done
    else
        # xwininfo lists the root's children from the top of the stack down.
        xwininfo -root -children | awk '/^     0x/ {print $1}' | tac | while read -r w; do
            printf '%d\n' "$w"
        done
    fi
}

run_pass() {  # NAME WM(yes|no) SCALE SCREEN
    pass=$1
    local wm=$2 scale=$3 screen=$4
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
    xvfb_pid=$!
    wait_for 100 test -s "$work/display" || { echo "skipped: Xvfb did not start"; exit 77; }
    export DISPLAY=":$(head -n1 "$work/display")"
    if [ "$wm" = yes ]; then
        openbox --sm-disable >"$work/wm.out" 2>&1 &
        wm_pid=$!
        wait_for 50 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
            fail "openbox did not start"
    fi
    rm -rf "$work/home" "$work/runtime"
    mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/runtime" \
        QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=xcb "$app" --demo >"$work/app.out" 2>&1 &
    app_pid=$!

    wait_for 200 has_visible '^Quorvel Tarvex Upgrader' || fail "no main window"
    local main
    main=$(visible '^Quorvel Tarvex Upgrader')
    # The battery warning: the program's other visible window, without any title.
    local box=""
    for ((i = 0; i < 100; i++)); do
        [ -n "$box" ] && break
        for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
            [ "$w" != "$main" ] && box=$w
        done
        [ -n "$box" ] || sleep 0.1
    done
    [ -n "$box" ] || fail "no battery warning"
    xprop -id "$box" WM_NAME _NET_WM_NAME >"$work/box.props"
    # xprop shows an empty text as nothing or as "", by its type.
    grep -Eq '^WM_NAME\([A-Z0-9_]*\) = (""|)$' "$work/box.props" &&
        grep -Eq '^_NET_WM_NAME\([A-Z0-9_]*\) = (""|)$' "$work/box.props" ||
        fail "the battery warning is titled: $(tr '\n' ' ' <"$work/box.props")"

    read -r width height _ _ < <(geometry "$main")
    [ "$width" -eq $((650 * scale)) ] && [ "$height" -eq $((450 * scale)) ] ||
        fail "main window's client area is ${width} x ${height}"
    if [ "$wm" = yes ]; then
        xprop -id "$main" _NET_WM_ALLOWED_ACTIONS | grep -q _NET_WM_ACTION_MINIMIZE ||
            fail "the main window cannot be minimised: $(xprop -id "$main" _NET_WM_ALLOWED_ACTIONS)"
    fi

    xdotool windowactivate --sync "$box" 2>/dev/null || true
    xdotool key --window "$box" Return
    wait_for 50 bash -c "! xdotool search --onlyvisible --pid $app_pid | grep -qx $box" ||
        fail "the battery warning stayed"

    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
    sleep 0.5
    xdotool key --delay 80 ctrl+k ctrl+w ctrl+m ctrl+y
    wait_for 50 has_visible '^DEVELPEMENT mode enable' || fail "development mode did not switch on"
    xdotool key ctrl+d
    wait_for 50 has_visible '^Dialog$' || fail "Ctrl+D showed no log window"
    local log
    log=$(visible '^Dialog$')
    sleep 0.5
    local lw lh lx ly sw sh
    read -r lw lh lx ly < <(geometry "$log")
    read -r sw sh < <(xwininfo -root | awk '/^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print w, h}')
    [ "$lx" -ge 0 ] && [ "$ly" -ge 0 ] && [ $((lx + lw)) -le "$sw" ] && [ $((ly + lh)) -le "$sh" ] ||
        fail "the log window ($lw x $lh at $lx, $ly) is not wholly on the $sw x $sh screen"

    # A whole demo upgrade; the completion dialog must come above the log window.
    xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
    local mx my
    read -r _ _ mx my < <(geometry "$main")
    xdotool mousemove $((mx + 588 * scale)) $((my + 377 * scale)) click 1
    # Development mode shows the package's versions in an untitled box first: OK to it.
    local versions=""
    for ((i = 0; i < 200; i++)); do
        for w in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
            [ "$w" = "$main" ] || [ "$w" = "$log" ] || versions=$w
        done
        [ -n "$versions" ] && break
        sleep 0.1
    done
    [ -n "$versions" ] || fail "no version box"
    xprop -id "$versions" _NET_WM_NAME | grep -Eq '= (""|)$' ||
        fail "the version box is titled: $(xprop -id "$versions" _NET_WM_NAME)"
    sleep 0.3
    # A click on its OK, at the bottom right.
    local bw bh bx by
    read -r bw bh bx by < <(geometry "$versions")
    xdotool mousemove $((bx + bw - 52 * scale)) $((by + bh - 23 * scale)) click 1
    wait_for 50 bash -c "! xdotool search --onlyvisible --pid $app_pid | grep -qx $versions" ||
        fail "the version box stayed"
    wait_for 1200 has_visible '^  $' || fail "no completion dialog"
    local view
    view=$(visible '^  $')
    sleep 0.5
    stacking >"$work/stack"
    local view_at log_at
    view_at=$(grep -nx "$view" "$work/stack" | cut -d: -f1)
    log_at=$(grep -nx "$log" "$work/stack" | cut -d: -f1)
    [ -n "$view_at" ] && [ -n "$log_at" ] || fail "the stack lacks the dialog or the log"
    [ "$view_at" -gt "$log_at" ] || fail "the completion dialog is under the log window"
    [ -n "${SCREENSHOTS:-}" ] && command -v import >/dev/null &&
        import -window root "$SCREENSHOTS/window-looks-$pass.png"
    echo "$pass: box untitled, main ${width}x${height}, log ${lw}x${lh} at ${lx},${ly}, dialog above log"
    stop
}

if command -v openbox >/dev/null; then
    run_pass openbox-scale1 yes 1 1280x1024
else
    echo "openbox is not installed: its pass is left out"
fi
run_pass bare-scale2 no 2 2560x1600
