#!/usr/bin/env bash
# Builds the Debian package from a JUCE 7 build folder, checks it with lintian, installs it
# with apt-get and tests the installed copy, then removes it again.
#
#   scripts/test-package.sh [BUILD_DIR]
#
# BUILD_DIR is the CMake build folder (default: build, or VEXALT_BUILD_DIR); it is configured
# if it is not yet, and only the package's targets are built. The checks run against the
# installed files alone: LV2_PATH is /usr/lib/lv2, HOME is an empty temporary folder (no
# ~/.lv2 or ~/.vst3), and the validators (scripts/validate.sh) get the bundles' paths under
# /usr. While the package is installed, the build folder's own bundles are validated too:
# an installed copy must not stand in for them. Needs root (apt-get).
# Prints one line per step and check and exits non-zero if any failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
use_juce 7

case "${1:-}" in
    -h|--help) sed -n '2,12s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
esac
(($# <= 1)) || { echo "usage: $0 [BUILD_DIR]" >&2; exit 2; }
build="$(realpath -m "${1:-${VEXALT_BUILD_DIR:-$repo/build}}")"
jobs="${VEXALT_JOBS:-$(nproc)}"
package_dir="$build/package"
lv2_uri="https://plugins.vexalt.audio/vexalt"

fail_setup() { echo "test-package: $*" >&2; exit 1; }
((EUID == 0)) || fail_setup "installs the package with apt-get: run it as root"

export DEBIAN_FRONTEND=noninteractive
missing=()
command -v lintian >/dev/null || missing+=(lintian)
command -v lv2ls >/dev/null || missing+=(lilv-utils)
if ((${#missing[@]})); then
    apt-get install -y --no-install-recommends "${missing[@]}" </dev/null >/dev/null \
        || fail_setup "could not install ${missing[*]}"
fi

work="$(mktemp -d)"
installed_by_us=0
cleanup() {
    if ((installed_by_us)) && dpkg-query -W -f='${Status}' vexalt 2>/dev/null | grep -q 'ok installed'; then
        apt-get remove --purge -y vexalt </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

failures=0
total_start=$SECONDS
step_start=$SECONDS
pass() { echo "test-package: $1: passed ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }
fail() {
    echo "test-package: $1: FAILED ($((SECONDS - step_start)) s)"
    [[ -n "${2:-}" && -s "$2" ]] && tail -n 40 "$2" | sed 's/^/    /'
    failures=$((failures + 1))
    step_start=$SECONDS
}
fail_now() { fail "$@"; echo "test-package: stopped after $((SECONDS - total_start)) s"; exit 1; }

# A package from an earlier run would make apt-get skip the install.
if dpkg-query -W -f='${Status}' vexalt 2>/dev/null | grep -q 'ok installed'; then
    apt-get remove --purge -y vexalt </dev/null >/dev/null
fi
# What is named vexalt under /usr before the package comes (a `cmake --install` into
# /usr/local, say), so that only what the package leaves behind counts afterwards.
find /usr -iname '*vexalt*' 2>/dev/null | sort >"$work/usr-before"

# Build: only what the package holds.
log="$work/build.log"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DVEXALT_BUILD_TESTS=OFF -DVEXALT_BUILD_BENCHMARKS=OFF >"$log" 2>&1 || fail_now "configure $build" "$log"
fi
cmake --build "$build" -j "$jobs" --target Vexalt_VST3 Vexalt_LV2 Vexalt_Standalone vexalt-render \
    vexalt_install_files >>"$log" 2>&1 || fail_now "build" "$log"
pass "build"

log="$work/cpack.log"
rm -rf "$package_dir"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$package_dir" >"$log" 2>&1 || fail_now "cpack" "$log"
debs=("$package_dir"/vexalt_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail_now "cpack: expected one vexalt_*.deb in $package_dir" "$log"
deb="${debs[0]}"
pass "cpack $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

log="$work/lintian.log"
if lintian --fail-on error "$deb" >"$log" 2>&1; then
    pass "lintian ($(grep -c '^E: ' "$log" || true) errors, $(grep -c '^W: ' "$log" || true) warnings)"
else
    fail "lintian" "$log"
fi
grep -v 'running with root privileges' "$log" | sed 's/^/    /' || true

log="$work/install.log"
# apt-get reads the package as its own unprivileged user: hand it a readable copy.
cp "$deb" "$work/" && chmod 755 "$work" && chmod 644 "$work/$(basename "$deb")"
apt-get install -y "$work/$(basename "$deb")" </dev/null >"$log" 2>&1 || fail_now "apt-get install" "$log"
installed_by_us=1
dpkg-query -L vexalt | while read -r path; do [[ -d "$path" ]] || echo "$path"; done >"$work/files"
pass "apt-get install ($(wc -l <"$work/files") files)"

# The checks see only the installed copy.
test_home="$work/home"
mkdir -p "$test_home"
export HOME="$test_home" LV2_PATH=/usr/lib/lv2
unset XDG_CONFIG_HOME XDG_DATA_HOME

log="$work/ldd.log"
: >"$log"
while read -r path; do
    if [[ "$(head -c 4 "$path" | tr -d '\0')" == $'\x7fELF' ]]; then
        ldd "$path" 2>&1 | grep 'not found' | sed "s|^|$path: |" >>"$log" || true
    fi
done <"$work/files"
if [[ -s "$log" ]]; then fail "the installed binaries' libraries resolve" "$log"; else pass "the installed binaries' libraries resolve"; fi

log="$work/lv2ls.log"
if lv2ls >"$log" 2>&1 && grep -qxF "$lv2_uri" "$log"; then
    pass "lv2ls lists $lv2_uri from $LV2_PATH"
else
    fail "lv2ls lists $lv2_uri from $LV2_PATH" "$log"
fi

# pluginval and Steinberg's validator on the installed bundles, then on the build's own
# bundles while the installed copies are there to be wrongly picked up instead.
log="$work/validate-installed.log"
if bash "$repo/scripts/validate.sh" --bundles /usr/lib/lv2/Vexalt.lv2 /usr/lib/vst3/Vexalt.vst3 "$work/validate" \
    >"$log" 2>&1; then
    pass "validators on /usr/lib/lv2/Vexalt.lv2 and /usr/lib/vst3/Vexalt.vst3"
else
    fail "validators on /usr/lib/lv2/Vexalt.lv2 and /usr/lib/vst3/Vexalt.vst3" "$log"
fi
sed 's/^/    /' "$log"

log="$work/validate-build.log"
if bash "$repo/scripts/validate.sh" "$build" >"$log" 2>&1; then
    pass "validators on the build's bundles, with the package installed"
else
    fail "validators on the build's bundles, with the package installed" "$log"
fi

log="$work/render.log"
if [[ "$(command -v vexalt-render)" == /usr/bin/vexalt-render && "$(command -v vexalt)" == /usr/bin/vexalt ]] \
    && vexalt-render --help >"$log" 2>&1 && grep -q '^usage: vexalt-render' "$log"; then
    pass "vexalt and vexalt-render on the PATH in /usr/bin, vexalt-render --help"
else
    { echo "vexalt-render: $(command -v vexalt-render || echo none), vexalt: $(command -v vexalt || echo none)"; cat "$log"; } >"$log.2"
    fail "vexalt and vexalt-render on the PATH in /usr/bin, vexalt-render --help" "$log.2"
fi

# The demo: a WAV file (RIFF....WAVE) with samples after its 44-byte header.
mkdir -p "$work/render"
demo="$work/render/vexalt-demo.wav"
if (cd "$work/render" && vexalt-render) >"$log" 2>&1 </dev/null \
    && [[ "$(head -c 12 "$demo" 2>/dev/null | tail -c 4)" == WAVE ]] && (($(stat -c %s "$demo") > 44)); then
    pass "vexalt-render renders the demo ($(stat -c %s "$demo") bytes)"
else
    fail "vexalt-render renders the demo" "$log"
fi

log="$work/remove.log"
if apt-get remove --purge -y vexalt </dev/null >"$log" 2>&1; then
    installed_by_us=0
    pass "apt-get remove --purge"
else
    fail "apt-get remove --purge" "$log"
fi

log="$work/left.log"
while read -r path; do [[ -e "$path" || -L "$path" ]] && echo "$path"; done <"$work/files" >"$log"
find /usr -iname '*vexalt*' 2>/dev/null | sort | comm -13 "$work/usr-before" - >>"$log"
if [[ -s "$log" ]]; then fail "nothing left under /usr after the removal" "$log"; else pass "nothing left under /usr after the removal"; fi

if ((failures)); then
    echo "test-package: $failures checks failed ($((SECONDS - total_start)) s)"
    exit 1
fi
echo "test-package: all passed ($((SECONDS - total_start)) s)"
