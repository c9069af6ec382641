#!/usr/bin/env bash
# Builds the benchmark in Release mode into build-bench/ and runs it. Any option goes to tolvane_bench, e.g.
#   ./scripts/bench.sh --runs 7 --dir /tmp/tolvane-bench      (./scripts/bench.sh --help lists them)
# The first run writes the big case (about 1.3 GB) into the folder and the second (about 0.4 GB) beside it, in
# FOLDER-second; later runs reuse them. Under `taskset -c 0,1` every program it times is limited to those cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TOLVANE_BENCH_BUILD:-build-bench}
./scripts/setup.sh >/dev/null
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target tolvane_bench tolvane_bench_walk >/dev/null
exec "$build/bin/tolvane_bench" "$@"
