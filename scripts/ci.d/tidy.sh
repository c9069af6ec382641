#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over src/ with the compile commands of the build that build.sh made; any finding
# fails the stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TOLVANE_BUILD_DIR:-build}
[[ -f $build/compile_commands.json ]] || { echo "tidy: no $build/compile_commands.json; run build.sh first" >&2; exit 1; }
mapfile -t files < <(git ls-files 'src/*.cpp')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
    >"$log" 2>&1 || status=$?
if ((status != 0)); then
    grep -E -A3 'warning:|error:' "$log" >&2 || cat "$log" >&2
    exit 1
fi
echo "tidy: ${#files[@]} files, no findings"
