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

start_private_display

cd "$build_dir"
start=$SECONDS
ctest --output-on-failure -j "$jobs" --timeout 900
echo "JUCE $juce_version: build ${build_seconds} s, tests $((SECONDS - start)) s ($build_dir)"
