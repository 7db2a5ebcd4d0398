#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"
#include "DriveStageDesigns.h"
#include "OversampledDrive.h"

#include <cmath>
#include <cstring>
#include <limits>

// The sidechain key and stereo link through the whole processor: what the detector
// hears, how the key bus's channels are found in the block, and that the defaults keep
// the sound bit for bit.
using namespace vexalt::test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int length = 8192;

// Main channels first, then the key's, as the framework lays out the block.
juce::AudioBuffer<float> withKey (const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& key)
{
    juce::AudioBuffer<float> block (main.getNumChannels() + key.getNumChannels(), main.getNumSamples());
    for (int ch = 0; ch < main.getNumChannels(); ++ch)
        block.copyFrom (ch, 0, main, ch, 0, main.getNumSamples());
    for (int ch = 0; ch < key.getNumChannels(); ++ch)
        block.copyFrom (main.getNumChannels() + ch, 0, key, ch, 0, main.getNumSamples());
    return block;
}

bool sameMainChannels (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

void plainCompressor (VexaltAudioProcessor& p)
{
    // No drive curve to speak of (tanh of a small signal), no high-pass, fast ballistics.
    setParameter (p, "threshold", -20.0f);
    setParameter (p, "ratio", 4.0f);
    setParameter (p, "attack", 0.1f);
    setParameter (p, "release", 50.0f);
    setParameter (p, "hpf", 0.0f);
    setParameter (p, "drive", 0.0f);
}

/** Peak of the last quarter of a main channel, the part where the envelopes have settled. */
float settledPeak (const juce::AudioBuffer<float>& b, int ch)
{
    return b.getMagnitude (ch, 3 * b.getNumSamples() / 4, b.getNumSamples() / 4);
}

juce::AudioBuffer<float> run (int mainChannels, int keyChannels, const juce::AudioBuffer<float>& block,
                              const std::function<void (VexaltAudioProcessor&)>& settings,
                              VexaltAudioProcessor* keep = nullptr)
{
    VexaltAudioProcessor local;
    auto& p = keep != nullptr ? *keep : local;
    EXPECT_TRUE (setLayout (p, mainChannels, keyChannels));
    p.setRateAndBufferSizeDetails (sampleRate, 512);
    p.prepareToPlay (sampleRate, 512);
    settings (p);
    auto out = block;
    processInBlocks (p, out, 512);
    return out;
}
} // namespace

// Key off, or the bus off, or both: the main channels come out exactly as from a
// processor whose sidechain was never enabled, for the defaults, a program and a
// changed set, whatever the key channels hold.
TEST (KeyAndLink, DefaultsAndAnUnusedKeyKeepTheSoundBitForBit)
{
    const auto main = makeLoudSignal (2, length, sampleRate, 11);
    const auto key = makeLoudSignal (2, length, sampleRate, 12);

    const std::function<void (VexaltAudioProcessor&)> settings[] = {
        [] (VexaltAudioProcessor&) {},
        [] (VexaltAudioProcessor& p) { p.setCurrentProgram (4); },
        [] (VexaltAudioProcessor& p) { plainCompressor (p); setParameter (p, "mix", 0.6f); },
    };

    for (size_t s = 0; s < std::size (settings); ++s)
    {
        SCOPED_TRACE (s);
        const auto reference = run (2, 0, main, settings[s]);

        // The bus on and fed, the key off.
        EXPECT_TRUE (sameMainChannels (run (2, 2, withKey (main, key), settings[s]), reference, 2));
        EXPECT_TRUE (sameMainChannels (run (2, 1, withKey (main, key), settings[s]), reference, 2));

        // The key on, the bus off.
        const auto keyOnly = [&] (VexaltAudioProcessor& p) { settings[s] (p); setParameter (p, "key", 1.0f); };
        EXPECT_TRUE (sameMainChannels (run (2, 0, main, keyOnly), reference, 2));

        // Link at 0 is no link.
        const auto linkZero = [&] (VexaltAudioProcessor& p) { settings[s] (p); setParameter (p, "link", 0.0f); };
        EXPECT_TRUE (sameMainChannels (run (2, 0, main, linkZero), reference, 2));
    }
}

