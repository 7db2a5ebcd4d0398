# Shared settings for the build scripts (sourced).
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VEXALT_JOBS:-$(nproc)}"

# The JUCE to build against: 7 is Debian's juce-modules-source (found by CMake, the default),
# 8 is the JUCE 8.0.12 release archive kept next to the checkout, unpacked into the build
# folder. Each has its own build folder.
juce_version="${VEXALT_JUCE:-7}"
juce_args=()

case "$juce_version" in
    7)
        build_dir="${VEXALT_BUILD_DIR:-$repo/build}"
        ;;
    8)
        build_dir="${VEXALT_BUILD_DIR:-$repo/build-juce8}"
        juce_archive="${VEXALT_JUCE8_ARCHIVE:-$repo/../shared/juce/juce-8.0.12.tar.xz}"
        juce_tree="$build_dir/juce-src/JUCE-8.0.12"
        if [[ ! -f "$juce_tree/CMakeLists.txt" ]]; then
            if [[ ! -f "$juce_archive" ]]; then
                echo "JUCE 8 sources not found: $juce_archive (set VEXALT_JUCE8_ARCHIVE)" >&2
                exit 1
            fi
            mkdir -p "$build_dir/juce-src"
            tar -xJf "$juce_archive" -C "$build_dir/juce-src"
        fi
        juce_args=(-DVEXALT_JUCE_DIR="$juce_tree")
        ;;
    *)
        echo "VEXALT_JUCE must be 7 or 8, not '$juce_version'" >&2
        exit 1
        ;;
esac

# ccache keys on paths relative to the checkout, so clones and both build folders share
# cached objects (the framework's modules are compiled once per JUCE version).
export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=1

configure() {
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${juce_args[@]}" "$@"
}

# Editor tests and the Standalone check need a display. Unless one is set already, starts
# a private Xvfb on a display number the server picks itself (so it never clashes with
# another server) and waits until it accepts clients; stopped when the calling script
# exits (or by stop_private_display from a script that keeps its own EXIT trap, given
# keep_trap). Without Xvfb nothing starts: the tests that need a display skip themselves.
private_xvfb_pid="" private_display_file=""
start_private_display() {
    [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null || return 0
    private_display_file="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 2400x1400x24 -nolisten tcp 3>"$private_display_file" >/dev/null 2>&1 &
    private_xvfb_pid=$!
    [[ "${1:-}" == keep_trap ]] || trap stop_private_display EXIT
    for _ in $(seq 300); do
        [[ -s "$private_display_file" ]] && break
        kill -0 "$private_xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    local number
    number="$(tr -dc 0-9 <"$private_display_file")"
    if [[ -z "$number" ]]; then
        echo "the private Xvfb did not start" >&2
        return 1
    fi
    export DISPLAY=":$number"
}

stop_private_display() {
    [[ -n "$private_xvfb_pid" ]] && { kill "$private_xvfb_pid" 2>/dev/null; wait "$private_xvfb_pid" 2>/dev/null || true; }
    [[ -n "$private_display_file" ]] && rm -f "$private_display_file"
    private_xvfb_pid="" private_display_file=""
    return 0
}
