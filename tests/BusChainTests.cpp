#include <gtest/gtest.h>

#include "DriveStageDesigns.h"
#include "ProcessorTestUtils.h"

#include <cstring>
#include <map>

// The plain chain beside the framework: its high-pass coefficients and output gain are
// the framework's bits, and driven with the parameters' values it gives what the
// processor gives, sound and meters.

using namespace vexalt::test;

namespace
{
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

// The chain's settings from the processor's parameters, the quality and lookahead as
// the host has been told (at once, here on the message thread).
vexalt::BusChain::Settings settingsOf (VexaltAudioProcessor& p, double sampleRate)
{
    using namespace vexalt::parameters;
    vexalt::BusChain::Settings s;
    s.thresholdDb = rawValue (p, "threshold");
    s.ratio = rawValue (p, "ratio");
    s.attackMs = rawValue (p, "attack");
    s.releaseMs = rawValue (p, "release");
    s.highPassHz = rawValue (p, "hpf");
    s.drive = rawValue (p, "drive");
    s.mix = rawValue (p, "mix");
    s.outputDb = rawValue (p, "output");
    s.linkPercent = rawValue (p, "link");
    s.kneeDb = rawValue (p, "knee");
    s.keyOn = rawValue (p, "key") > switchOnAbove;
    s.autoRelease = rawValue (p, "autorelease") > switchOnAbove;
    s.midSide = rawValue (p, "stereo") > switchOnAbove;
    s.bypassed = rawValue (p, "bypass") > bypassOnAbove;
    s.quality = (int) rawValue (p, "quality");
    s.lookaheadSamples = VexaltAudioProcessor::lookaheadSamples (rawValue (p, "lookahead"), sampleRate);
    return s;
}

using Values = std::map<juce::String, float>;

struct Case
{
    const char* name;
    Values first, then;      // set before the first block, and from block 6 on
    int mainChannels, keyChannels, hostBlock;
};

const Case cases[] = {
    { "defaults", {}, {}, 2, 0, 256 },
    { "moving settings", { { "drive", 0.4f } },
      { { "drive", 0.9f }, { "mix", 0.55f }, { "output", -3.5f }, { "threshold", -24.0f }, { "ratio", 6.0f }, { "hpf", 140.0f } }, 2, 0, 256 },
    { "blocks longer than prepared", { { "hpf", 0.0f }, { "knee", 9.0f } }, { { "autorelease", 1.0f }, { "link", 40.0f } }, 2, 0, 700 },
    { "quality and lookahead", { { "quality", 2.0f }, { "lookahead", 2.5f } }, { { "quality", 4.0f }, { "lookahead", 0.8f } }, 2, 0, 256 },
    { "M/S", { { "stereo", 1.0f }, { "threshold", -20.0f } }, { { "hpf", 0.0f } }, 2, 0, 300 },
    { "stereo key", { { "key", 1.0f }, { "quality", 1.0f } }, { { "stereo", 1.0f } }, 2, 2, 256 },
    { "mono key, mono main", { { "key", 1.0f }, { "lookahead", 1.0f } }, { { "hpf", 30.0f } }, 1, 1, 256 },
    { "bypass", { { "quality", 3.0f } }, { { "bypass", 1.0f } }, 2, 0, 200 },
};

void setAll (VexaltAudioProcessor& p, const Values& values)
{
    for (const auto& [id, value] : values)
        setParameter (p, id, value);
}
} // namespace

