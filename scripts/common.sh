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
