#!/usr/bin/env bash
# Times the CLAP beside the VST3, each through a host of its format, the whole per-block
# path (host, format wrapper, processor): the CLAP in the project's CLAP host
# (vexalt-claphost --benchmark), the VST3 in the framework's VST3 host
# (vexalt-vst3-benchmark). Both play the same file, 10 s of stereo white noise at 48 kHz
# (-12 dBFS peak, made by sox), at the plug-in's defaults, pinned to one core, runs
# interleaved; the median of the runs is reported in ns per stereo frame of thread CPU
# time. The CLAP host also times the same passes without the plug-in (its own copying
# in and out of the plug-in's buffers, the key port's silence among them), which is
# subtracted for the CLAP's own cost; the VST3 host's copying (a memcpy per channel) is
# left in its figure.
#
#   benchmarks/clap-benchmark.sh [BUILD_DIR]      (default: build)
#
# Needs the targets vexalt-claphost, Vexalt_CLAP and vexalt-vst3-benchmark built.
# Environment: VEXALT_BENCH_CPU (core to pin to, default the last one),
# VEXALT_BENCH_PASSES (passes over the file per run, default 20),
# VEXALT_BENCH_REPEATS (default 5), VEXALT_BENCH_BLOCKS (default "32 512").
# This is a benchmark, not a test: nothing here passes or fails on time.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
build="$(cd "${1:-$repo/build}" && pwd)"

claphost="$build/tests/hosts/vexalt-claphost"
clap="$build/Vexalt_artefacts/Release/CLAP/Vexalt.clap"
vst3host="$build/benchmarks/vexalt-vst3-benchmark_artefacts/Release/vexalt-vst3-benchmark"
vst3="$build/Vexalt_artefacts/Release/VST3/Vexalt.vst3"
for f in "$claphost" "$clap" "$vst3host" "$vst3"; do
    [[ -e "$f" ]] || { echo "missing $f: build vexalt-claphost, Vexalt_CLAP and vexalt-vst3-benchmark first" >&2; exit 1; }
done
command -v sox >/dev/null || { echo "sox is needed for the signal (apt-get install sox)" >&2; exit 1; }

cpu="${VEXALT_BENCH_CPU:-$(($(nproc) - 1))}"
passes="${VEXALT_BENCH_PASSES:-20}"
repeats="${VEXALT_BENCH_REPEATS:-5}"
blocks="${VEXALT_BENCH_BLOCKS:-32 512}"

work="$(mktemp -d)"
trap 'rm -rf "$work"; stop_private_display' EXIT
start_private_display keep_trap # the VST3 host starts the framework's GUI side
sox -n -r 48000 -b 32 -e floating-point -c 2 "$work/noise.wav" synth 10 whitenoise gain -n -12

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times
for block in $blocks; do
    for ((r = 0; r < repeats; ++r)); do
        times[vst3/$block]+="$(taskset -c "$cpu" "$vst3host" "$vst3" --block "$block" --passes "$passes" --signal "$work/noise.wav" \
                               | awk '/ns per frame/ { print $1 }') "
        line="$(taskset -c "$cpu" "$claphost" --benchmark "$passes" --block "$block" "$clap" "$work/noise.wav" "$work/out.wav" \
                | grep '^benchmark')"
        times[clap/$block]+="$(awk -F'\t' '{ split($2, a, " "); print a[1] }' <<< "$line") "
        times[host/$block]+="$(awk -F'\t' '{ split($3, a, " "); print a[3] }' <<< "$line") "
    done
done

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores; pinned to core $cpu"
echo "Signal: 10 s stereo white noise at 48 kHz; defaults; $passes passes per run; median of $repeats interleaved runs"
echo
printf "%6s %8s %8s %12s %10s %10s\n" block VST3 CLAP "CLAP host" "CLAP net" "net/VST3"
for block in $blocks; do
    v="$(median <<< "${times[vst3/$block]}")" c="$(median <<< "${times[clap/$block]}")" h="$(median <<< "${times[host/$block]}")"
    awk -v b="$block" -v v="$v" -v c="$c" -v h="$h" \
        'BEGIN { printf "%6s %8.2f %8.2f %12.2f %10.2f %10.2f\n", b, v, c, h, c - h, (c - h) / v }'
done
echo "(ns per stereo frame, thread CPU time; \"CLAP host\": the CLAP host's passes without the plug-in)"
