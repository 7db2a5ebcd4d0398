#!/usr/bin/env bash
# Installs the test dependencies, builds everything and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/install-deps.sh" --tests
configure -DVEXALT_BUILD_TESTS=ON -DVEXALT_BUILD_BENCHMARKS=ON
cmake --build "$build_dir" -j "$jobs"

start_private_display

cd "$build_dir"
ctest --output-on-failure -j "$jobs" --timeout 900
