#!/usr/bin/env bash
# Host conformance: Tracktion's pluginval at strictness 10, editor tests included, on the VST3 and the
# LV2 bundle, Steinberg's VST3 validator (extensive tests) on the VST3 bundle, and free-audio's
# clap-info on the CLAP file.
#
#   scripts/validate.sh [--seed N] [BUILD_DIR]
#   scripts/validate.sh [--seed N] --bundles LV2_BUNDLE VST3_BUNDLE LOG_DIR
#
# BUILD_DIR is the CMake build folder holding Vexalt_artefacts/Release (default: build, or
# VEXALT_BUILD_DIR); --bundles validates two bundles wherever they are (an installed copy). pluginval runs with a fixed random seed so that a run can be repeated; --seed picks
# another one (decimal or 0x hex). The validators are looked up in VEXALT_VALIDATOR_DIR, by default
# shared/tools beside the checkout. VEXALT_VALIDATE_TIMEOUT caps each tool run in seconds (default 900).
# Logs go to BUILD_DIR/validate/ (or LOG_DIR). Prints one line per tool run and exits non-zero if anything failed.
# Each tool sees only the bundle under test: copies in ~/.lv2, ~/.vst3 or the system's plug-in
# folders are hidden from it (isolate_bundles in common.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build_dir="${VEXALT_BUILD_DIR:-$repo/build}"

seed=1
bundles_given=()
usage() { echo "usage: $0 [--seed N] [BUILD_DIR | --bundles LV2_BUNDLE VST3_BUNDLE LOG_DIR]" >&2; exit 2; }
while (($#)); do
    case "$1" in
        --seed) (($# >= 2)) || usage; seed="$2"; shift 2 ;;
        --seed=*) seed="${1#--seed=}"; shift ;;
        --bundles) (($# >= 4)) || usage; bundles_given=("$2" "$3" "$4"); shift 4 ;;
        -h|--help) sed -n '2,16s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
        -*) usage ;;
        *) [[ -z "${build_dir_given:-}" ]] || usage; build_dir="$1" build_dir_given=1; shift ;;
    esac
