#!/usr/bin/env bash
# Builds the test suite with clang and a sanitizer, the framework's modules included, in a
# build folder of its own, and runs every test under it. Any sanitizer report fails the run.
#
# Usage: scripts/sanitize.sh asan|tsan [ctest arguments...]
#   asan   AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer, against JUCE 9,
#          the release users fetch (build-asan/)
#   tsan   ThreadSanitizer, against Debian's JUCE 7 (build-tsan/)
# Environment:
#   VEXALT_SANITIZE_BUILD_DIR   build folder (default: <repo>/build-asan or <repo>/build-tsan)
#   VEXALT_JOBS                 compile jobs and test jobs (default: 2)
#   VEXALT_SANITIZE_TARGETS     build only these targets (space-separated, e.g.
#                               "vexalt-clap-tests"); give ctest a -R that selects their
#                               tests, as the others' binaries are not built
#
# Only the tests and what they run are built (no benchmarks, no fuzzers); the allocation
# test is left out, as its counting allocator cannot stand in for the sanitizer's. The first build
# compiles the framework with the sanitizer; later builds take cached objects from ccache.
set -euo pipefail

mode="${1:-}"
case "$mode" in
    asan|tsan) shift ;;
    *) echo "usage: $0 asan|tsan [ctest arguments...]" >&2; exit 2 ;;
esac

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build="${VEXALT_SANITIZE_BUILD_DIR:-$repo/build-$mode}"
if [ "$mode" = asan ]; then use_juce 9 "$build"; else use_juce 7 "$build"; fi
jobs="${VEXALT_JOBS:-2}"

# clang, its sanitizer runtimes and the test dependencies, as root (idempotent).
"$repo/scripts/install-deps.sh" --tests --sanitize

# -O1 keeps the run times bearable and the reports' stacks readable.
flags="-O1 -g -fno-omit-frame-pointer"
if [ "$mode" = asan ]; then
    flags="$flags -fsanitize=address,undefined"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
    export_ubsan_options
    export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$repo/tests/sanitizers/lsan.supp:print_suppressions=0}"
else
    flags="$flags -fsanitize=thread"
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$repo/tests/sanitizers/tsan.supp}"
fi

# The sanitized plug-in takes the sanitizer's runtime from the program that loads it. The tests
# also load it into lilv's lv2info, which is not instrumented: that program is run through a
# wrapper that preloads the runtime (its own leaks are not the plug-in's, so leak checks are off).
# ThreadSanitizer's runtime cannot be preloaded into a program built without it (lv2info
# crashes), and lv2info reads the bundle's description without running the plug-in, so
# under tsan it runs as it is.
runtime="$(clang -print-file-name="libclang_rt.$mode-x86_64.so")"
preload="LD_PRELOAD=\"$runtime\""
[ "$mode" = tsan ] && preload=""
mkdir -p "$build"
cat >"$build/lv2info-with-runtime" <<WRAPPER
#!/bin/sh
ASAN_OPTIONS="\${ASAN_OPTIONS:-}:detect_leaks=0" $preload exec "$(command -v lv2info)" "\$@"
WRAPPER
chmod +x "$build/lv2info-with-runtime"

# The project's own sources build without warnings under clang as under GCC; the clang
# builds keep them that way.
start=$(date +%s)
configure_clang "$flags" \
    -DVEXALT_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
    -DVEXALT_LV2INFO="$build/lv2info-with-runtime" \
    -DVEXALT_BUILD_TESTS=ON -DVEXALT_BUILD_BENCHMARKS=OFF -DVEXALT_BUILD_FUZZER=OFF -DVEXALT_SANITIZER_BUILD=ON
targets=()
for t in ${VEXALT_SANITIZE_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j "$jobs" "${targets[@]}"
built=$(date +%s)

start_private_display

# A sanitizer report makes the test's process fail; the log is searched as well, for
# reports from children (the tools and hosts the tests start) whose exit code a test ignores.
log="$build/sanitize.log"
set +e
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 1800 -E "^vexalt-realtime-tests_NOT_BUILT$" "$@") 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
finished=$(date +%s)

echo "sanitize $mode: build $((built - start)) s, tests $((finished - built)) s"

if [ "$status" -ne 0 ] || sanitizer_report_in "$log"; then
    echo "sanitize $mode: FAILED (exit $status); log in $log" >&2
    exit 1
fi

echo "sanitize $mode: no report"
