#include "ModulatableParameter.h"

#include <cmath>
#include <functional>

namespace vexalt
{
ModulatableParameter::ModulatableParameter (const juce::ParameterID& id, const juce::String& parameterName,
                                            juce::NormalisableRange<float> valueRange, float defaultValue)
    : juce::AudioParameterFloat (id, parameterName, valueRange, defaultValue),
      base (get()),
      effective (get())
{
}

void ModulatableParameter::setModulation (float offset) noexcept
{
    modulation.store (std::isfinite (offset) ? offset : 0.0f);
    publish();
}

void ModulatableParameter::valueChanged (float newValue)
{
    base.store (newValue);
    publish();
}

void ModulatableParameter::publish() noexcept
{
    // The value and the offset may change on two threads at once (the editor's knob on the
    // message thread, the host's modulation on the audio thread). Each writer stores the
    // sum of what it read, then reads again: if either moved meanwhile, the other writer's
    // sum may have been overwritten with an older one, so it stores again. The last store
    // is always the sum of the latest value and offset.
    for (;;)
    {
        const auto setting = base.load();
        const auto offset = modulation.load();
        effective.store (range.getRange().clipValue (setting + offset));
        if (std::equal_to<float>() (base.load(), setting) && std::equal_to<float>() (modulation.load(), offset))
            return;
    }
}
} // namespace vexalt
