#!/usr/bin/env bash
# Builds the Debian package with Debian's hardening flags, checks it with lintian, installs
# it with apt-get and tests the installed copy, then removes it again.
#
#   scripts/test-package.sh [BUILD_DIR]
#
# BUILD_DIR is the package's CMake build folder (default: build-package, or
# VEXALT_PACKAGE_BUILD_DIR), configured with the flags dpkg-buildflags gives for
# hardening=+all; only the package's targets are built there, and the .deb is left in
# BUILD_DIR/package. The checks run against the installed files alone: LV2_PATH is
# /usr/lib/lv2, HOME is an empty temporary folder (no ~/.lv2 or ~/.vst3), and the validators
# (scripts/validate.sh) get the bundles' paths under /usr. While the package is installed,
# the build folder's own bundles are validated too: an installed copy must not stand in for
# them. Installing and removing the package needs root: as another user those steps (and
# nothing else) run with sudo. A vexalt package installed before the test is kept
# (dpkg-repack) and installed again afterwards. Prints what it will change before it does,
# one line per step and check, and exits non-zero if any failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

case "${1:-}" in
    -h|--help) sed -n '2,19s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"; exit 0 ;;
esac
(($# <= 1)) || { echo "usage: $0 [BUILD_DIR]" >&2; exit 2; }
build="$(realpath -m "${1:-${VEXALT_PACKAGE_BUILD_DIR:-$repo/build-package}}")"
use_juce 7 "$build"
lv2_uri="https://plugins.vexalt.audio/vexalt"

fail_setup() { echo "test-package: $*" >&2; exit 1; }
can_be_root || fail_setup "installs the package with apt-get: run it as root, or install sudo"

"$repo/scripts/install-deps.sh" --tests --package || fail_setup "could not install the package test's tools"

work="$(mktemp -d)"
installed_by_us=0
previous_deb=""
cleanup() {
    if ((installed_by_us)) && dpkg-query -W -f='${Status}' vexalt 2>/dev/null | grep -q 'ok installed'; then
        as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y vexalt </dev/null >/dev/null 2>&1 || true
    fi
    if [[ -n "$previous_deb" ]]; then
        if as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --allow-downgrades "$previous_deb" \
            </dev/null >"$work/reinstall.log" 2>&1; then
            echo "test-package: the vexalt package installed before the test is installed again ($(dpkg-query -W -f='${Version}' vexalt))"
        else
            echo "test-package: could not install the earlier vexalt package again; its copy is $build/previous/$(basename "$previous_deb")" >&2
            mkdir -p "$build/previous" && cp "$previous_deb" "$build/previous/" || true
        fi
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

# A vexalt package installed already would make apt-get skip the install: keep a copy of it
# (rebuilt from the installed files) to put back afterwards, then remove it.
previous_version="$(dpkg-query -W -f='${Status} ${Version}' vexalt 2>/dev/null | sed -n 's/^install ok installed //p' || true)"
if [[ -n "$previous_version" ]]; then
    say_as_root "test-package: vexalt $previous_version is installed: keeping a copy (dpkg-repack), removing it for the test, installing it again afterwards"
    mkdir -p "$work/previous" && chmod 755 "$work" "$work/previous"
    (cd "$work/previous" && as_root dpkg-repack vexalt >"$work/repack.log" 2>&1) \
        || { cat "$work/repack.log" >&2; fail_setup "could not keep a copy of the installed vexalt package"; }
    as_root chmod 644 "$work/previous"/vexalt_*.deb
    previous_deb="$(ls "$work/previous"/vexalt_*.deb)"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y vexalt </dev/null >/dev/null
fi
# What is named vexalt under /usr before the package comes (a `cmake --install` into
# /usr/local, say), so that only what the package leaves behind counts afterwards.
{ find /usr -iname '*vexalt*' 2>/dev/null || true; } | sort >"$work/usr-before"

# Build: only what the package holds, with Debian's hardening flags (fortified functions,
# stack protector, read-only relocations, immediate binding; PIE is GCC's default on
# Debian). CMake reads no CPPFLAGS, so they go with the compile flags; -g is left out (the
# package strips its binaries), and the build type's -O3 follows dpkg-buildflags' -O2.
log="$work/build.log"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
debian_flags() { (cd "$repo" && dpkg-buildflags --get "$1") | sed -E 's/(^| )-g( |$)/ /'; }
cppflags="$(debian_flags CPPFLAGS)"
ldflags="$(debian_flags LDFLAGS)"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DVEXALT_BUILD_TESTS=OFF -DVEXALT_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$(debian_flags CFLAGS) $cppflags" -DCMAKE_CXX_FLAGS="$(debian_flags CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
    >"$log" 2>&1 || fail_now "configure $build" "$log"
# shellcheck disable=SC2046
cmake --build "$build" -j "$jobs" --target $(format_targets "$build") vexalt-render \
    vexalt_install_files >>"$log" 2>&1 || fail_now "build" "$log"
pass "build ($build)"

log="$work/cpack.log"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$log" 2>&1 || fail_now "cpack" "$log"
debs=("$work/package"/vexalt_*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail_now "cpack: expected one vexalt_*.deb" "$log"
mkdir -p "$build/package"
rm -f "$build/package"/vexalt_*.deb
cp "${debs[0]}" "$build/package/"
deb="$build/package/$(basename "${debs[0]}")"
pass "cpack $deb ($(du -k "$deb" | cut -f1) KiB)"

# Every ELF file in the package built hardened: a PT_GNU_RELRO segment, BIND_NOW, the stack
# protector's and the fortified functions' checks linked in.
log="$work/hardening.log"
mkdir -p "$work/unpacked"
dpkg-deb -x "$deb" "$work/unpacked"

# The CLAP, where the build has one, where CLAP hosts look for everyone's plug-ins.
if [[ " $(format_targets "$build") " == *" Vexalt_CLAP "* ]]; then
    if [[ -f "$work/unpacked/usr/lib/clap/Vexalt.clap" ]]; then
        pass "the package holds /usr/lib/clap/Vexalt.clap"
    else
        fail_now "the package holds /usr/lib/clap/Vexalt.clap" /dev/null
    fi
fi
: >"$log"
elf_count=0
while IFS= read -r -d '' path; do
    [[ "$(head -c 4 "$path" | tr -d '\0')" == $'\x7fELF' ]] || continue
    elf_count=$((elf_count + 1))
    name="${path#"$work/unpacked"}"
    segments="$(readelf -lW "$path")" dynamic="$(readelf -dW "$path")" symbols="$(readelf --dyn-syms -W "$path")"
    grep -q 'GNU_RELRO' <<<"$segments" || echo "$name: no RELRO segment" >>"$log"
    grep -qE '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || echo "$name: not bound at load (BIND_NOW)" >>"$log"
    grep -q '__stack_chk_fail' <<<"$symbols" || echo "$name: no stack protector" >>"$log"
    grep -qE '__[a-z0-9_]+_chk(@|$| )' <<<"$symbols" || echo "$name: no fortified functions" >>"$log"
done < <(find "$work/unpacked" -type f -print0)
if [[ -s "$log" ]] || ((elf_count == 0)); then
    fail "hardened binaries (RELRO, BIND_NOW, stack protector, fortify) in $elf_count ELF files" "$log"
else
    pass "hardened binaries (RELRO, BIND_NOW, stack protector, fortify) in $elf_count ELF files"
fi

log="$work/lintian.log"
if lintian --pedantic --fail-on error,warning "$deb" >"$log" 2>&1; then
    pass "lintian --pedantic ($(grep -c '^E: ' "$log" || true) errors, $(grep -c '^W: ' "$log" || true) warnings)"
else
    fail "lintian --pedantic ($(grep -c '^E: ' "$log" || true) errors, $(grep -c '^W: ' "$log" || true) warnings)" "$log"
fi
grep -v 'running with root privileges' "$log" | sed 's/^/    /' || true

log="$work/install.log"
# apt-get reads the package as its own unprivileged user: hand it a readable copy.
cp "$deb" "$work/" && chmod 755 "$work" && chmod 644 "$work/$(basename "$deb")"
say_as_root "test-package: installing $(basename "$deb") with apt-get for the test; it is removed again at the end"
installed_by_us=1
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "$work/$(basename "$deb")" </dev/null >"$log" 2>&1 \
    || fail_now "apt-get install" "$log"
dpkg-query -L vexalt | while read -r path; do [[ -d "$path" ]] || echo "$path"; done >"$work/files"
pass "apt-get install ($(wc -l <"$work/files") files)"

# The checks see only the installed copy.
test_home="$work/home"
mkdir -p "$test_home"
keep_x_authority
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
installed_clap=""
[[ -f /usr/lib/clap/Vexalt.clap ]] && installed_clap=/usr/lib/clap/Vexalt.clap
if VEXALT_CLAP_FILE="$installed_clap" \
    bash "$repo/scripts/validate.sh" --bundles /usr/lib/lv2/Vexalt.lv2 /usr/lib/vst3/Vexalt.vst3 "$work/validate" \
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
if as_root env DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y vexalt </dev/null >"$log" 2>&1; then
    installed_by_us=0
    pass "apt-get remove --purge"
else
    fail "apt-get remove --purge" "$log"
fi

log="$work/left.log"
while read -r path; do [[ -e "$path" || -L "$path" ]] && echo "$path"; done <"$work/files" >"$log"
{ find /usr -iname '*vexalt*' 2>/dev/null || true; } | sort | comm -13 "$work/usr-before" - >>"$log"
if [[ -s "$log" ]]; then fail "nothing left under /usr after the removal" "$log"; else pass "nothing left under /usr after the removal"; fi

if ((failures)); then
    echo "test-package: $failures checks failed ($((SECONDS - total_start)) s)"
    exit 1
fi
echo "test-package: all passed ($((SECONDS - total_start)) s)"
