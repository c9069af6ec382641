#!/usr/bin/env bash
# Takes a picture of the window under a virtual X server with a plain window manager, so that the title bar
# shows too. With --boxes it then works the window with the mouse and keyboard and takes a picture of every
# kind of message box it shows, into FOLDER.
# Usage: scripts/screenshot.sh [OUTPUT.png] [--boxes FOLDER]   (default docs/window.png; needs build/bin/tolvane,
# or set TOLVANE_BIN_DIR to another build's bin folder)
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/window.png
boxes=""
while (($#)); do
    case $1 in
        --boxes) boxes=${2:?--boxes needs a folder}; shift 2 ;;
        *) out=$1; shift ;;
    esac
done
bin=$(realpath "${TOLVANE_BIN_DIR:-build/bin}")
[[ -x $bin/tolvane ]] || { echo "no $bin/tolvane: build first (scripts/ci.d/build.sh)" >&2; exit 1; }
tools=(Xvfb openbox xwininfo xprop import)
[[ -n $boxes ]] && tools+=(xdotool)
for tool in "${tools[@]}"; do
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
Xvfb -displayfd 3 -screen 0 800x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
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

# Apply PPF finds this stand-in applier first; it is only there once --boxes puts it there.
mkdir -p "$work/bin"
PATH="$work/bin:$PATH" "$bin/tolvane" >"$work/app.log" 2>&1 &
pids+=($!)

# The id of the window whose title is exactly $1, once it is there.
window() {
    local id=""
    for _ in $(seq 100); do
        id=$( (xwininfo -name "$1" 2>/dev/null || true) | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
        [[ -n $id ]] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window \"$1\" appeared" >&2
    cat "$work/app.log" >&2
    return 1
}

# A picture of window $1, widened by the frame the window manager drew around it.
shoot() {
    sleep 1  # let the window manager frame it and the window paint
    local info x y w h left right top bottom crop
    info=$(xwininfo -id "$1")
    field() { sed -n "s/^ *$1: *\(-\?[0-9]*\).*/\1/p" <<<"$info"; }
    x=$(field "Absolute upper-left X") y=$(field "Absolute upper-left Y") w=$(field Width) h=$(field Height)
    read -r left right top bottom < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
    crop="$((w + ${left:-0} + ${right:-0}))x$((h + ${top:-0} + ${bottom:-0}))+$((x - ${left:-0}))+$((y - ${top:-0}))"
    mkdir -p "$(dirname "$2")"
    import -display "$DISPLAY" -window root -crop "$crop" +repage "$2"
    echo "wrote $2 ($crop)"
}

form=$(window "Tolvane V0.1b")
shoot "$form" "$out"
[[ -n $boxes ]] || exit 0

# Clicks at a point of the window's client area (pixels at 96 dpi, as the layout gives them).
# The window manager hands the focus back once a box has gone; typing before then would go nowhere.
click() {
    xdotool windowactivate --sync "$form" 2>/dev/null || true
    xdotool mousemove --window "$form" "$1" "$2" click 1
    sleep 0.2
}
# Replaces the text of the path box whose top edge is at $1 in window terms.
fill() {
    click 150 "$(($1 + 8))"
    xdotool key ctrl+a BackSpace
    xdotool type --delay 2 "$2"
}
# Waits for the message box, takes its picture and dismisses it with Enter, as a person would. (Qt keeps an
# unmapped window of the same title about, hence only the visible one.)
box() {
    local id=""
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n1 || true)
        [[ -n $id ]] && break
        sleep 0.1
    done
    [[ -n $id ]] || { echo "no message box for $1" >&2; cat "$work/app.log" >&2; return 1; }
    shoot "$id" "$boxes/$1.png"
    xdotool key Return
    for _ in $(seq 50); do xwininfo -id "$id" 2>/dev/null | grep -q IsViewable || break; sleep 0.1; done
}

reverse=(20 100)  # the Reverse button, then Apply PPF
apply=(148 100)
click "${reverse[@]}"
box not-found                      # both boxes empty: "File    NOT Found"
fill 20 "$PWD/samples/sample.ppf"  # Text1, Text2, Text3
fill 44 "$PWD/samples/sample.bin"
fill 68 "$work/sample-rev.ppf"
click "${reverse[@]}"
box signature                      # "PPF20"
box reversed-ok
click "${apply[@]}"
box apply-line                     # the applier's command line
box apply-failed                   # no applier on the PATH
printf '#!/bin/sh\nexit 0\n' >"$work/bin/applyppf.exe"
chmod +x "$work/bin/applyppf.exe"
click "${apply[@]}"
box apply-line-again
box process-id
shoot "$form" "$boxes/window-after.png"
