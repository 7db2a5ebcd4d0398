#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

#include <cmath>

// The "quality" modes: the drive oversampled, its latency reported and matched by the
// dry path and by bypass, and mode changes while playing.

using namespace vexalt::test;

namespace
{
constexpr int numModes = vexalt::parameters::qualityChoiceCount;

void setQuality (VexaltAudioProcessor& p, int mode)
{
    setParameter (p, "quality", (float) mode);
}

// Drive 0 and a compressor that never acts: the chain is as close to linear as it gets.
void makeQuiet (VexaltAudioProcessor& p)
{
    setParameter (p, "drive", 0.0f);
    setParameter (p, "threshold", 10.0f);
}

int indexOfPeak (const juce::AudioBuffer<float>& b, int channel)
{
    int best = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
            best = i;
    return best;
}

double rms (const juce::AudioBuffer<float>& b, int channel, int start)
{
    double sum = 0.0;
    for (int i = start; i < b.getNumSamples(); ++i)
        sum += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return std::sqrt (sum / (b.getNumSamples() - start));
}

TEST (Quality, EveryModeReportsTheDelayAnImpulseShows)
{
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        int previousLatency = -1;

        for (int mode = 0; mode < numModes; ++mode)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, mode " + juce::String (mode));
            VexaltAudioProcessor p;
            makeQuiet (p);
            setQuality (p, mode);
            prepare (p, rate, 128);

            const auto latency = p.getLatencySamples();
            EXPECT_EQ (latency == 0, mode == 0);
            EXPECT_GT (latency, previousLatency);
            previousLatency = latency;

            // Wet alone and dry alone peak on the same sample, latency samples late; the
            // dry path is a pure delay.
            for (const auto mix : { 1.0f, 0.0f })
            {
                setParameter (p, "mix", mix);
                p.prepareToPlay (rate, 128);
                juce::AudioBuffer<float> impulse (2, 1024);
                impulse.clear();
                impulse.setSample (0, 300, 1.0e-3f);
                impulse.setSample (1, 301, 1.0e-3f);
                processInBlocks (p, impulse, 128);

                EXPECT_EQ (indexOfPeak (impulse, 0), 300 + latency) << "mix " << mix;
                EXPECT_EQ (indexOfPeak (impulse, 1), 301 + latency) << "mix " << mix;

                if (mix < 0.5f)
                {
                    EXPECT_EQ (impulse.getSample (0, 300 + latency), 1.0e-3f);
                }
            }
        }
    }
}

// Mix 0.5 against mix 1 with drive 0: a quiet sine comes out of both at the same level
// and phase, differing only by the curve's own small bend (below -60 dB of the tone)
// at every frequency, so the dry and driven paths are lined up to the sample.
TEST (Quality, DryAndDrivenPathsLineUpWithoutCombing)
{
    for (const auto rate : { 44100.0, 48000.0 })
        for (int mode = 0; mode < numModes; ++mode)
            for (const auto hz : { 100.0, 1000.0, 7000.0, 15000.0, 19000.0 })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, mode " + juce::String (mode) + ", tone " + juce::String (hz));
                juce::AudioBuffer<float> outputs[2];
                const float mixes[] = { 0.5f, 1.0f };

                for (int m = 0; m < 2; ++m)
                {
                    VexaltAudioProcessor p;
                    makeQuiet (p);
                    setQuality (p, mode);
                    setParameter (p, "mix", mixes[m]);
                    prepare (p, rate, 256);
                    outputs[m] = makeSine (2, 8192, rate, hz, 0.01f);
                    processInBlocks (p, outputs[m], 256);
                }

                const auto settle = 1024;
                const auto level = rms (outputs[1], 0, settle);
                EXPECT_NEAR (rms (outputs[0], 0, settle) / level, 1.0, 1.0e-3);

                juce::AudioBuffer<float> difference (outputs[0]);
                difference.addFrom (0, 0, outputs[1], 0, 0, difference.getNumSamples(), -1.0f);
                EXPECT_LT (rms (difference, 0, settle) / level, 1.0e-3);
            }
}

