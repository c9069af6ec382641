#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) into build-fuzz/ and runs
# them for about a minute in all (TOLVANE_FUZZ_SECONDS) on every core, each starting from its seed corpus and its
# kept crashers: the PPF reversal for a third of the time; the undo file of an in-place apply, the IPS, UPS, BPS and
# VCDIFF readers, the CHD and ECM readers and the DAT readers share the rest. Any finding fails the stage; the input
# is left in build-fuzz/findings/ and belongs in the fuzzer's regressions folder once understood.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-fuzz
seconds=${TOLVANE_FUZZ_SECONDS:-60}
started=$SECONDS

CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVANE_WITH_FUZZ=ON \
    -DTOLVANE_WITH_GUI=OFF -DTOLVANE_WITH_TESTS=OFF -DTOLVANE_WITH_BENCH=OFF -DTOLVANE_SANITIZE=address,undefined \
    >/dev/null
cmake --build "$build" --target tolvane_fuzz_reverse tolvane_fuzz_undo_file tolvane_fuzz_ips tolvane_fuzz_ups \
    tolvane_fuzz_bps tolvane_fuzz_vcdiff tolvane_fuzz_chd tolvane_fuzz_ecm tolvane_fuzz_dat
built=$SECONDS

# New inputs go to a scratch corpus; the repository's folders are only read. The runs' working files go to a
# memory file system where there is one, under one folder removed at the end whatever happens to the runs.
rm -rf "$build/fuzz-corpus" "$build/undo-fuzz-corpus" "$build/findings"
mkdir -p "$build/fuzz-corpus" "$build/undo-fuzz-corpus" "$build/findings"
for format in ips ups bps vcdiff chd ecm dat; do
    rm -rf "$build/$format-fuzz-corpus"
    mkdir -p "$build/$format-fuzz-corpus"
done
work=$(mktemp -d "$( [[ -d /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tolvane-fuzz-work-XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
part=$((seconds / 12 > 0 ? seconds / 12 : 1))
TOLVANE_FUZZ_DIR=$work "$build/bin/tolvane_fuzz_reverse" "$build/fuzz-corpus" tests/fuzz/corpus tests/fuzz/regressions \
    -fork="$(nproc)" -max_total_time="$((seconds - 8 * part > 0 ? seconds - 8 * part : 1))" -max_len=8192 \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/findings/" >"$build/fuzz.log" 2>&1 || status=$?
TOLVANE_FUZZ_DIR=$work "$build/bin/tolvane_fuzz_undo_file" "$build/undo-fuzz-corpus" tests/fuzz/undo-corpus \
    tests/fuzz/undo-regressions -fork="$(nproc)" -max_total_time="$part" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/findings/undo-" >"$build/undo-fuzz.log" 2>&1 || status=$?
for format in ips ups bps; do
    regressions=()
    [[ -d tests/fuzz/$format-regressions ]] && regressions=("tests/fuzz/$format-regressions")
    TOLVANE_FUZZ_DIR=$work "$build/bin/tolvane_fuzz_$format" "$build/$format-fuzz-corpus" "tests/fuzz/corpus-$format" \
        "${regressions[@]}" -fork="$(nproc)" -max_total_time="$part" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$build/findings/$format-" >"$build/$format-fuzz.log" 2>&1 || status=$?
done
TOLVANE_FUZZ_DIR=$work "$build/bin/tolvane_fuzz_vcdiff" "$build/vcdiff-fuzz-corpus" tests/fuzz/vcdiff-corpus \
    tests/fuzz/vcdiff-regressions -fork="$(nproc)" -max_total_time="$part" -max_len=8192 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$build/findings/vcdiff-" >"$build/vcdiff-fuzz.log" 2>&1 || status=$?
"$build/bin/tolvane_fuzz_chd" "$build/chd-fuzz-corpus" tests/fuzz/chd-corpus tests/fuzz/chd-regressions \
    -fork="$(nproc)" -max_total_time="$part" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/chd-" >"$build/chd-fuzz.log" 2>&1 || status=$?
"$build/bin/tolvane_fuzz_ecm" "$build/ecm-fuzz-corpus" tests/fuzz/ecm-corpus \
    -fork="$(nproc)" -max_total_time="$part" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/ecm-" >"$build/ecm-fuzz.log" 2>&1 || status=$?
"$build/bin/tolvane_fuzz_dat" "$build/dat-fuzz-corpus" tests/fuzz/dat-corpus \
    -fork="$(nproc)" -max_total_time="$part" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/findings/dat-" >"$build/dat-fuzz.log" 2>&1 || status=$?

logs=("$build/fuzz.log" "$build/undo-fuzz.log" "$build/ips-fuzz.log" "$build/ups-fuzz.log" "$build/bps-fuzz.log"
    "$build/vcdiff-fuzz.log" "$build/chd-fuzz.log" "$build/ecm-fuzz.log" "$build/dat-fuzz.log")
for log in "${logs[@]}"; do
    grep -E '^#[0-9]+' "$log" | tail -n 1 || true
done
findings=$(find "$build/findings" -type f | wc -l)
echo "fuzz: built in $((built - started)) s, fuzzed for $((SECONDS - built)) s, exit $status, $findings finding(s)"
if ((status != 0 || findings > 0)); then
    tail -n 60 "${logs[@]}"
    ls -l "$build/findings"
    exit 1
fi

