#!/usr/bin/env bash
# Builds every Linux format, installs the plug-in bundles for you (~/.lv2, ~/.vst3, and
# ~/.clap when the CLAP format is built), then renders the built-in demo through the plug-in
# code. Run it as yourself: missing packages are installed with sudo (scripts/install-deps.sh
# says which first). Run with sudo, it installs the missing packages as root, then builds and
# installs as the user who ran sudo, into that user's home: the checkout and the bundles stay
# theirs. Builds against Debian's JUCE 7 by default; VEXALT_JUCE=9 builds against the JUCE 9
# release sources instead (build-juce9/).
set -euo pipefail
script="$(realpath "${BASH_SOURCE[0]}")"
source "$(dirname "$script")/common.sh"

if ((EUID == 0)) && [[ -n "${SUDO_USER:-}" && "$SUDO_USER" != root ]]; then
    echo "Run with sudo: installing packages as root, then building and installing as $SUDO_USER" \
         "(bundles in ~$SUDO_USER/.lv2 and ~$SUDO_USER/.vst3)."
    "$repo/scripts/install-deps.sh"
    exec runuser -u "$SUDO_USER" -- bash "$script" "$@"
fi

# An earlier run as root (with sudo, before it built as the user) left files in the checkout
# that the user cannot overwrite: give them back.
if ((EUID != 0)); then
    mapfile -t root_owned < <(find "$repo" -user 0 -prune 2>/dev/null)
    if ((${#root_owned[@]})) && can_be_root; then
        say_as_root "Giving ${#root_owned[@]} root-owned paths in $repo back to $(id -un) (left by an earlier run as root)"
        as_root chown -R "$(id -u):$(id -g)" "${root_owned[@]}"
    fi
fi

use_juce "${VEXALT_JUCE:-7}"

"$repo/scripts/install-deps.sh"
configure -DVEXALT_BUILD_TESTS=OFF -DVEXALT_BUILD_BENCHMARKS=OFF
# shellcheck disable=SC2046
cmake --build "$build_dir" -j "$jobs" --target $(format_targets "$build_dir")

# Where hosts look for one user's plug-ins: LV2 hosts (lilv) read ~/.lv2, VST3 hosts
# ~/.vst3, CLAP hosts ~/.clap; ~/.local/lib/lv2 is not searched by default.
artefacts="$build_dir/Vexalt_artefacts/Release"
install_bundle() {  # install_bundle BUNDLE FOLDER: a fresh copy of BUNDLE in FOLDER
    local name
    name="$(basename "$1")"
    mkdir -p "$2"
    rm -rf "${2:?}/$name"
    cp -r "$1" "$2/"
    echo "  $(printf '%-10s' "$3") $2/$name"
}

echo
echo "Installed:"
install_bundle "$artefacts/LV2/Vexalt.lv2" "$HOME/.lv2" LV2
install_bundle "$artefacts/VST3/Vexalt.vst3" "$HOME/.vst3" VST3
if [[ -e "$artefacts/CLAP/Vexalt.clap" ]]; then
    install_bundle "$artefacts/CLAP/Vexalt.clap" "$HOME/.clap" CLAP
fi
echo "  Standalone $artefacts/Standalone/Vexalt"

if cmake --build "$build_dir" -j "$jobs" --target vexalt-render 2>/dev/null; then
    echo
    "$build_dir/tools/vexalt-render"
fi
