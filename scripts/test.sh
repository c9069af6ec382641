#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite and the extra CI stages.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j "$(nproc)"
# Further stages (sanitizers, fuzzing, benchmark smoke run) drop a script each in scripts/ci.d/.
for stage in scripts/ci.d/*.sh; do
    [[ -e $stage ]] || continue
    echo "=== stage: $stage"
    bash "$stage"
done
