#!/usr/bin/env bash
# Takes a picture of the window under a virtual X server with a plain window manager, so that the title bar
# shows too. Usage: scripts/screenshot.sh [OUTPUT.png]   (default docs/window.png; needs build/bin/tolvane,
# or set TOLVANE_BIN_DIR to another build's bin folder)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/window.png}
bin=${TOLVANE_BIN_DIR:-build/bin}
[[ -x $bin/tolvane ]] || { echo "no $bin/tolvane: build first (scripts/setup.sh)" >&2; exit 1; }
for tool in Xvfb openbox xwininfo import; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/setup.sh" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display number and writes it to the pipe.
Xvfb -displayfd 3 -screen 0 520x320x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

openbox >"$work/wm.log" 2>&1 &
pids+=($!)
# A window mapped before the window manager is ready gets no frame.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
"$bin/tolvane" >"$work/app.log" 2>&1 &
pids+=($!)

id=""
for _ in $(seq 100); do
    id=$( (xwininfo -name "Tolvane V0.1b" 2>/dev/null || true) | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
    [[ -n $id ]] && break
    sleep 0.1
done
[[ -n $id ]] || { echo "the window did not appear" >&2; cat "$work/app.log" >&2; exit 1; }
sleep 1  # let the window manager frame it and the window paint

# The window's place on the screen, widened by the frame the window manager drew around it.
info=$(xwininfo -id "$id")
field() { sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p" <<<"$info"; }
x=$(field "Absolute upper-left X") y=$(field "Absolute upper-left Y") w=$(field Width) h=$(field Height)
read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
crop="$((w + ${left:-0} + ${right:-0}))x$((h + ${top:-0} + ${bottom:-0}))+$((x - ${left:-0}))+$((y - ${top:-0}))"

mkdir -p "$(dirname "$out")"
import -display "$DISPLAY" -window root -crop "$crop" +repage "$out"
echo "wrote $out ($crop)"
