#!/usr/bin/env bash
# Builds the saved-state fuzzer (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in a build folder of its own and runs it for a bounded time, starting from the state
# fixtures. Fails on a crash, a sanitizer report or a broken restore rule; the offending
# input is left in <build>/fuzz-artifacts/.
#
# Usage: scripts/fuzz-state.sh [seconds]          (default 120)
# Environment:
#   VEXALT_FUZZ_BUILD_DIR   build folder (default: <repo>/build-fuzz)
#   VEXALT_FUZZ_JOBS        compile jobs (default: 2)
#
# The first build compiles the JUCE modules with clang and the sanitizers: expect several
# minutes on two cores. Later runs only rebuild what changed.
set -euo pipefail

seconds="${1:-120}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [seconds]" >&2
    exit 2
fi

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# clang and its fuzzer and sanitizer runtimes, as root (idempotent).
"$repo/scripts/install-deps.sh" --fuzz
build="${VEXALT_FUZZ_BUILD_DIR:-$repo/build-fuzz}"
fixtures="$repo/tests/fixtures/state"
jobs="${VEXALT_FUZZ_JOBS:-2}"

export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$repo")}"
export CCACHE_NOHASHDIR=1

# The fuzzer exercises state handling, not the signal path: the scalar maths fallback is
# used (-U...), which also keeps the build independent of the vector library bindings.
# UndefinedBehaviorSanitizer stays recoverable so that its suppression file applies;
# halt_on_error below still stops the run at the first report that is not suppressed.
flags="-g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined"
flags="$flags -UVEXALT_HAVE_LIBMVEC"

cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DVEXALT_BUILD_FUZZER=ON -DVEXALT_BUILD_TESTS=OFF -DVEXALT_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target vexalt-state-fuzzer

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
log="$build/fuzz.log"
mkdir -p "$corpus" "$artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$repo/tests/fuzz/ubsan.supp}"

# New inputs go into the working corpus; the fixtures are read, never written.
set +e
"$build/tests/fuzz/vexalt-state-fuzzer" "$corpus" "$fixtures" \
    -dict="$repo/tests/fuzz/state.dict" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

if [ "$status" -ne 0 ] || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|state fuzzer:" "$log"; then
    echo "fuzz-state: FAILED (exit $status); inputs in $artifacts, log in $log" >&2
    exit 1
fi

echo "fuzz-state: no fault in ${seconds} s; working corpus in $corpus"
