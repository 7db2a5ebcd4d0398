#include "PluginProcessor.h"

// The factory programs as hosts see them: a list of 20 names; selecting one writes its
// seven values and the quality through the parameters, so hosts and the editor follow.

namespace
{
int clampProgramIndex (int index) noexcept
{
    return juce::jlimit (0, vexalt::programs::count - 1, index);
}
}

int VexaltAudioProcessor::getNumPrograms() { return vexalt::programs::count; }

int VexaltAudioProcessor::getCurrentProgram() { return currentProgram.load(); }

void VexaltAudioProcessor::setCurrentProgram (int index)
{
    const auto selected = clampProgramIndex (index);
    currentProgram.store (selected);

    const auto& program = vexalt::programs::table[selected];

    for (int i = 0; i < vexalt::programs::parametersSet; ++i)
    {
        auto& param = parameter (static_cast<vexalt::parameters::Index> (i));
        param.setValueNotifyingHost (param.convertTo0to1 (program.values[i]));
    }

    auto& quality = parameter (vexalt::parameters::quality);
    quality.setValueNotifyingHost (quality.convertTo0to1 (vexalt::programs::quality));
}

const juce::String VexaltAudioProcessor::getProgramName (int index)
{
    return vexalt::programs::table[clampProgramIndex (index)].name;
}

void VexaltAudioProcessor::changeProgramName (int, const juce::String&) {}
