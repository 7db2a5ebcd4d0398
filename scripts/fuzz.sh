#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in a
# build folder of its own and runs each for a bounded time, starting from the stored fixtures.
# Fails on a crash, a hang, a sanitizer report or a broken rule of the target; the offending
# input is left in <build>/fuzz-artifacts/<target>/.
#
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]     (default 120 s, every target)
# Targets:
#   state           the plug-in's state block (setStateInformation)
#   render-state    vexalt-render's --state file
#   render-audio    vexalt-render's input files (WAV, RF64, AIFF, FLAC, Ogg and MP3 through libsndfile)
#   render-options  vexalt-render's command line
# Environment:
#   VEXALT_FUZZ_BUILD_DIR   build folder (default: <repo>/build-fuzz)
#   VEXALT_FUZZ_JUCE        the JUCE release built against: 9 (default) or 7
#   VEXALT_FUZZ_JOBS        compile jobs (default: 2)
#   VEXALT_FUZZ_PARALLEL    targets fuzzed at the same time, one core each (default: 1)
#
# New inputs go into <build>/fuzz-corpus/<target>/; the fixtures are read, never written.
# To keep an input as a fixture, copy it into the target's fixture folder (below) with a name
# that says what it is; the regular tests replay every fixture.
#
# The first build compiles the framework with clang and the sanitizers: expect several minutes
# on two cores. Later runs only rebuild what changed.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
all_targets=(state render-state render-audio render-options)

seconds="${1:-120}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds-per-target] [${all_targets[*]}]" >&2
    exit 2
fi
shift || true

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=("${all_targets[@]}")
fi

fixtures="$repo/tests/fixtures"
fuzz_src="$repo/tests/fuzz"

# binary, seed folder, dictionary and largest input of each target
describe() {
    case "$1" in
        state)          echo "vexalt-state-fuzzer $fixtures/state $fuzz_src/state.dict 16384" ;;
        render-state)   echo "vexalt-render-state-fuzzer $fixtures/state $fuzz_src/state.dict 16384" ;;
        render-audio)   echo "vexalt-render-audio-fuzzer $fixtures/render/audio $fuzz_src/audio.dict 16384" ;;
        render-options) echo "vexalt-render-options-fuzzer $fixtures/render/options $fuzz_src/options.dict 2048" ;;
        *) return 1 ;;
    esac
}

binaries=()
for t in "${targets[@]}"; do
    if ! description=$(describe "$t"); then
        echo "unknown target '$t': expected one of ${all_targets[*]}" >&2
        exit 2
    fi
    read -r binary _ <<<"$description"
    binaries+=("$binary")
done

# clang and its fuzzer and sanitizer runtimes, as root (idempotent).
"$repo/scripts/install-deps.sh" --fuzz
build="${VEXALT_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
jobs="${VEXALT_FUZZ_JOBS:-2}"
parallel="${VEXALT_FUZZ_PARALLEL:-1}"
use_juce "${VEXALT_FUZZ_JUCE:-9}" "$build"

flags="-g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"

configure_clang "$flags" -DVEXALT_BUILD_FUZZER=ON -DVEXALT_BUILD_TESTS=OFF -DVEXALT_BUILD_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target "${binaries[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export_ubsan_options

run_target() {
    local target="$1" binary seeds dict max_len
    read -r binary seeds dict max_len <<<"$(describe "$target")"
    local corpus="$build/fuzz-corpus/$target" artifacts="$build/fuzz-artifacts/$target"
    local log="$build/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"

    local status=0
    "$build/tests/fuzz/$binary" "$corpus" "$seeds" \
        -dict="$dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
        -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 || status=$?

    local runs
    runs=$(grep -oE "stat::number_of_executed_units: [0-9]+" "$log" | grep -oE "[0-9]+$" | tail -1 || true)

    if [ "$status" -ne 0 ] || sanitizer_report_in "$log" "ERROR: libFuzzer|(state|render [a-z]+) fuzzer: "; then
        echo "fuzz $target: FAILED (exit $status) after ${runs:-?} inputs; inputs in $artifacts, log in $log"
        return 1
    fi

    echo "fuzz $target: no fault in $seconds s, ${runs:-?} inputs run, corpus $(find "$corpus" -type f | wc -l) files"
}

# At most $parallel targets at once; each result line is printed when its target ends.
failed=0
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_target "$t" &
    running=$((running + 1))
done

while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done

if [ "$failed" -ne 0 ]; then
    echo "fuzz: FAILED" >&2
    exit 1
fi

echo "fuzz: no fault in ${targets[*]}"