done
[[ -n "${build_dir_given:-}" && ${#bundles_given[@]} -gt 0 ]] && usage
[[ "$seed" =~ ^([0-9]+|0[xX][0-9a-fA-F]+)$ ]] || { echo "validate: --seed takes a decimal or 0x hex number, not '$seed'" >&2; exit 2; }

fail_setup() { echo "validate: $*" >&2; exit 1; }

tools_dir="${VEXALT_VALIDATOR_DIR:-$repo/../shared/tools}"
pluginval="$tools_dir/pluginval"
vst3_validator="$tools_dir/vst3-validator"
for tool in "$pluginval" "$vst3_validator"; do
    [[ -x "$tool" ]] || fail_setup "missing validator: no executable $tool" \
        "(put pluginval and vst3-validator there or point VEXALT_VALIDATOR_DIR at them)"
done

time_limit="${VEXALT_VALIDATE_TIMEOUT:-900}"
[[ "$time_limit" =~ ^[1-9][0-9]*$ ]] || fail_setup "VEXALT_VALIDATE_TIMEOUT must be a number of seconds, not '$time_limit'"

if ((${#bundles_given[@]})); then
    lv2_bundle="${bundles_given[0]}" vst3_bundle="${bundles_given[1]}" log_dir="${bundles_given[2]}"
else
    artefacts="$build_dir/Vexalt_artefacts/Release"
    vst3_bundle="$artefacts/VST3/Vexalt.vst3"
    lv2_bundle="$artefacts/LV2/Vexalt.lv2"
    log_dir="$build_dir/validate"
fi
for bundle in "$vst3_bundle" "$lv2_bundle"; do
    [[ -d "$bundle" ]] || fail_setup "no plug-in bundle at $bundle (build the Vexalt_VST3 and Vexalt_LV2 targets first)"
done

mkdir -p "$log_dir"

# Whatever happens (failure, Ctrl-C, a CI runner's SIGTERM), take down the tool run in progress and the
# private X server.
tool_group=""
cleanup() {
    [[ -n "$tool_group" ]] && kill -KILL -- "-$tool_group" 2>/dev/null
    stop_private_display
    [[ -n "$isolated_home" ]] && rm -rf "$isolated_home"
    return 0
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# pluginval's editor tests need a display (without one it crashes in its first editor test). Without a
# DISPLAY, start a private Xvfb on a display number it picks itself and wait until it accepts clients.
if [[ -z "${DISPLAY:-}" ]]; then
    command -v Xvfb >/dev/null || fail_setup "no DISPLAY and no Xvfb for the editor tests (scripts/install-deps.sh --tests installs it)"
    start_private_display keep_trap || fail_setup "the private Xvfb did not start"
elif command -v xdpyinfo >/dev/null && ! timeout 20 xdpyinfo >/dev/null 2>&1; then
    fail_setup "DISPLAY=$DISPLAY does not answer; unset it to use a private Xvfb"
fi

# The bundles under test and nothing else: HOME is a new empty folder.
isolate_bundles "$(dirname "$lv2_bundle")" "$(dirname "$vst3_bundle")" \
    || fail_setup "cannot hide other copies of the plug-in"

# pluginval also takes its options from environment variables (SKIP_GUI_TESTS=1 and the like); clear
# them so the run is the one written here whatever the calling environment holds.
pluginval_env=("${isolated[@]}" env)
for option in STRICTNESS_LEVEL RANDOM_SEED TIMEOUT_MS VERBOSE SKIP_GUI_TESTS DISABLED_TESTS REPEAT RANDOMISE \
              SAMPLE_RATES BLOCK_SIZES DATA_FILE OUTPUT_DIR OUTPUT_FILENAME VST3VALIDATOR VALIDATE_IN_PROCESS; do
    pluginval_env+=(-u "$option")
done

failures=0

# run_logged LOG CMD...: runs CMD under the time limit with its output in LOG; sets status and seconds.
# timeout leads a process group of its own and signals all of it when the time is up; whatever is left
# of that group once it returns (a helper process that ignores SIGTERM) is killed as well.
run_logged() {
    local log="$1"; shift
    local start=$SECONDS
    status=0
    timeout --kill-after=10 "$time_limit" "$@" >"$log" 2>&1 </dev/null &
    tool_group=$!
    wait "$tool_group" || status=$?
    kill -KILL -- "-$tool_group" 2>/dev/null || true
    tool_group=""
    seconds=$((SECONDS - start))
}

report_failure() {
    local line="$1" log="$2"
    echo "validate: $line, log: $log"
    grep -E '^!!!' "$log" | head -n 20 | sed 's/^/    /' || true
    echo "    --- last lines of the log ---"
    tail -n 40 "$log" | sed 's/^/    /'
    failures=$((failures + 1))
}

outcome() {  # the verdict for a run that did not finish by itself
    if ((status == 124 || (status == 137 && seconds >= time_limit))); then echo "TIMED OUT after $time_limit s"
    else echo "FAILED (exit $status, $seconds s)"; fi
}

run_pluginval() {
    local format="$1" bundle="$2"
    local log="$log_dir/pluginval-$format-seed$seed.log"
    local label="pluginval $format seed $seed"
    run_logged "$log" "${pluginval_env[@]}" "$pluginval" --strictness-level 10 --random-seed "$seed" \
        --timeout-ms 120000 --validate "$bundle"
    if ((status != 0)); then
        report_failure "$label: $(outcome)" "$log"
    elif ! grep -qx 'SUCCESS' "$log"; then
        report_failure "$label: FAILED (exit 0 without SUCCESS, $seconds s)" "$log"
    elif ! grep -q '^Completed tests in pluginval / Open editor whilst processing' "$log"; then
        report_failure "$label: FAILED (the editor tests did not run, $seconds s)" "$log"
    else
        echo "validate: $label: passed ($seconds s)"
    fi
}

run_vst3_validator() {
    local log="$log_dir/vst3-validator.log"
    run_logged "$log" "${isolated[@]}" "$vst3_validator" -e "$vst3_bundle"
    local result passed failed
    result="$(grep -E '^Result: [0-9]+ tests passed, [0-9]+ tests failed' "$log" | tail -n 1 || true)"
    if ((status != 0)); then
        report_failure "vst3-validator: $(outcome)${result:+ ($result)}" "$log"
        return
    elif [[ -z "$result" ]]; then
        report_failure "vst3-validator: FAILED (no result line, $seconds s)" "$log"
        return
    fi
    read -r passed failed < <(sed -E 's/^Result: ([0-9]+) tests passed, ([0-9]+) tests failed.*/\1 \2/' <<<"$result")
    if ((failed != 0 || passed == 0)); then
        report_failure "vst3-validator: $passed passed, $failed failed ($seconds s)" "$log"
    else
        echo "validate: vst3-validator: $passed passed, $failed failed ($seconds s)"
    fi
}

# CLAP: free-audio's clap-info loads the CLAP file as a host does and prints its descriptor,
# parameters and ports as JSON; it must list every parameter (Threshold and Quality among
# them), the main input and the key input, and one output. The build's file, or with
# --bundles the one VEXALT_CLAP_FILE names (none named: not checked).
clap_info="$tools_dir/clap-info"
if ((${#bundles_given[@]})); then clap_file="${VEXALT_CLAP_FILE:-}"; else clap_file="$artefacts/CLAP/Vexalt.clap"; fi
run_clap_info() {
    local log="$log_dir/clap-info.json" missing=()
    [[ -x "$clap_info" ]] || { report_failure "clap-info: FAILED (no executable $clap_info)" /dev/null; return; }
    [[ -f "$clap_file" ]] || { report_failure "clap-info: FAILED (no CLAP file at $clap_file; build the Vexalt_CLAP target)" /dev/null; return; }
    run_logged "$log" "${isolated[@]}" "$clap_info" "$clap_file"
    if ((status != 0)); then
        report_failure "clap-info: $(outcome)" "$log"
        return
    fi
    local params
    params="$(sed -nE 's/^ *"param-count" : ([0-9]+),?$/\1/p' "$log" | head -n 1)"
    ((${params:-0} >= 12)) || missing+=("12 or more parameters (${params:-none})")
    for line in '"name" : "Threshold"' '"name" : "Quality"' '"input-port-count" : 2' '"output-port-count" : 1' \
                '"name" : "Input"' '"name" : "Sidechain"' '"name" : "Output"'; do
        grep -qF "$line" "$log" || missing+=("$line")
    done
    if ((${#missing[@]})); then
        report_failure "clap-info: FAILED (missing: ${missing[*]})" "$log"
    else
        echo "validate: clap-info: $params parameters, 2 input ports (main, key), 1 output ($seconds s)"
    fi
}

total_start=$SECONDS
runs=3
run_pluginval VST3 "$vst3_bundle"
run_pluginval LV2 "$lv2_bundle"
run_vst3_validator
if [[ -n "$clap_file" ]]; then
    run_clap_info
    runs=4
fi

if ((failures)); then
    echo "validate: $failures of $runs runs failed ($((SECONDS - total_start)) s)"
    exit 1
fi
echo "validate: all passed ($((SECONDS - total_start)) s)"
