// A host's modulation of a parameter (ModulatableParameter, offered to CLAP hosts): what the
// audio hears is the value plus the offset within the range; the value, what hosts see and
// the state keep, is the host's. The CLAP host tests send the same through the format.

#include <gtest/gtest.h>

#include "ModulatableParameter.h"
#include "ProcessorTestUtils.h"

#include <algorithm>
#include <limits>
#include <thread>

using namespace vexalt::test;

namespace
{
namespace params = vexalt::parameters;
constexpr double rate = 48000.0;

vexalt::ModulatableParameter* modulatableOf (VexaltAudioProcessor& p, const char* id)
{
    return dynamic_cast<vexalt::ModulatableParameter*> (p.apvts.getParameter (id));
}

TEST (Modulation, OfferedForTheContinuousParametersOnly)
{
    VexaltAudioProcessor p;
    for (const auto& spec : params::table)
    {
        SCOPED_TRACE (spec.id);
        const bool continuous = juce::StringArray { "bypass", "key", "quality", "autorelease", "lookahead", "stereo" }.contains (spec.id) == false;
        EXPECT_EQ (modulatableOf (p, spec.id) != nullptr, continuous);
    }
}

TEST (Modulation, HeardAsValuePlusOffsetWithinTheRangeWhileTheValueStays)
{
    VexaltAudioProcessor p;
    auto* threshold = modulatableOf (p, "threshold");
    ASSERT_NE (threshold, nullptr);
    auto& heard = threshold->effectiveValue();
    juce::MemoryBlock before;
    p.getStateInformation (before);

    EXPECT_EQ (heard.load(), -10.0f);
    threshold->setModulation (-6.5f);
    EXPECT_EQ (heard.load(), -16.5f);                    // between the parameter's steps too
    EXPECT_EQ (threshold->get(), -10.0f);
    EXPECT_EQ (rawValue (p, "threshold"), -10.0f);
    juce::MemoryBlock during;
    p.getStateInformation (during);
    EXPECT_EQ (during, before);

    setParameter (p, "threshold", -20.0f);               // the host moves the value meanwhile
    EXPECT_EQ (heard.load(), -26.5f);
    threshold->setModulation (-40.0f);
    EXPECT_EQ (heard.load(), -30.0f);                    // the range's ends hold
    threshold->setModulation (100.0f);
    EXPECT_EQ (heard.load(), 10.0f);
    threshold->setModulation (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (heard.load(), -20.0f);                    // nothing it cannot hear
    threshold->setModulation (3.0f);
    threshold->setModulation (0.0f);
    EXPECT_EQ (heard.load(), -20.0f);

    // A state loaded while modulated keeps the offset over the loaded value.
    threshold->setModulation (2.0f);
    p.setStateInformation (before.getData(), (int) before.getSize());
    EXPECT_EQ (threshold->get(), -10.0f);
    EXPECT_EQ (heard.load(), -8.0f);
}

TEST (Modulation, TheLastValueAndOffsetWinWhenTwoThreadsMoveThem)
{
    // The editor moves the value on one thread while the host modulates on another: once
    // both stop, the audio hears the last value plus the last offset.
    for (int round = 0; round < 20; ++round)
    {
        VexaltAudioProcessor p;
        auto* mix = modulatableOf (p, "mix");
        ASSERT_NE (mix, nullptr);
        std::thread values ([&]
        {
            for (int i = 0; i <= 2000; ++i)
                mix->setValueNotifyingHost ((float) (i % 101) / 100.0f);
        });
        std::thread offsets ([&]
        {
            for (int i = 0; i <= 2000; ++i)
                mix->setModulation ((float) (i % 7) * -0.01f);
        });
        values.join();
        offsets.join();
        EXPECT_FLOAT_EQ (mix->get(), 0.81f);                                          // 2000 % 101 = 81
        EXPECT_EQ (mix->effectiveValue().load(), juce::jlimit (0.0f, 1.0f, mix->get() + 5.0f * -0.01f)); // 2000 % 7 = 5
    }
}

TEST (Modulation, TheProcessorHearsTheOffsetAsTheValueItself)
{
    // Modulated by 3 dB on a base of -25, the sound is that of -22, bit for bit.
    const auto input = makeLoudSignal (2, 48000, rate, 3);
    const auto render = [&] (float value, float offset)
    {
        VexaltAudioProcessor p;
        setParameter (p, "threshold", value);
        modulatableOf (p, "threshold")->setModulation (offset);
        prepare (p, rate, 512);
        auto buffer = input;
        juce::MidiBuffer midi;
        for (int start = 0; start < buffer.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, start, std::min (512, buffer.getNumSamples() - start));
            p.processBlock (view, midi);
        }
        return buffer;
    };
    const auto modulated = render (-25.0f, 3.0f), set = render (-22.0f, 0.0f), base = render (-25.0f, 0.0f);
    EXPECT_EQ (maxAbsDifference (modulated, set), 0.0f);
    EXPECT_GT (maxAbsDifference (modulated, base), 0.01f);
}
} // namespace
