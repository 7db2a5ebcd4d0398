#!/usr/bin/env bash
# Builds the plain DSP classes and their tests (no JUCE) for 64-bit ARM Linux with
# Debian's cross compiler and runs the tests under qemu-user. Speed under emulation
# means nothing; correctness does (every vector maths kernel set the emulated processor
# runs, NEON and SVE, against the C library and the recorded bits; the filters and
# compressor against their own references).
#   scripts/test-cross.sh            installs what it needs (as root), builds, runs
# Build folder: build-aarch64 (VEXALT_CROSS_BUILD_DIR), jobs: VEXALT_JOBS (default 2).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$repo/scripts/install-deps.sh" --cross

cross_dir="${VEXALT_CROSS_BUILD_DIR:-$repo/build-aarch64}"
cmake -S "$repo/tests/dsp/standalone" -B "$cross_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/aarch64-linux-gnu.cmake"
cmake --build "$cross_dir" -j "${VEXALT_JOBS:-2}"

file "$cross_dir/tests/vexalt-dsp-tests" | grep -q "ARM aarch64" || { echo "not an ARM64 binary" >&2; exit 1; }
(cd "$cross_dir" && ctest --output-on-failure -j "${VEXALT_JOBS:-2}")
