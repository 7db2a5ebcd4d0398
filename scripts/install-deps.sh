#!/usr/bin/env bash
# Installs what Vexalt needs on Debian 12, as root. Idempotent: apt-get skips what is there.
#   scripts/install-deps.sh          build dependencies
#   scripts/install-deps.sh --tests  build and test dependencies
#   scripts/install-deps.sh --fuzz   build dependencies and clang for the fuzzers
#   scripts/install-deps.sh --sanitize  build dependencies and clang for the sanitizer builds
#   scripts/install-deps.sh --cross  build dependencies, the ARM64 cross compiler and qemu-user
#                                    for the DSP tests (scripts/test-cross.sh)
#   scripts/install-deps.sh --bench  build dependencies and the peer plug-ins the benchmark
#                                    runs against (benchmarks/peer-benchmark.sh)
set -euo pipefail

# Each package is here for what names it: the compiler and build tools; Debian's JUCE 7.0.5
# (its juceaide included) and the headers and libraries its modules build against (X11 and
# its extensions, ALSA, FreeType and fontconfig, and libpng, libjpeg and zlib, which Debian's
# JUCE takes from the system; libxi-dev for JUCE 9's XInput2); libsndfile for vexalt-render;
# CLI11 for the tools' command lines; Highway for the vector maths. No target links the framework's OpenGL module or its
# curl support (JUCE_USE_CURL=0), so neither GL, EGL nor curl is needed.
build_packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libxext-dev libxi-dev
    libpng-dev libjpeg-dev zlib1g-dev libsndfile1-dev libcli11-dev libhwy-dev
)
# GoogleTest and Google Benchmark; the LV2 test host (lilv, the LV2 headers) and lilv's
# lv2info; a private X server and xdpyinfo for the editor tests and the validators; the font
# the editor's text is drawn with on Linux, which the look tests compare.
test_packages=(
    libgtest-dev libbenchmark-dev
    lilv-utils liblilv-dev lv2-dev
    xvfb x11-utils fonts-dejavu-core
)
fuzz_packages=(
    clang libclang-rt-14-dev
)
sanitize_packages=(
    clang libclang-rt-14-dev
)
# Highway for ARM64 comes from Debian's arm64 archive (multiarch: the architecture is added
# below), beside the amd64 one.
cross_packages=(
    g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user-static libgtest-dev file libhwy-dev:arm64
)
bench_packages=(
    x42-plugins lilv-utils liblilv-dev lv2-dev libsndfile1-dev sox util-linux
)

packages=("${build_packages[@]}")
cross=0
for arg in "$@"; do
    case "$arg" in
        --tests) packages+=("${test_packages[@]}") ;;
        --fuzz)  packages+=("${fuzz_packages[@]}") ;;
        --sanitize) packages+=("${sanitize_packages[@]}") ;;
        --cross) packages+=("${cross_packages[@]}"); cross=1 ;;
        --bench) packages+=("${bench_packages[@]}") ;;
        *) echo "usage: $0 [--tests] [--fuzz] [--sanitize] [--cross] [--bench]" >&2; exit 2 ;;
    esac
done

if ((cross)) && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "The arm64 architecture is not enabled (run as root: dpkg --add-architecture arm64)" >&2
        exit 1
    fi
    dpkg --add-architecture arm64
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing packages (run as root to install): ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "Dependencies present: ${#packages[@]} packages."
