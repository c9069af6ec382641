#!/usr/bin/env bash
# Runs the whole CTest suite (engine, commands, command line, window on the offscreen platform, corpus replay,
# install checks) in the build that build.sh made.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVANE_BUILD_DIR:-build}
QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