// The detector follows the key: a quiet input under a loud key is pulled down, a loud
// input under a silent key is left alone; the meter tells the editor which it hears.
TEST (KeyAndLink, GainReductionFollowsTheKeyNotTheInput)
{
    const auto quiet = makeSine (2, length, sampleRate, 440.0, 0.03f);   // -30 dBFS, below the threshold
    const auto loud = makeSine (2, length, sampleRate, 440.0, 0.9f);
    const auto silence = makeSine (2, length, sampleRate, 440.0, 0.0f);
    const auto keyed = [] (VexaltAudioProcessor& p) { plainCompressor (p); setParameter (p, "key", 1.0f); };

    VexaltAudioProcessor metered;
    const auto ducked = run (2, 2, withKey (quiet, loud), keyed, &metered);
    const auto untouched = run (2, 2, withKey (quiet, silence), keyed);
    const auto keyOff = run (2, 2, withKey (quiet, loud), plainCompressor);

    // The detector hears tanh (0.9), about -2.9 dBFS: 17.1 dB over, 12.8 dB of reduction at 4 : 1.
    const auto reductionDb = juce::Decibels::gainToDecibels (settledPeak (ducked, 0) / settledPeak (untouched, 0));
    EXPECT_NEAR (reductionDb, -0.75f * (juce::Decibels::gainToDecibels (std::tanh (0.9f)) + 20.0f), 0.2f);
    EXPECT_TRUE (sameMainChannels (untouched, keyOff, 2)); // below the threshold either way
    EXPECT_TRUE (metered.keyInUse.load());
    EXPECT_NEAR (metered.keyLevelDb.load(), juce::Decibels::gainToDecibels (0.9f), 0.1f);
    EXPECT_NEAR (metered.inputLevelDb.load(), juce::Decibels::gainToDecibels (0.03f), 0.1f);

    const auto loudUnderSilence = run (2, 2, withKey (loud, silence), keyed);
    const auto loudKeyOff = run (2, 2, withKey (loud, silence), plainCompressor);
    EXPECT_NEAR (settledPeak (loudUnderSilence, 0), std::tanh (0.9f), 1.0e-3f);
    EXPECT_LT (settledPeak (loudKeyOff, 0), 0.5f * settledPeak (loudUnderSilence, 0));
}

// Above 1x the audio is delayed by the drive's latency, and the key with it: a burst on
// the key ducks the audio at the same place in the music at 16x as at 1x, one latency
// later in the output, not that much ahead of it.
TEST (KeyAndLink, KeyIsHeardInTimeWithTheAudioAtEveryQuality)
{
    const auto quiet = makeSine (2, length, sampleRate, 440.0, 0.03f);
    auto burst = makeSine (2, length, sampleRate, 440.0, 0.0f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = length / 2; i < length; ++i)
            burst.setSample (ch, i, 0.9f * (float) std::sin (0.3 * i));

    const auto keyedAt = [] (float quality)
    {
        return [quality] (VexaltAudioProcessor& p)
        {
            plainCompressor (p);
            setParameter (p, "key", 1.0f);
            setParameter (p, "quality", quality);
        };
    };

    const auto atOneTimes = run (2, 2, withKey (quiet, burst), keyedAt (0.0f));

    for (const auto quality : { 1.0f, 4.0f })
    {
        SCOPED_TRACE (quality);
        VexaltAudioProcessor p;
        const auto oversampled = run (2, 2, withKey (quiet, burst), keyedAt (quality), &p);
        const auto latency = p.getLatencySamples();
        ASSERT_GT (latency, 0);

        // Sample for sample, one latency apart, the two differ only by the oversampled
        // curve's own small deviation on the quiet tone, also where the ducking starts.
        // From where the change from 1x (the settings come after prepareToPlay) has
        // glided the audio to the latency.
        vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
        stage.prepare (sampleRate, 512);
        ASSERT_LT (stage.longestChangeSamples(), length / 2);
        float largest = 0.0f;
        for (int i = std::max (length / 4, stage.longestChangeSamples()); i < length - latency; ++i)
            largest = std::max (largest, std::abs (oversampled.getSample (0, i + latency) - atOneTimes.getSample (0, i)));

        EXPECT_LT (largest, 2.0e-4f);
        EXPECT_LT (settledPeak (atOneTimes, 0), 0.5f * 0.03f);   // the burst does duck
    }
}

