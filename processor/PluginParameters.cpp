#include "PluginProcessor.h"

// The processor's parameters, made from the parameter table.

juce::AudioProcessorValueTreeState::ParameterLayout VexaltAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    using namespace vexalt::parameters;

    for (const auto& p : table)
    {
        if (&p == &spec (quality))
        {
            juce::StringArray choices;
            for (const auto* choice : qualityChoices)
                choices.add (choice);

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
