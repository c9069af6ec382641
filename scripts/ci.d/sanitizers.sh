#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs the
# whole test suite there (the contract sweeps for one format on each image kind), the window tests included (on the
# offscreen platform). Any report fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-asan
started=$SECONDS

# -O1 with line tables only: half the build time of a full debug-info build, and reports still name the lines.
# The benchmark measures speed and counts heap calls with its own allocator shim; it has no place here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=-O1 -g1" \
    -DTOLVANE_SANITIZE=address,undefined -DTOLVANE_WITH_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The contract sweeps run the same few writing paths once per row, and the plain suite runs every row; here one
# format on each image kind is enough to reach every path under the sanitizers, at a fifth of the sweeps' time.
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 -E 'ContractSweep'
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 \
    -R 'ContractSweep.*/(PpfBin|IpsChd|UpsCue|BpsEcm|VcdiffBin)'
echo "sanitizers: build and tests took $((SECONDS - started)) s"
