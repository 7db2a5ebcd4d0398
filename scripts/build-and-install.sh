#!/usr/bin/env bash
# Builds every Linux format, installs the LV2 and VST3 bundles into ~/.lv2 and ~/.vst3,
# then renders the built-in demo through the plug-in code. Builds against Debian's JUCE 7 by
# default; VEXALT_JUCE=9 builds against the JUCE 9 release sources instead (build-juce9/).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
use_juce "${VEXALT_JUCE:-7}"

"$repo/scripts/install-deps.sh"
configure -DVEXALT_BUILD_TESTS=OFF -DVEXALT_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" -j "$jobs" --target Vexalt_VST3 Vexalt_LV2 Vexalt_Standalone

artefacts="$build_dir/Vexalt_artefacts/Release"
mkdir -p "$HOME/.lv2" "$HOME/.vst3"
rm -rf "$HOME/.lv2/Vexalt.lv2" "$HOME/.vst3/Vexalt.vst3"
cp -r "$artefacts/LV2/Vexalt.lv2" "$HOME/.lv2/"
cp -r "$artefacts/VST3/Vexalt.vst3" "$HOME/.vst3/"

echo
echo "Installed:"
echo "  LV2        $HOME/.lv2/Vexalt.lv2"
echo "  VST3       $HOME/.vst3/Vexalt.vst3"
echo "  Standalone $artefacts/Standalone/Vexalt"

if cmake --build "$build_dir" -j "$jobs" --target vexalt-render 2>/dev/null; then
    echo
    "$build_dir/tools/vexalt-render"
fi
