#!/usr/bin/env bash
# Times Vexalt's LV2 bundle against a peer compressor (x42 darc, stereo) through the
# project's own lilv host, on the same signal, pinned to one core, interleaved.
#
#   benchmarks/peer-benchmark.sh [BUILD_DIR]      (default: build)
#
# Signal: 10 s of stereo noise at -12 dBFS plus a 60 Hz tone at -3 dBFS, 48 kHz.
# Vexalt runs at its default settings. At its defaults the detector of this signal stays
# below Vexalt's threshold, so a second run sets the threshold to -30 dB, where it compresses all the time. darc: threshold
# -10 dB, ratio 0.75, attack 0.01 s, release 0.1 s.
# Each configuration runs 3 times per block size (32, 64, 512), interleaved, and the
# fastest of the three is reported (ns per stereo frame) with its ratio to darc.
#
# Environment: VEXALT_BENCH_CPU (core to pin to, default the last one),
# VEXALT_BENCH_PASSES (passes over the signal per run, default 20),
# VEXALT_BENCH_REPEATS (default 3), VEXALT_BENCH_BLOCKS (default "32 64 512").
# This is a benchmark, not a test: nothing here passes or fails on time.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$repo/build}" && pwd)"

"$repo/scripts/install-deps.sh" --bench

host="$build/tests/hosts/vexalt-lv2host"
bundle="$build/Vexalt_artefacts/Release/LV2/Vexalt.lv2"
for f in "$host" "$bundle/manifest.ttl"; do
    [[ -e "$f" ]] || { echo "missing $f: build the targets vexalt-lv2host and Vexalt_LV2 first" >&2; exit 1; }
done

cpu="${VEXALT_BENCH_CPU:-$(($(nproc) - 1))}"
passes="${VEXALT_BENCH_PASSES:-20}"
repeats="${VEXALT_BENCH_REPEATS:-3}"
blocks="${VEXALT_BENCH_BLOCKS:-32 64 512}"

vexalt_uri="https://plugins.vexalt.audio/vexalt"
darc_uri="http://gareus.org/oss/lv2/darc#stereo"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
signal="$work/signal.wav"
sox -n -r 48000 -b 32 -e floating-point -c 2 "$work/noise.wav" synth 10 whitenoise vol 0.25
sox -n -r 48000 -b 32 -e floating-point -c 2 "$work/tone.wav" synth 10 sine 60 vol 0.7
sox -m "$work/noise.wav" "$work/tone.wav" "$signal"

export LV2_PATH="$(dirname "$bundle")${LV2_PATH:+:$LV2_PATH}:/usr/lib/lv2"

# Prints ns per frame for one run: NAME BLOCK
run_one() {
    local name="$1" block="$2"
    local -a cmd=(taskset -c "$cpu" "$host" --benchmark "$passes" --block "$block")
    case "$name" in
        vexalt)          cmd+=("$vexalt_uri") ;;
        vexalt-compressing) cmd+=(--set threshold=-30 "$vexalt_uri") ;;
        darc)            cmd+=(--control threshold=-10 --control Ratio=0.75 --control attack=0.01
                               --control release=0.1 "$darc_uri") ;;
    esac
    "${cmd[@]}" "$signal" "$work/out.wav" | awk '/ns per frame/ { print $1 }'
}

configs=(darc vexalt vexalt-compressing)
declare -A best

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; pinned to core $cpu"
echo "Signal: 10 s stereo at 48 kHz, $passes passes per run, best of $repeats interleaved runs"
for block in $blocks; do
    for ((r = 0; r < repeats; ++r)); do
        for name in "${configs[@]}"; do
            t="$(run_one "$name" "$block")"
            key="$name/$block"
            if [[ -z "${best[$key]:-}" ]] || awk -v a="$t" -v b="${best[$key]}" 'BEGIN { exit !(a < b) }'; then
                best[$key]="$t"
            fi
        done
    done
done

printf "\n%-6s %8s %8s %8s %12s %13s\n" block "darc" "vexalt" "-30 dB" "vexalt/darc" "-30 dB/darc"
for block in $blocks; do
    d="${best[darc/$block]}" v="${best[vexalt/$block]}" c="${best[vexalt-compressing/$block]}"
    awk -v b="$block" -v d="$d" -v v="$v" -v c="$c" \
        'BEGIN { printf "%-6s %8.2f %8.2f %8.2f %12.2f %13.2f\n", b, d, v, c, v / d, c / d }'
done
echo "(ns per stereo frame; ratios below 1 mean faster than the peer; -30 dB: Vexalt compressing)"
