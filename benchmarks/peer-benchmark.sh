#!/usr/bin/env bash
# Times Vexalt's LV2 bundle against a peer compressor (x42 darc, stereo) through the
# project's own lilv host, like with like: the same signals, both plug-ins in the same
# state (neither compressing, or both), denormals flushed to zero on the processing
# thread as audio hosts do, pinned to one core, runs interleaved.
#
#   benchmarks/peer-benchmark.sh [BUILD_DIR]      (default: build)
#
# Signals: 10 s of stereo white and pink noise at 48 kHz, each at two levels 12 dB
# apart (peak-normalised by sox): white at -18 and -6 dBFS peak, pink at -12 and 0.
# At the lower level neither plug-in compresses (Vexalt not at all, darc by a few
# tenths of a dB in its soft knee); at the higher one both do all along. The script
# measures and prints each plug-in's average gain reduction per signal, so that claim
# is checked on every run rather than assumed.
# Vexalt runs at its defaults. darc: threshold -10 dB, ratio 0.75, attack 0.01 s,
# release 0.1 s.
# Each configuration runs VEXALT_BENCH_REPEATS times per block size (32, 64, 512),
# interleaved; the median is reported (ns per stereo frame, thread CPU time) with
# Vexalt's ratio to darc.
#
# Environment: VEXALT_BENCH_CPU (core to pin to, default the last one),
# VEXALT_BENCH_PASSES (passes over the signal per run, default 20),
# VEXALT_BENCH_REPEATS (default 5), VEXALT_BENCH_BLOCKS (default "32 64 512").
# Needs a display for the plug-in's framework (run it under xvfb-run -a).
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
repeats="${VEXALT_BENCH_REPEATS:-5}"
blocks="${VEXALT_BENCH_BLOCKS:-32 64 512}"

vexalt_uri="https://plugins.vexalt.audio/vexalt"
darc_uri="http://gareus.org/oss/lv2/darc#stereo"
darc_settings=(--control threshold=-10 --control Ratio=0.75 --control attack=0.01 --control release=0.1)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$(dirname "$bundle")${LV2_PATH:+:$LV2_PATH}:/usr/lib/lv2"

# name noise peak-dBFS
signals=("white-quiet white -18" "white-loud white -6" "pink-quiet pink -12" "pink-loud pink 0")
for s in "${signals[@]}"; do
    read -r name noise peak <<< "$s"
    sox -n -r 48000 -b 32 -e floating-point -c 2 "$work/$name.wav" synth 10 "${noise}noise" gain -n "$peak"
done

# The command line for one plug-in: PLUGIN [idle]; "idle" sets it so that it never compresses.
plugin_args() {
    case "$1" in
        vexalt) if [[ "${2:-}" == idle ]]; then echo "--set threshold=10 $vexalt_uri"; else echo "$vexalt_uri"; fi ;;
        darc)   if [[ "${2:-}" == idle ]]; then echo "--control Ratio=0 $darc_uri"; else echo "${darc_settings[*]} $darc_uri"; fi ;;
    esac
}

rms_db() { sox "$1" -n stats 2>&1 | awk '/RMS lev dB/ { print $4 }'; }

# Average gain reduction in dB of PLUGIN on SIGNAL: its output against its idle output.
gain_reduction() {
    local plugin="$1" signal="$2"
    # shellcheck disable=SC2046
    "$host" --block 512 $(plugin_args "$plugin") "$work/$signal.wav" "$work/on.wav" > /dev/null
    # shellcheck disable=SC2046
    "$host" --block 512 $(plugin_args "$plugin" idle) "$work/$signal.wav" "$work/off.wav" > /dev/null
    awk -v on="$(rms_db "$work/on.wav")" -v off="$(rms_db "$work/off.wav")" 'BEGIN { printf "%.2f", off - on }'
}

# ns per frame for one run: PLUGIN SIGNAL BLOCK
run_one() {
    # shellcheck disable=SC2046
    taskset -c "$cpu" "$host" --flush-denormals --benchmark "$passes" --block "$3" $(plugin_args "$1") \
        "$work/$2.wav" "$work/out.wav" | awk '/ns per frame/ { print $1 }'
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; pinned to core $cpu"
echo "Signals: 10 s stereo at 48 kHz; $passes passes per run; median of $repeats interleaved runs; FTZ/DAZ set"
echo
printf "%-12s %16s %16s\n" signal "Vexalt GR (dB)" "darc GR (dB)"
for s in "${signals[@]}"; do
    read -r name _ _ <<< "$s"
    printf "%-12s %16s %16s\n" "$name" "$(gain_reduction vexalt "$name")" "$(gain_reduction darc "$name")"
done

declare -A times
for block in $blocks; do
    for ((r = 0; r < repeats; ++r)); do
        for s in "${signals[@]}"; do
            read -r name _ _ <<< "$s"
            for plugin in darc vexalt; do
                times[$plugin/$name/$block]+="$(run_one "$plugin" "$name" "$block") "
            done
        done
    done
done

echo
printf "%-12s %6s %8s %8s %12s\n" signal block darc vexalt vexalt/darc
for s in "${signals[@]}"; do
    read -r name _ _ <<< "$s"
    for block in $blocks; do
        d="$(median <<< "${times[darc/$name/$block]}")" v="$(median <<< "${times[vexalt/$name/$block]}")"
        awk -v s="$name" -v b="$block" -v d="$d" -v v="$v" \
            'BEGIN { printf "%-12s %6s %8.2f %8.2f %12.2f\n", s, b, d, v, v / d }'
    done
done
echo "(ns per stereo frame; a ratio below 1 means faster than the peer)"
