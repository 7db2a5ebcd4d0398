#include "ModulatableParameter.h"
#include "PluginProcessor.h"

// The processor's parameters, made from the parameter table.

namespace
{
/** Whether hosts may modulate a parameter (CLAP's non-destructive modulation): the
    continuous ones. Not the switches and choices, whose steps a modulation would cross at
    random, nor "lookahead", whose every move changes the latency. */
bool modulatable (vexalt::parameters::Index index)
{
    namespace p = vexalt::parameters;
    switch (index)
    {
        case p::threshold: case p::ratio: case p::attack: case p::release: case p::hpf: case p::drive: case p::mix:
        case p::output: case p::link: case p::knee:
            return true;
        case p::bypass: case p::key: case p::quality: case p::autoRelease: case p::lookahead: case p::stereoMode:
            return false;
    }
    return false;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout VexaltAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    using namespace vexalt::parameters;

    for (int index = 0; index < count; ++index)
    {
        const auto& p = table[index];

        if (const auto* const* names = choicesOf ((Index) index))
        {
            juce::StringArray choices;
            for (int c = 0; c < choiceCountOf ((Index) index); ++c)
                choices.add (names[c]);

            layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { p.id, 0 }, p.name, choices,
                                                                      (int) p.defaultValue));
            continue;
        }

        const juce::NormalisableRange<float> range (p.minimum, p.maximum, p.step, 1.0f);
        if (modulatable ((Index) index))
            layout.add (std::make_unique<vexalt::ModulatableParameter> (juce::ParameterID { p.id, 0 }, p.name, range, p.defaultValue));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, 0 }, p.name, range, p.defaultValue));
    }

    return layout;
}

// What the audio reads: for a modulatable parameter the value with the host's modulation
// added, else the value itself.
std::atomic<float>* VexaltAudioProcessor::rawParameterValue (vexalt::parameters::Index index) const
{
    if (auto* modulated = dynamic_cast<vexalt::ModulatableParameter*> (&parameter (index)))
        return &modulated->effectiveValue();

    auto* value = apvts.getRawParameterValue (vexalt::parameters::spec (index).id);
    jassert (value != nullptr);
    return value;
}

juce::RangedAudioParameter& VexaltAudioProcessor::parameter (vexalt::parameters::Index index) const
{
    auto* param = apvts.getParameter (vexalt::parameters::spec (index).id);
    jassert (param != nullptr);
    return *param;
}

juce::AudioProcessorParameter* VexaltAudioProcessor::getBypassParameter() const
{
    return hostBypass != nullptr ? nullptr : &bypassParameter;
}
