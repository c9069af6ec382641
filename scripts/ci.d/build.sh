#!/usr/bin/env bash
# Builds everything into build/ (TOLVANE_BUILD_DIR), with compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
