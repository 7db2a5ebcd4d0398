#!/usr/bin/env bash
# Installs what Vexalt needs on Debian 12. Run it as yourself: when packages are missing it
# says which and installs them with sudo (as root it installs them directly); when nothing is
# missing it changes nothing and needs no sudo. Without sudo it prints the one command to
# run as root, and stops.
#   scripts/install-deps.sh          build dependencies
#   scripts/install-deps.sh --tests  build and test dependencies
#   scripts/install-deps.sh --package  build dependencies and the package test's tools
#                                    (scripts/test-package.sh)
#   scripts/install-deps.sh --fuzz   build dependencies and clang for the fuzzers
#   scripts/install-deps.sh --sanitize  build dependencies and clang for the sanitizer builds
#   scripts/install-deps.sh --cross  build dependencies, the ARM64 cross compiler and qemu-user
#                                    for the DSP tests (scripts/test-cross.sh); enables the
#                                    arm64 architecture (kept afterwards)
#   scripts/install-deps.sh --bench  build dependencies and the peer plug-ins the benchmark
#                                    runs against (benchmarks/peer-benchmark.sh)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Each package is here for what names it: the compiler and build tools; Debian's JUCE 7.0.5
# (its juceaide included) and the headers and libraries its modules build against (X11 and
# its extensions, ALSA, FreeType and fontconfig, and libpng, libjpeg and zlib, which Debian's
# JUCE takes from the system; libxi-dev for JUCE 9's XInput2); libsndfile for vexalt-render;
# CLI11 for the tools' command lines; Highway for the vector maths. No target links the framework's OpenGL module or its
# curl support (JUCE_USE_CURL=0), so neither GL, EGL nor curl is needed. JACK's headers
# for the Standalone's JACK support (the app opens libjack at run time).
build_packages=(
    cmake ninja-build g++ pkg-config ccache
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxcomposite-dev libxext-dev libxi-dev
    libpng-dev libjpeg-dev zlib1g-dev libsndfile1-dev libcli11-dev libhwy-dev
    libjack-jackd2-dev
)
# GoogleTest and Google Benchmark; the LV2 test host (lilv, the LV2 headers) and lilv's
# lv2info; a private X server and xdpyinfo for the editor tests and the validators; the font
# the editor's text is drawn with on Linux, which the look tests compare; a JACK server, its
# example clients and sox for the Standalone's JACK check (scripts/test-jack.sh).
test_packages=(
    libgtest-dev libbenchmark-dev
    lilv-utils liblilv-dev lv2-dev
    xvfb x11-utils fonts-dejavu-core
    jackd2 sox
)
# The package test: dpkg-buildflags (Debian's hardening flags), lintian, lv2ls, and
# dpkg-repack to keep a copy of a vexalt package installed before the test, which is put back
# afterwards.
package_packages=(
    dpkg-dev lintian lilv-utils dpkg-repack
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
        --package) packages+=("${package_packages[@]}") ;;
        --fuzz)  packages+=("${fuzz_packages[@]}") ;;
        --sanitize) packages+=("${sanitize_packages[@]}") ;;
        --cross) packages+=("${cross_packages[@]}"); cross=1 ;;
        --bench) packages+=("${bench_packages[@]}") ;;
        *) echo "usage: $0 [--tests] [--package] [--fuzz] [--sanitize] [--cross] [--bench]" >&2; exit 2 ;;
    esac
done

add_arm64=0
if ((cross)) && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    add_arm64=1
fi

# What is missing. A package of the arm64 architecture counts as missing until it is enabled.
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]} == 0 && add_arm64 == 0)); then
    echo "Dependencies present: ${#packages[@]} packages."
    exit 0
fi

install_line="apt-get install -y --no-install-recommends ${missing[*]}"
if ((add_arm64)); then
    install_line="dpkg --add-architecture arm64 && apt-get update && $install_line"
fi
if ! can_be_root; then
    echo "Missing packages and no sudo: run this as root, then run the script again:" >&2
    echo "  $install_line" >&2
    exit 1
fi

if ((add_arm64)); then
    say_as_root "Enabling the arm64 architecture for the ARM64 libraries (dpkg --add-architecture arm64; it stays enabled)"
    as_root dpkg --add-architecture arm64
fi
say_as_root "Installing ${#missing[@]} missing packages: ${missing[*]}"
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
echo "Dependencies present: ${#packages[@]} packages."
