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

# Editor tests and the Standalone check need a display: starts a private Xvfb, stopped when the
# calling script exits, unless one is set already.
start_private_display() {
    if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
        local display=":$((90 + RANDOM % 200))"
        Xvfb "$display" -screen 0 2400x1400x24 -nolisten tcp >/dev/null 2>&1 &
        xvfb_pid=$!
        trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
        export DISPLAY="$display"
        sleep 1
    fi
}