// One key channel drives both detectors of a stereo bus; a mono bus hears the key's first.
TEST (KeyAndLink, MonoKeyDrivesBothChannels)
{
    auto main = makeSine (2, length, sampleRate, 440.0, 0.03f);
    main.applyGain (1, 0, length, 0.5f);
    const auto key = makeSine (1, length, sampleRate, 100.0, 0.9f);
    const auto keyed = [] (VexaltAudioProcessor& p) { plainCompressor (p); setParameter (p, "key", 1.0f); };

    const auto out = run (2, 1, withKey (main, key), keyed);
    const auto gainLeft = settledPeak (out, 0) / std::tanh (settledPeak (main, 0));
    const auto gainRight = settledPeak (out, 1) / std::tanh (settledPeak (main, 1));
    EXPECT_LT (gainLeft, 0.5f);
    EXPECT_NEAR (gainLeft, gainRight, 2.0e-3f);

    juce::AudioBuffer<float> mono (1, length);
    mono.copyFrom (0, 0, main, 0, 0, length);
    juce::AudioBuffer<float> stereoKey (2, length);
    stereoKey.copyFrom (0, 0, key, 0, 0, length);
    stereoKey.clear (1, 0, length);
    const auto monoOut = run (1, 2, withKey (mono, stereoKey), keyed);
    EXPECT_NEAR (settledPeak (monoOut, 0), settledPeak (out, 0), 1.0e-5f);
}

// The "link" parameter in percent: a loud left and a right below the threshold. At 0 the
// right is untouched, at 100 it is reduced exactly as the left, at 50 it is halfway
// (in gain) between the two; mono ignores it.
TEST (KeyAndLink, LinkPercentMovesTheQuietSideTowardTheLoudSidesGain)
{
    auto main = makeSine (2, length, sampleRate, 440.0, 0.9f);
    main.applyGain (1, 0, length, 0.03f / 0.9f);

    const auto gainsAt = [&] (float percent)
    {
        const auto out = run (2, 0, main, [percent] (VexaltAudioProcessor& p) { plainCompressor (p); setParameter (p, "link", percent); });
        return std::pair { settledPeak (out, 0) / std::tanh (0.9f), settledPeak (out, 1) / std::tanh (0.03f) };
    };

    const auto [left0, right0] = gainsAt (0.0f);
    const auto [left50, right50] = gainsAt (50.0f);
    const auto [left100, right100] = gainsAt (100.0f);

    EXPECT_LT (left0, 0.3f);
    EXPECT_NEAR (right0, 1.0f, 1.0e-4f);
    EXPECT_NEAR (left50, left0, 1.0e-4f);
    EXPECT_NEAR (right50, 0.5f * (1.0f + left0), 2.0e-3f);
    EXPECT_NEAR (left100, left0, 1.0e-4f);
    EXPECT_NEAR (right100, left0, 2.0e-3f);

    juce::AudioBuffer<float> mono (1, length);
    mono.copyFrom (0, 0, main, 0, 0, length);
    const auto monoLinked = run (1, 0, mono, [] (VexaltAudioProcessor& p) { plainCompressor (p); setParameter (p, "link", 100.0f); });
    const auto monoUnlinked = run (1, 0, mono, plainCompressor);
    EXPECT_TRUE (sameMainChannels (monoLinked, monoUnlinked, 1));
}

namespace
{
bool allFinite (const juce::AudioBuffer<float>& b, int channels)
{
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (ch, i)))
                return false;
    return true;
}
} // namespace

// A NaN or infinity in the key spoils at most the block it came in, at every quality: above
// 1x the key waits in a delay, which must not hand it on to the blocks after.
TEST (KeyAndLink, ANonFiniteKeySampleSpoilsOnlyItsOwnBlock)
{
    constexpr int block = 256;
    juce::MidiBuffer midi;

    for (int quality = 0; quality < vexalt::parameters::qualityChoiceCount; ++quality)
    {
        for (const auto poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (juce::String (quality) + ", " + juce::String (poison));
            VexaltAudioProcessor p;
            prepare (p, sampleRate, block, 2, 2);
            plainCompressor (p);
            setParameter (p, "key", 1.0f);
            setParameter (p, "quality", (float) quality);

            const auto main = makeSine (2, block, sampleRate, 440.0, 0.3f);
            const auto key = makeSine (2, block, sampleRate, 220.0, 0.9f);

            for (int b = 0; b < 12; ++b)
            {
                auto io = withKey (main, key);
                if (b == 4)
                {
                    for (int ch = 2; ch < 4; ++ch)
                        io.setSample (ch, block - 3, poison);   // still in the key's delay when the block ends
                }

                p.processBlock (io, midi);

                if (b > 4)
                {
                    EXPECT_TRUE (allFinite (io, 2)) << "block " << b;
                }
            }
        }
    }
}
