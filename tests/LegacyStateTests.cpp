#include <gtest/gtest.h>

#include "GoldenValues.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <map>

// State blocks saved by an earlier build (tests/fixtures/legacy, made by record.sh there)
// must load into this one with the values they were saved with, every later parameter
// at its default, and sound exactly as they did then.
namespace
{
const juce::File folder (VEXALT_LEGACY_FIXTURE_DIR);

juce::AudioBuffer<float> readWav (const juce::String& name)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (folder.getChildFile (name).createInputStream().release(), true));
    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

// What vexalt-render does with a file: blocks of 512, prepared for 512.
juce::AudioBuffer<float> render (VexaltAudioProcessor& p, juce::AudioBuffer<float> audio)
{
    constexpr int blockSize = 512;
    p.setRateAndBufferSizeDetails (48000.0, blockSize);
    p.prepareToPlay (48000.0, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), audio.getNumChannels(), start,
                                        juce::jmin (blockSize, audio.getNumSamples() - start));
        p.processBlock (block, midi);
    }

    return audio;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

struct Legacy
{
    const char* name;
    std::map<std::string, float> values; // the nine parameters as saved
};

std::map<std::string, float> defaults()
{
    std::map<std::string, float> values;
    for (const auto& p : vexalt::golden::parameters)
        values[p.id] = p.defaultValue;
    return values;
}

std::map<std::string, float> program (int index)
{
    auto values = defaults();
    const auto& p = vexalt::golden::programs[(size_t) index];
    const float programValues[] = { p.threshold, p.ratio, p.attack, p.release, p.hpf, p.drive, p.mix };
    for (size_t i = 0; i < vexalt::golden::programParameterIds.size(); ++i)
        values[vexalt::golden::programParameterIds[i]] = programValues[i];
    return values;
}

const Legacy fixtures[] = {
    { "default", defaults() },
    { "program-07", program (7) },
    { "moved", { { "threshold", -21.5f }, { "ratio", 6.3f }, { "attack", 4.2f }, { "release", 250.0f }, { "hpf", 133.3f },
                 { "drive", 0.47f }, { "mix", 0.62f }, { "output", -4.4f }, { "bypass", 0.37f } } },
};
} // namespace

TEST (LegacyState, BlocksLoadWithTheirValuesAndSoundAsTheyDid)
{
    const auto input = readWav ("input.wav");
    ASSERT_EQ (input.getNumChannels(), 2);

    for (const auto& fixture : fixtures)
    {
        SCOPED_TRACE (fixture.name);
        juce::MemoryBlock block;
        ASSERT_TRUE (folder.getChildFile (juce::String ("block-") + fixture.name + ".bin").loadFileAsData (block));

        VexaltAudioProcessor p;
        // Start from elsewhere, so that values the block leaves out would show.
        p.setCurrentProgram (4);
        for (const auto& [id, value] : { std::pair { "key", 1.0f }, { "link", 37.0f } })
            p.apvts.getParameter (id)->setValueNotifyingHost (p.apvts.getParameterRange (id).convertTo0to1 (value));
        ASSERT_TRUE (p.applyStateBlock (block.getData(), (int) block.getSize()).wasOk());

        for (const auto& [id, value] : fixture.values)
            EXPECT_NEAR (p.apvts.getRawParameterValue (id)->load(), value, 1.0e-4f) << id;

        // Saved before the key and the link existed: both off.
        EXPECT_EQ (p.apvts.getRawParameterValue ("key")->load(), 0.0f);
        EXPECT_EQ (p.apvts.getRawParameterValue ("link")->load(), 0.0f);

        EXPECT_TRUE (sameBits (render (p, input), readWav (juce::String ("block-") + fixture.name + ".wav")));
    }
}

// The hosts' saves were recorded with the same input: what each restored then is what the
// processor's own blocks restore, so the host replays compare against the same sound.
TEST (LegacyState, HostSavesSoundedLikeTheBlocks)
{
    for (const auto& [host, block] : { std::pair { "lv2-default", "block-default" }, { "lv2-program-07", "block-program-07" },
                                      { "lv2-moved", "block-moved" }, { "vst3-default", "block-default" },
                                      { "vst3-moved", "block-moved" } })
    {
        const auto hosted = readWav (juce::String (host) + ".wav");
        EXPECT_GT (hosted.getNumSamples(), 0) << host;
        EXPECT_TRUE (sameBits (hosted, readWav (juce::String (block) + ".wav"))) << host;
    }
}
