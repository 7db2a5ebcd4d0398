#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#if HAS_CLAP_JUCE_EXTENSIONS
 #include <clap-juce-extensions/clap-juce-extensions.h>
#endif

#include <atomic>

namespace vexalt
{
/** A continuous parameter that a host may modulate without touching it: CLAP hosts send a
    modulation offset (in the parameter's own unit) beside the value they automate and save.
    The value, what hosts see and what the state keeps, stays the host's; effectiveValue()
    is what the audio hears, the value plus the offset, kept within the range (not on the
    parameter's steps, so a slow modulation moves smoothly).

    effectiveValue() is published lock-free whenever the value or the offset changes, from
    whichever thread changes it, so the processor reads it as it reads any raw value.
    Where the format has no modulation (VST3, LV2, the Standalone) the offset stays 0 and
    the effective value is the value. */
class ModulatableParameter final : public juce::AudioParameterFloat
#if HAS_CLAP_JUCE_EXTENSIONS
    , public clap_juce_extensions::clap_juce_parameter_capabilities
#endif
{
public:
    ModulatableParameter (const juce::ParameterID& id, const juce::String& parameterName,
                          juce::NormalisableRange<float> valueRange, float defaultValue);

    /** The value the audio hears: the value plus the modulation, within the range. */
    std::atomic<float>& effectiveValue() noexcept { return effective; }

    /** The offset added to the value the audio hears; 0 ends the modulation. Any thread,
        lock-free, never allocates. */
    void setModulation (float offset) noexcept;
    float getModulation() const noexcept { return modulation.load(); }

#if HAS_CLAP_JUCE_EXTENSIONS
    bool supportsMonophonicModulation() override { return true; }
    void applyMonophonicModulation (double amount) override { setModulation ((float) amount); }
#endif

private:
    void valueChanged (float newValue) override;
    void publish() noexcept;

    std::atomic<float> base, modulation { 0.0f }, effective;
};
} // namespace vexalt
