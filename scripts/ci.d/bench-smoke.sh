#!/usr/bin/env bash
# Runs the benchmark on a tiny case, once, so that it keeps working; its figures are not looked at. Then the
# record-walk benchmark for a moment. Uses the build/ that scripts/test.sh made.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVANE_BUILD_DIR:-build}
cmake --build "$build" -j "$(nproc)" --target tolvane_bench tolvane_bench_walk >/dev/null
folder=$(mktemp -d)
# The other cases go beside the first, each in FOLDER-NAME.
trap 'rm -rf "$folder" "$folder"-second "$folder"-vcdiff "$folder"-cd "$folder"-cue "$folder"-identify' EXIT
QT_QPA_PLATFORM=offscreen "$build/bin/tolvane_bench" --smoke --dir "$folder"
TMPDIR=$folder "$build/bin/tolvane_bench_walk" --benchmark_min_time=0.01 --records=5000 --image-mib=4
