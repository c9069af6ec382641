#!/usr/bin/env bash
# Sets everything up and starts the program. Without a display (or before the window program is built) it runs
# a demonstration reversal on the sample files in samples/ instead.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
bash scripts/ci.d/build.sh

if [[ -x build/bin/tolvane && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) ]]; then
    exec build/bin/tolvane "$@"
fi

if [[ -x build/bin/tolvane ]]; then
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset), so the window cannot open."
fi
out=$(mktemp -d)
echo "Demonstration: reversing samples/sample.ppf against samples/sample.bin"
build/bin/tolvane-cli reverse samples/sample.ppf samples/sample.bin "$out/sample-rev.ppf" --debug
echo "Wrote $out/sample-rev.ppf ($(stat -c %s "$out/sample-rev.ppf") bytes) and $out/sample-rev-debug.txt:"
cat "$out/sample-rev-debug.txt"
