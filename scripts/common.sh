# Shared settings and functions for the build scripts. Sourcing only defines them: the
# caller runs use_juce (which may unpack sources) and the others when it needs them.
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${VEXALT_JOBS:-$(nproc)}"

# The scripts run as the user who owns the checkout; the few steps that change the system
# (installing packages, enabling an architecture, installing the test package) run as root
# through as_root, which uses sudo for that one command when the script is not root. The
# caller says in one line what it is about to do first (say_as_root). As root (CI) nothing
# changes and nothing prompts.
as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        sudo "$@"
    fi
}

# say_as_root WHAT: prints what the next step does and, when it goes through sudo, that too.
say_as_root() {
    if ((EUID == 0)); then
        echo "$1"
    else
        echo "$1 (as root, with sudo)"
    fi
}

# can_be_root: whether as_root can run anything (root already, or sudo is installed).
can_be_root() {
    ((EUID == 0)) || command -v sudo >/dev/null
}

# X clients find their authority in ~/.Xauthority unless XAUTHORITY says otherwise: a tool run
# with another HOME (an empty one for the validators) keeps the caller's display under a
# desktop session or ssh -X.
keep_x_authority() {
    if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-}/.Xauthority" ]]; then
        export XAUTHORITY="$HOME/.Xauthority"
    fi
    return 0
}

# The JUCE releases the scripts build against. 7 is Debian's juce-modules-source (found by
# CMake, the default on Debian); 9 and 8 are the release archives in shared/juce beside the
# checkout, unpacked into their build folder. Each has its own build folder.
juce_release_9="9.0.0"
juce_release_8="8.0.12"

# use_juce 7|8|9 [BUILD_DIR]: sets juce_version, build_dir (BUILD_DIR, else VEXALT_BUILD_DIR,
# else the version's own folder) and juce_args (what configure hands CMake), unpacking the
# release archive into the build folder on first use. Also shares ccache's objects between
# clones and build folders. Returns non-zero, with a message, when it cannot.
use_juce() {
    juce_version="$1"
    local given_dir="${2:-${VEXALT_BUILD_DIR:-}}"
    juce_args=()

    # ccache keys on paths relative to the checkout, so clones and build folders share
    # cached objects (the framework's modules are compiled once per JUCE version and flags).
    export CCACHE_BASEDIR="$repo"
    export CCACHE_NOHASHDIR=1

    case "$juce_version" in
        7)
            build_dir="${given_dir:-$repo/build}"
            return 0
            ;;
        8|9)
            build_dir="${given_dir:-$repo/build-juce$juce_version}"
            local release_var="juce_release_$juce_version" archive_var="VEXALT_JUCE${juce_version}_ARCHIVE"
            local release="${!release_var}"
            local archive="${!archive_var:-$repo/../shared/juce/juce-$release.tar.xz}"
            local tree="$build_dir/juce-src/JUCE-$release"
            if [[ ! -f "$tree/CMakeLists.txt" ]]; then
                if [[ ! -f "$archive" ]]; then
                    echo "JUCE $release sources not found: $archive (set $archive_var)" >&2
                    return 1
                fi
                mkdir -p "$build_dir/juce-src"
                tar -xJf "$archive" -C "$build_dir/juce-src"
            fi
            juce_args=(-DVEXALT_JUCE_DIR="$tree")
            ;;
        *)
            echo "the JUCE version must be 7, 8 or 9, not '$juce_version'" >&2
            return 1
            ;;
    esac
}

configure() {
    cmake -S "$repo" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${juce_args[@]}" "$@"
}

# configure_clang FLAGS [CMAKE_ARGS...]: configure (above) with clang, FLAGS on every C and C++
# compile, quietly: the fuzz and sanitizer builds. Later arguments override earlier ones, so
# CMAKE_ARGS may choose another build type.
configure_clang() {
    local flags="$1"
    shift
    configure -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" "$@" >/dev/null
}

# UndefinedBehaviorSanitizer's options for the clang builds: it stays recoverable so that its
# suppression file applies, and halt_on_error still stops at the first report not suppressed.
export_ubsan_options() {
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions=$repo/tests/fuzz/ubsan.supp}"
}

# sanitizer_report_in LOG [PATTERN]: whether LOG holds a report from a sanitizer (or a line
# matching the extended regular expression PATTERN, the caller's own kind of failure).
sanitizer_report_in() {
    grep -qE "ERROR: (AddressSanitizer|LeakSanitizer)|WARNING: ThreadSanitizer|runtime error:${2:+|$2}" "$1"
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

# Folders where plug-in hosts look for LV2 and VST3 bundles by themselves, whatever they are
# asked to load: the framework's LV2 host always reads these before the bundle it is given,
# and lilv ignores a second bundle with a URI it has already seen.
system_plugin_folders=(/usr/lib/lv2 /usr/local/lib/lv2 /usr/lib64/lv2 /usr/local/lib64/lv2
                       /usr/lib/vst3 /usr/local/lib/vst3)

# isolate_bundles LV2_FOLDER [VST3_FOLDER]: sets `isolated`, a command prefix under which the
# only LV2 and VST3 bundles a program can find are the ones under test: LV2_PATH names
# LV2_FOLDER alone, HOME is a new empty folder (`isolated_home`, made with mktemp -d: the
# caller removes it; no ~/.lv2 or ~/.vst3 there; DISPLAY and XAUTHORITY are kept), and in a
# private mount namespace the system plug-in folders other than the given ones are covered
# by empty ones. Where no mount namespace can be had (not root and no user namespaces), a
# Vexalt bundle in a system folder would be found instead of the one under test: that is an
# error.
isolated_home=""
isolate_bundles() {
    local lv2_folder
    lv2_folder="$(realpath "$1")"
    local kept=("$lv2_folder")
    [[ -n "${2:-}" ]] && kept+=("$(realpath "$2")")
    keep_x_authority
    isolated_home="$(mktemp -d)"
    isolated=(env HOME="$isolated_home" LV2_PATH="$lv2_folder")

    local cover="" f k
    for f in "${system_plugin_folders[@]}"; do
        [[ -d "$f" ]] || continue
        for k in "${kept[@]}"; do [[ "$(realpath "$f")" == "$k" ]] && continue 2; done
        cover+=" $f"
    done
    [[ -n "$cover" ]] || return 0

    local namespace=()
    if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
        namespace=(unshare --mount --propagation private)
    elif unshare --user --map-root-user --mount true 2>/dev/null; then
        namespace=(unshare --user --map-root-user --mount --propagation private)
    else
        local stale
        # shellcheck disable=SC2086
        stale="$(find $cover -maxdepth 1 -iname 'vexalt*' 2>/dev/null | head -n 1)"
        if [[ -n "$stale" ]]; then
            echo "another Vexalt bundle is installed at $stale, and without a mount namespace it cannot be hidden" >&2
            return 1
        fi
        return 0
    fi

    # shellcheck disable=SC2016
    isolated+=("${namespace[@]}" sh -c 'for f in $0; do mount -t tmpfs -o size=1m,mode=0755 hidden "$f" || exit 125; done; exec "$@"' "$cover")
}

# format_targets BUILD_DIR: the plug-in targets the configured build folder has: VST3, LV2 and
# the Standalone, and the CLAP unless it was configured out (-DVEXALT_BUILD_CLAP=OFF).
format_targets() {
    local targets=(Vexalt_VST3 Vexalt_LV2 Vexalt_Standalone)
    grep -q '^VEXALT_BUILD_CLAP:BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null && targets+=(Vexalt_CLAP)
    echo "${targets[@]}"
}
