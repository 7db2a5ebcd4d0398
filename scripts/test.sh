#!/usr/bin/env bash
# Installs the test dependencies, builds and runs every test: what CI runs. Run it as the
# user who owns the checkout: each step that changes the system says so first and uses sudo
# for that step alone (installing missing packages, enabling the arm64 architecture for
# --cross, installing and removing the test package for --package); as root (CI) nothing
# prompts.
#   bash scripts/test.sh           --juce7, --package, --juce9, --cross, --asan and --tsan, one
#                                  after the other; fails if any part fails
#   bash scripts/test.sh --juce7   build and test against Debian's JUCE 7.0.5 (build/), then the
#                                  Standalone on a private JACK server (scripts/test-jack.sh)
#                                  and the plug-in validators on its bundles
#   bash scripts/test.sh --package the Debian package, built with Debian's hardening flags
#                                  (build-package/): lintian, installed with apt-get, checked,
#                                  removed; a vexalt package installed before is put back
#                                  (scripts/test-package.sh)
#   bash scripts/test.sh --juce9   the same as --juce7 against JUCE 9.0.0 (build-juce9/)
#   bash scripts/test.sh --juce8   the same against JUCE 8.0.12 (build-juce8/; not part of all)
#   bash scripts/test.sh --cross   the DSP classes' tests built for ARM64 and run under qemu
#                                  (build-aarch64/; enables the arm64 architecture, kept)
#   bash scripts/test.sh --asan    the suite under AddressSanitizer and UBSan, against JUCE 9
#                                  (build-asan/)
#   bash scripts/test.sh --tsan    the suite under ThreadSanitizer, against JUCE 7 (build-tsan/)
set -euo pipefail

part="${1:-all}"
case "$part" in
    all|--juce7|--package|--juce8|--juce9|--cross|--asan|--tsan) ;;
    *) echo "usage: $0 [--juce7|--package|--juce9|--juce8|--cross|--asan|--tsan]" >&2; exit 2 ;;
esac

if [[ "$part" == all ]]; then
    self="${BASH_SOURCE[0]}"
    status=0
    gate_start=$SECONDS
    for p in --juce7 --package --juce9 --cross --asan --tsan; do
        start=$SECONDS
        if bash "$self" "$p"; then
            echo "test.sh $p: passed ($((SECONDS - start)) s)"
        else
            echo "test.sh $p: FAILED ($((SECONDS - start)) s)" >&2
            status=1
        fi
    done
    echo "test.sh: $((SECONDS - gate_start)) s in all"
    exit $status
fi

case "$part" in
    --package) exec bash "$(dirname "${BASH_SOURCE[0]}")/test-package.sh" ;;
    --cross) exec bash "$(dirname "${BASH_SOURCE[0]}")/test-cross.sh" ;;
    --asan|--tsan) exec bash "$(dirname "${BASH_SOURCE[0]}")/sanitize.sh" "${part#--}" ;;
esac

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
use_juce "${part#--juce}"

"$repo/scripts/install-deps.sh" --tests

start=$SECONDS
configure -DVEXALT_BUILD_TESTS=ON -DVEXALT_BUILD_BENCHMARKS=ON
cmake --build "$build_dir" -j "$jobs"
build_seconds=$((SECONDS - start))

start_private_display

start=$SECONDS
(cd "$build_dir" && ctest --output-on-failure -j "$jobs" --timeout 900)
echo "JUCE $juce_version: build ${build_seconds} s, tests $((SECONDS - start)) s ($build_dir)"

# The Standalone on a JACK server: it opens JACK by itself and passes audio.
bash "$repo/scripts/test-jack.sh" "$build_dir"

# Host conformance: pluginval and Steinberg's validator on the bundles just built.
bash "$repo/scripts/validate.sh" "$build_dir"
