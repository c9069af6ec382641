#!/usr/bin/env bash
# Sets everything up, then runs every CI stage in order, each named in the output:
#   build        everything, compiler warnings as errors
#   unit-tests   the CTest suite
#   format       clang-format, check only
#   tidy         clang-tidy on src/
#   sanitizers   the suite again under AddressSanitizer and UndefinedBehaviorSanitizer
#   fuzz         the reversal fuzzer for a minute
#   bench-smoke  the benchmark on a tiny case
#   deb          the Debian package: built, linted, installed, run, purged
# Name stages to run only those, e.g. ./scripts/test.sh format tidy (build first for unit-tests and tidy).
set -euo pipefail
cd "$(dirname "$0")/.."
stages=(build unit-tests format tidy sanitizers fuzz bench-smoke deb)
if (($#)); then
    stages=("$@")
fi
for stage in "${stages[@]}"; do
    [[ -f scripts/ci.d/$stage.sh ]] || { echo "no stage \"$stage\" (scripts/ci.d/)" >&2; exit 2; }
done
./scripts/setup.sh
# setup.sh installs the outside programs the tests hold Tolvane to (xdelta3, chdman, zip, ...): a test that needs one
# and cannot find it fails rather than skips, so that a run that could not hold Tolvane to them does not pass
# (TOLVANE_REQUIRE_TOOLS=0 lets them skip).
export TOLVANE_REQUIRE_TOOLS=${TOLVANE_REQUIRE_TOOLS:-1}
for stage in "${stages[@]}"; do
    echo "=== stage: $stage"
    started=$SECONDS
    bash "scripts/ci.d/$stage.sh"
    echo "=== stage $stage passed in $((SECONDS - started)) s"
done