// Bypass keeps the latency: the bypassed output is the input, delayed, whether the
// plug-in's switch or the host's own one bypasses it, and switching bypass does not
// move the audio in time.
TEST (Quality, BypassIsTheInputDelayedByTheLatency)
{
    for (int mode = 0; mode < numModes; ++mode)
        for (const bool hostSwitch : { false, true })
        {
            SCOPED_TRACE ("mode " + juce::String (mode) + (hostSwitch ? ", host switch" : ", parameter"));
            VexaltAudioProcessor p;
            setQuality (p, mode);
            prepare (p, 48000.0, 256);
            const auto latency = p.getLatencySamples();

            const auto input = makeLoudSignal (2, 4096, 48000.0, 11);
            auto output = input;
            juce::MidiBuffer midi;
            int index = 0;

            for (int start = 0; start < output.getNumSamples(); start += 256, ++index)
            {
                juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, 256);
                // Bypassed for blocks 2 to 9 (fading in over the first few), then running again.
                const bool bypassed = index >= 2 && index < 10;
                setParameter (p, "bypass", bypassed && ! hostSwitch ? 1.0f : 0.0f);
                if (bypassed && hostSwitch)
                    p.processBlockBypassed (block, midi);
                else
                    p.processBlock (block, midi);
            }

            // Once the bypass fade is over, the input itself, delayed.
            const auto fadeEnd = 2 * 256 + (int) std::lround (48000.0 * VexaltAudioProcessor::bypassFadeSeconds);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = fadeEnd + latency; i < 10 * 256; ++i)
                    ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << ch << " " << i;
        }
}

// Changing the mode while a loud, driven signal plays: the output fades from one mode
// to the other without a step or burst larger than the signal makes by itself, for
// every pair of modes, and nothing becomes non-finite.
TEST (Quality, ModeChangesWhilePlayingAreSmooth)
{
    const double rate = 48000.0;
    const int blockSize = 64;

    for (int from = 0; from < numModes; ++from)
        for (int to = 0; to < numModes; ++to)
        {
            if (from == to)
                continue;

            SCOPED_TRACE (juce::String (from) + " to " + juce::String (to));
            VexaltAudioProcessor p;
            setQuality (p, from);
            setParameter (p, "drive", 1.0f);
            setParameter (p, "mix", 0.5f);
            prepare (p, rate, blockSize);

            auto signal = makeSine (2, 16384, rate, 220.0, 0.5f);
            const int switchBlock = 8192 / blockSize;
            processInBlocks (p, signal, blockSize, [&] (int block) {
                if (block == switchBlock)
                    setQuality (p, to);
            });

            float steady = 0.0f, steadyPeak = 0.0f, around = 0.0f, aroundPeak = 0.0f;
            for (int i = 4097; i < signal.getNumSamples(); ++i)
            {
                const auto x = signal.getSample (0, i);
                ASSERT_TRUE (std::isfinite (x)) << i;
                const auto step = std::abs (x - signal.getSample (0, i - 1));
                const bool nearSwitch = i >= 8192 && i < 8192 + 2048;
                (nearSwitch ? around : steady) = std::max (nearSwitch ? around : steady, step);
                (nearSwitch ? aroundPeak : steadyPeak) = std::max (nearSwitch ? aroundPeak : steadyPeak, std::abs (x));
            }

            EXPECT_LT (around, 1.25f * steady);
            EXPECT_LT (aroundPeak, 1.05f * steadyPeak);
            VexaltAudioProcessor fresh;
            setQuality (fresh, to);
            EXPECT_EQ (p.getLatencySamples(), fresh.getLatencySamples());
        }
}

// The default mode is the plain curve: any oversampled mode differs from it, and going
// back to it gives the plain curve again, bit for bit, once the fade is over.
TEST (Quality, BackAtOneTimesTheCurveIsBitIdentical)
{
    const double rate = 48000.0;
    auto reference = makeLoudSignal (2, 8192, rate, 5);
    auto switched = reference;

    VexaltAudioProcessor plain, moved;
    for (auto* p : { &plain, &moved })
    {
        setParameter (*p, "drive", 0.8f);
        setParameter (*p, "mix", 1.0f);
        setParameter (*p, "threshold", 10.0f);
        prepare (*p, rate, 256);
    }

    processInBlocks (plain, reference, 256);
    processInBlocks (moved, switched, 256, [&] (int block) {
        setQuality (moved, block < 8 ? 3 : 0);
    });

    EXPECT_GT (maxAbsDifference (reference, switched, 0), 1.0e-3f);
    // Mode 0 from block 8 on (sample 2048), faded in within 5 ms.
    EXPECT_EQ (maxAbsDifference (reference, switched, 2048 + 240), 0.0f);
}

// The quality is saved and restored like every parameter, and a restore tells the host
// the new latency.
TEST (Quality, IsSavedAndRestoredWithItsLatency)
{
    VexaltAudioProcessor saved;
    setQuality (saved, 3);
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    VexaltAudioProcessor restored;
    prepare (restored, 44100.0, 256);
    ASSERT_EQ (restored.getLatencySamples(), 0);
    restored.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (rawValue (restored, "quality"), 3.0f);
    EXPECT_EQ (restored.getLatencySamples(), saved.getLatencySamples());
    EXPECT_GT (restored.getLatencySamples(), 0);
}
}
