# Shared settings for the build scripts (sourced).
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${VEXALT_BUILD_DIR:-$repo/build}"
jobs="${VEXALT_JOBS:-$(nproc)}"

# ccache keys on paths relative to the checkout, so clones share cached objects.
export CCACHE_BASEDIR="$repo"
export CCACHE_NOHASHDIR=1

configure() {
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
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
