#!/usr/bin/env bash
# The Standalone on a JACK server: starts a private JACK server (dummy driver, 48 kHz, 256
# frames, its own server name, no device reservation), starts the Standalone under a private
# X server with an empty settings folder, and checks that it opens JACK by itself (its ports
# appear and the choice is saved in its settings), that its output is silent with nothing on
# its input and carries a test tone connected to its input. Bounded in time; every process it
# starts is stopped when it exits.
#
#   scripts/test-jack.sh [BUILD_DIR]
#
# BUILD_DIR holds Vexalt_artefacts/Release/Standalone/Vexalt (default: build, or
# VEXALT_BUILD_DIR). Needs jackd2's server and example clients and sox
# (scripts/install-deps.sh --tests). Prints one line per check; exits non-zero if one failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
    -h|--help) sed -n '2,13s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
esac
build_dir="$(realpath -m "${1:-${VEXALT_BUILD_DIR:-$repo/build}}")"
app="$build_dir/Vexalt_artefacts/Release/Standalone/Vexalt"

fail_setup() { echo "test-jack: $*" >&2; exit 1; }
[[ -x "$app" ]] || fail_setup "no Standalone at $app (build the Vexalt_Standalone target first)"
for tool in jackd jack_lsp jack_connect jack_simple_client jack_rec sox; do
    command -v "$tool" >/dev/null || fail_setup "$tool is missing (scripts/install-deps.sh --tests installs it)"
done

start=$SECONDS
work="$(mktemp -d)"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
    sleep 0.5
    for pid in "${pids[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    stop_private_display
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# spawn LOG CMD...: CMD in a process group of its own (stopped whole by cleanup), under an
# overall time limit, output to LOG.
spawn() {
    local log="$1"; shift
    setsid timeout --kill-after=5 120 "$@" >"$log" 2>&1 </dev/null &
    pids+=($!)
}

# wait_for SECONDS CMD...: polls CMD every 0.2 s until it succeeds or the time is up.
wait_for() {
    local deadline=$((SECONDS + $1)); shift
    until "$@" >/dev/null 2>&1; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

failures=0
check() {  # check LABEL LOG CMD...
    local label="$1" log="$2"; shift 2
    if "$@"; then
        echo "test-jack: $label: passed"
    else
        echo "test-jack: $label: FAILED"
        [[ -s "$log" ]] && tail -n 20 "$log" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# A server of our own: a name no other server uses, no D-Bus device reservation, and no
# real-time scheduling (which a CI container may not grant). The name is the same on every
# run (one per user): JACK's shared registry holds eight server names and reclaims a dead
# server's entry only for a server of the same name, so a name per run would fill it with
# the entries of runs that were stopped, and then no server starts at all.
export JACK_DEFAULT_SERVER="vexalt-test-$(id -u)" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
# A server of the same name that an earlier run stopped may take a moment to be gone:
# another try follows.
jack_started=0
for attempt in 1 2 3; do
    spawn "$work/jackd.log" jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256
    if wait_for 5 jack_lsp; then jack_started=1; break; fi
    sleep 1
done
((jack_started)) || { cat "$work/jackd.log" >&2; fail_setup "the JACK server did not start"; }

# The Standalone as a user who never ran it: no saved audio setup. Its input is not muted
# (the Options dialog's "Mute audio input", on by default against feedback through speakers).
home="$work/home"
mkdir -p "$home/.config"
cat >"$home/.config/Vexalt.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF
# ALSA gets a default device that plays into nothing, as a desktop's sound card would be
# there: the Standalone must prefer JACK to it, not fall back to JACK for want of ALSA.
cat >"$home/.asoundrc" <<'EOF'
pcm.!default { type null }
EOF
start_private_display keep_trap || fail_setup "no X server for the Standalone"
keep_x_authority
spawn "$work/app.log" env HOME="$home" "$app"

vexalt_ports() { jack_lsp | grep -E "^Vexalt:(in|out)_[0-9]+$"; }
vexalt_has_ports() { vexalt_ports | grep -q ':in_' && vexalt_ports | grep -q ':out_'; }
check "the Standalone opens the JACK server by default and registers its ports" "$work/app.log" \
    wait_for 30 vexalt_has_ports
if ((failures)); then
    jack_lsp >"$work/ports.log" 2>&1 || true
    sed 's/^/    ports: /' "$work/ports.log"
    exit 1
fi
mapfile -t inputs < <(vexalt_ports | grep ':in_' | sort -V | head -n 2)
mapfile -t outputs < <(vexalt_ports | grep ':out_' | sort -V | head -n 2)

saved_jack() { grep -q 'deviceType=&quot;JACK&quot;\|deviceType="JACK"' "$home/.config/Vexalt.settings"; }
check "the choice of JACK is kept in ~/.config/Vexalt.settings" "$home/.config/Vexalt.settings" \
    wait_for 10 saved_jack

# record WAV SECONDS: the Standalone's outputs captured by jack_rec; peak_of WAV: the largest
# absolute sample value (0 to 1), empty when there is no recording.
record() { timeout 20 jack_rec -f "$1" -d "$2" -b 16 "${outputs[@]}" >"$1.log" 2>&1 </dev/null || true; }
peak_of() { [[ -s "$1" ]] && sox "$1" -n stat 2>&1 | sed -n 's/^Maximum amplitude: *//p' | head -n 1; }
at_most() { [[ -n "$1" ]] && awk -v peak="$1" -v limit="$2" 'BEGIN { exit !(peak + 0 <= limit + 0) }'; }
above() { [[ -n "$1" ]] && awk -v peak="$1" -v limit="$2" 'BEGIN { exit !(peak + 0 > limit + 0) }'; }

record "$work/quiet.wav" 1
quiet_peak="$(peak_of "$work/quiet.wav" || true)"
check "with nothing on its input its output is silent (peak ${quiet_peak:-none})" "$work/quiet.wav.log" \
    at_most "$quiet_peak" 0.001

# A sine from jackd2's example client into its inputs.
spawn "$work/tone.log" jack_simple_client
wait_for 10 bash -c 'jack_lsp | grep -qx "jack_simple_client:output2"' || fail_setup "jack_simple_client did not start"
{ jack_connect jack_simple_client:output1 "${inputs[0]}" && jack_connect jack_simple_client:output2 "${inputs[1]:-${inputs[0]}}"; } \
    >"$work/connect.log" 2>&1 || { cat "$work/connect.log" >&2; fail_setup "could not connect the tone to the Standalone's inputs"; }
record "$work/tone.wav" 2
tone_peak="$(peak_of "$work/tone.wav" || true)"
check "a tone on its input comes out of its outputs (peak ${tone_peak:-none})" "$work/tone.wav.log" \
    above "$tone_peak" 0.01

if ((failures)); then
    echo "test-jack: $failures checks failed ($((SECONDS - start)) s)"
    exit 1
fi
echo "test-jack: all passed ($((SECONDS - start)) s)"
