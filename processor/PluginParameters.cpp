#include "PluginProcessor.h"

// The processor's parameters, made from the parameter table.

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

        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { p.id, 0 }, p.name,
            juce::NormalisableRange<float> (p.minimum, p.maximum, p.step, 1.0f),
            p.defaultValue));
    }

    return layout;
}

std::atomic<float>* VexaltAudioProcessor::rawParameterValue (vexalt::parameters::Index index) const
{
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