// The high-pass as the framework designs it (ArrayCoefficients::makeHighPass, normalised
// by Coefficients), bit for bit, over the rates hosts use and every cut-off the
// parameter can take, and a few up to half the rate.
TEST (BusChainBesideTheFramework, HighPassCoefficientsAreTheFrameworks)
{
    for (const auto rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
    {
        std::vector<float> cutOffs;
        for (int tenth = 1; tenth <= 2500; ++tenth)
            cutOffs.push_back ((float) tenth * 0.1f);
        for (const auto fraction : { 0.01, 0.1, 0.25, 0.4, 0.4999 })
            cutOffs.push_back ((float) (rate * fraction));

        for (const auto hz : cutOffs)
        {
            const juce::dsp::IIR::Coefficients<float> framework (juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (rate, hz));
            const auto* expected = framework.getRawCoefficients();
            const auto plain = vexalt::BusChain::highPassCoefficients (rate, hz);

            for (size_t i = 0; i < plain.size(); ++i)
                ASSERT_TRUE (sameBits (plain[i], expected[i])) << rate << " Hz rate, " << hz << " Hz, coefficient " << i;
        }
    }
}

// The output gain as juce::Decibels gives it, bit for bit, over the parameter's range
// in its steps and past the floor.
TEST (BusChainBesideTheFramework, DecibelsToGainIsTheFrameworks)
{
    std::vector<float> levels;
    for (int tenth = -1200; tenth <= 1200; ++tenth)
        levels.push_back ((float) tenth * 0.1f);
    for (const auto db : { -100.1f, -100.0f, -99.9f, -60.0f, 24.0f, 0.05f, -0.05f })
        levels.push_back (db);

    for (const auto db : levels)
        ASSERT_TRUE (sameBits (vexalt::BusChain::decibelsToGain (db), juce::Decibels::decibelsToGain (db))) << db << " dB";
}

// Driven with the parameters' values and the buses' channels, the chain gives the
// processor's output and meters bit for bit: the processor only maps one onto the other.
TEST (BusChainBesideTheProcessor, ChainGivesWhatTheProcessorGives)
{
    constexpr double rate = 48000.0;
    constexpr int prepared = 256, length = 6000, changeBlock = 6;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VexaltAudioProcessor p;
        prepare (p, rate, prepared, c.mainChannels, c.keyChannels);

        vexalt::BusChain chain (vexalt::designedDriveStages());
        chain.prepare (rate, prepared, VexaltAudioProcessor::lookaheadSamples (10.0f, rate), VexaltAudioProcessor::defaultChainSettings());

        const auto total = c.mainChannels + c.keyChannels;
        auto processed = makeLoudSignal (total, length, rate, 21);
        auto chained = processed;
        juce::MidiBuffer midi;

        for (int start = 0, block = 0; start < length; start += c.hostBlock, ++block)
        {
            if (block == 0)
                setAll (p, c.first);
            if (block == changeBlock)
                setAll (p, c.then);

            const auto n = juce::jmin (c.hostBlock, length - start);
            juce::AudioBuffer<float> hostBlock (processed.getArrayOfWritePointers(), total, start, n);
            p.processBlock (hostBlock, midi);

            float* pointers[4] {};
            for (int ch = 0; ch < total; ++ch)
                pointers[ch] = chained.getWritePointer (ch, start);

            vexalt::BusChain::Buses buses;
            buses.main = pointers;
            buses.mainChannels = c.mainChannels;
            buses.key = pointers + c.mainChannels;
            buses.keyChannels = c.keyChannels;
            buses.numSamples = n;
            const auto levels = chain.process (settingsOf (p, rate), buses);

            VexaltAudioProcessor::LevelMeter input, output;
            input.storePeak (levels.input);
            output.storePeak (levels.output);
            ASSERT_EQ (input.load(), p.inputLevelDb.load()) << "block " << block;
            ASSERT_EQ (output.load(), p.outputLevelDb.load()) << "block " << block;
            ASSERT_EQ (levels.keyHeard, p.keyInUse.load()) << "block " << block;

            if (levels.keyHeard)
            {
                VexaltAudioProcessor::LevelMeter key;
                key.storePeak (levels.key);
                ASSERT_EQ (key.load(), p.keyLevelDb.load()) << "block " << block;
            }
        }

        for (int ch = 0; ch < total; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_TRUE (sameBits (chained.getSample (ch, i), processed.getSample (ch, i)))
                    << "channel " << ch << ", sample " << i;
    }
}
