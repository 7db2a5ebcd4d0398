#!/usr/bin/env bash
# Installs the test dependencies, builds everything and runs every test.
#   bash scripts/test.sh            against Debian's JUCE 7 (build/)
#   bash scripts/test.sh --juce8    against JUCE 8.0.12 (build-juce8/)
set -euo pipefail

for arg in "$@"; do
    case "$arg" in
        --juce8) export VEXALT_JUCE=8 ;;
        --juce7) export VEXALT_JUCE=7 ;;
        *) echo "usage: $0 [--juce7|--juce8]" >&2; exit 2 ;;
    esac
done

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/install-deps.sh" --tests

start=$SECONDS
configure -DVEXALT_BUILD_TESTS=ON -DVEXALT_BUILD_BENCHMARKS=ON
cmake --build "$build_dir" -j "$jobs"
build_seconds=$((SECONDS - start))

# Editor tests and the Standalone check need a display; use a private Xvfb when none is set.
if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
    display=":$((90 + RANDOM % 100))"
    Xvfb "$display" -screen 0 2400x1400x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    export DISPLAY="$display"
    sleep 1
fi

cd "$build_dir"
start=$SECONDS
ctest --output-on-failure -j "$jobs" --timeout 900
echo "JUCE $juce_version: build ${build_seconds} s, tests $((SECONDS - start)) s ($build_dir)"
