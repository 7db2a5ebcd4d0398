#!/usr/bin/env bash
# Installs the test dependencies, builds everything and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/install-deps.sh" --tests
configure -DVEXALT_BUILD_TESTS=ON -DVEXALT_BUILD_BENCHMARKS=ON
cmake --build "$build_dir" -j "$jobs"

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
ctest --output-on-failure -j "$jobs" --timeout 900
