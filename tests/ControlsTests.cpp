#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

#include "SidechainCompressor.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Lookahead and the mid/side mode through the whole processor: the latency reported and
// heard, what the detector hears, and that bypass and the key stay in line.

using namespace vexalt::test;

namespace
{
constexpr double sampleRate = 48000.0;

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

} // namespace

// The latency reported is the lookahead plus the quality's, to the sample, and an impulse
// shows it, wet and dry alike, at every quality and rate.
TEST (Lookahead, LatencyIsTheLookaheadPlusTheQualitysAndAnImpulseShowsIt)
{
    for (const auto rate : { 44100.0, 48000.0 })
    for (const auto quality : { 0, 2 })
    for (const auto ms : { 0.1f, 5.0f, 10.0f })
    for (const auto mix : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz, quality " << quality << ", " << ms << " ms, mix " << mix);
        VexaltAudioProcessor p;
        setParameter (p, "drive", 0.0f);
        setParameter (p, "threshold", 10.0f);
        setParameter (p, "quality", (float) quality);
        setParameter (p, "lookahead", ms);
        setParameter (p, "mix", mix);
        prepare (p, rate, 128);

        VexaltAudioProcessor withoutLookahead;
        setParameter (withoutLookahead, "quality", (float) quality);
        prepare (withoutLookahead, rate, 128);

        const auto ahead = (int) std::lround (ms * 0.001 * rate);
        ASSERT_EQ (p.getLatencySamples(), withoutLookahead.getLatencySamples() + ahead);

        juce::AudioBuffer<float> impulse (2, 2048);
        impulse.clear();
        impulse.setSample (0, 300, 1.0e-3f);
        impulse.setSample (1, 301, 1.0e-3f);
        processInBlocks (p, impulse, 128);

        EXPECT_EQ (indexOfPeak (impulse, 0), 300 + p.getLatencySamples());
        EXPECT_EQ (indexOfPeak (impulse, 1), 301 + p.getLatencySamples());
    }
}

// A full-scale step through threshold -20 dB, ratio 10 and the fastest attack: with 5 ms
// of lookahead the gain has come down before the step is heard, so the output overshoots
// its settled level by less than 1 dB; without it, the first samples come out louder.
TEST (Lookahead, StepOvershootsTheSettledLevelByLessThanOneDecibel)
{
    const auto overshootDb = [] (float lookaheadMs)
    {
        VexaltAudioProcessor p;
        setParameter (p, "threshold", -20.0f);
        setParameter (p, "ratio", 10.0f);
        setParameter (p, "attack", 0.1f);
        setParameter (p, "hpf", 0.0f);
        setParameter (p, "lookahead", lookaheadMs);
        prepare (p, sampleRate, 256);

        const int stepAt = 4800, length = 24000;
        juce::AudioBuffer<float> signal (2, length);
        signal.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = stepAt; i < length; ++i)
                signal.setSample (ch, i, 1.0f);

        processInBlocks (p, signal, 256);
        const auto settled = std::abs (signal.getSample (0, length - 1));
        const auto peak = signal.getMagnitude (0, 0, length);
        return juce::Decibels::gainToDecibels (peak / settled);
    };

    EXPECT_LT (overshootDb (5.0f), 1.0f);
    EXPECT_GT (overshootDb (0.0f), 2.0f);
}

// Bypassed or processed, with a lookahead the dry signal is the input delayed by the
// latency: switching bypass back and forth (the parameter and a host's own switch) never
// moves it in time, so at mix 0 every sample is the input's, one latency late.
TEST (Lookahead, BypassStaysInLine)
{
    for (const bool hostSwitch : { false, true })
    {
        SCOPED_TRACE (hostSwitch ? "host's switch" : "bypass parameter");
        VexaltAudioProcessor p;
        setParameter (p, "mix", 0.0f);
        setParameter (p, "lookahead", 3.0f);
        prepare (p, sampleRate, 100);
        const auto latency = p.getLatencySamples();
        ASSERT_EQ (latency, 144);

        const auto input = makeLoudSignal (2, 12000, sampleRate);
        auto output = input;
        juce::MidiBuffer midi;

        for (int start = 0, index = 0; start < output.getNumSamples(); start += 100, ++index)
        {
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, 100);
            const bool bypassed = (index / 20) % 2 == 1;

            if (hostSwitch)
            {
                if (bypassed)
                    p.processBlockBypassed (block, midi);
                else
                    p.processBlock (block, midi);
            }
            else
            {
                setParameter (p, "bypass", bypassed ? 1.0f : 0.0f);
                p.processBlock (block, midi);
            }
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency)) << ch << " " << i;
    }
}

// With the key on and fed the input itself, the detector hears what it hears without the
// key, lookahead or not: the key is kept in line with the undelayed detector.
TEST (Lookahead, KeyIsHeardAsEarlyAsTheInput)
{
    const auto input = makeLoudSignal (2, 9600, sampleRate);

    const auto render = [&] (bool keyed)
    {
        VexaltAudioProcessor p;
        setParameter (p, "hpf", 0.0f);
        setParameter (p, "threshold", -24.0f);
        setParameter (p, "attack", 1.0f);
        setParameter (p, "lookahead", 4.0f);
        setParameter (p, "quality", 1.0f);
        setParameter (p, "key", keyed ? 1.0f : 0.0f);
        prepare (p, sampleRate, 256, 2, keyed ? 2 : 0);

        // Keyed, the block holds the main channels and then the key's: the input again,
        // driven here as the drive would drive it, since the unkeyed detector hears the
        // driven signal.
        juce::AudioBuffer<float> block (keyed ? 4 : 2, input.getNumSamples());
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch % 2, 0, input.getNumSamples());
        processInBlocks (p, block, 256);
        return block;
    };

    const auto unkeyed = render (false);
    const auto keyed = render (true);

    // The keyed detector drives the key at 1x while the unkeyed one hears the
    // oversampled drive, which differs by the filters' own small error: the gains match
    // closely, sample for sample, and would be far apart a lookahead (192 samples) off.
    float largest = 0.0f;
    for (int i = 4800; i < input.getNumSamples(); ++i)
        largest = std::max (largest, std::abs (keyed.getSample (0, i) - unkeyed.getSample (0, i)));
    EXPECT_LT (largest, 0.02f);
}

// In M/S the compressor works on mid and side: the output is what the plain compressor
// gives, run by hand on the driven signal encoded as (L + R) / 2 and (L - R) / 2, then
// decoded; linked, the link is between mid and side.
TEST (MidSide, IsTheCompressorRunOnMidAndSide)
{
    for (const auto linkPercent : { 0.0f, 100.0f })
    {
        SCOPED_TRACE (linkPercent);
        auto input = makeLoudSignal (2, 18 * 512, sampleRate);
        // Different sides, so side is far from silence.
        input.applyGain (1, 0, input.getNumSamples(), 0.3f);

        VexaltAudioProcessor p;
        setParameter (p, "hpf", 0.0f);
        setParameter (p, "threshold", -20.0f);
        setParameter (p, "ratio", 4.0f);
        setParameter (p, "attack", 3.0f);
        setParameter (p, "release", 200.0f);
        setParameter (p, "link", linkPercent);
        setParameter (p, "stereo", 1.0f);
        prepare (p, sampleRate, 512);
        auto output = input;
        processInBlocks (p, output, 512);

        vexalt::SidechainCompressor byHand;
        byHand.prepare (sampleRate);
        byHand.setThreshold (-20.0f);
        byHand.setRatio (4.0f);
        byHand.setAttack (3.0f);
        byHand.setRelease (200.0f);
        byHand.setLink (linkPercent * 0.01f);

        const auto driveGain = 1.0f + 5.0f * vexalt::parameters::spec (vexalt::parameters::drive).defaultValue;
        auto expected = input;
        std::vector<float> scratchL (512), scratchR (512);

        for (int start = 0; start < input.getNumSamples(); start += 512)
        {
            float* l = expected.getWritePointer (0, start);
            float* r = expected.getWritePointer (1, start);
            vexalt::vecmath::bestKernels().scaledTanh (l, l, driveGain, 512);
            vexalt::vecmath::bestKernels().scaledTanh (r, r, driveGain, 512);

            for (int i = 0; i < 512; ++i)
            {
                const auto mid = 0.5f * (l[i] + r[i]), side = 0.5f * (l[i] - r[i]);
                l[i] = mid;
                r[i] = side;
            }

            float* wet[] = { l, r };
            float* scratch[] = { scratchL.data(), scratchR.data() };
            byHand.process (wet, wet, scratch, 2, 512);

            for (int i = 0; i < 512; ++i)
            {
                const auto left = l[i] + r[i], right = l[i] - r[i];
                l[i] = left;
                r[i] = right;
            }
        }

        EXPECT_LT (maxAbsDifference (output, expected), 1.0e-6f);

        // And it is not what L/R gives.
        VexaltAudioProcessor leftRight;
        setParameter (leftRight, "hpf", 0.0f);
        setParameter (leftRight, "threshold", -20.0f);
        setParameter (leftRight, "ratio", 4.0f);
        setParameter (leftRight, "link", linkPercent);
        prepare (leftRight, sampleRate, 512);
        auto inLeftRight = input;
        processInBlocks (leftRight, inLeftRight, 512);
        EXPECT_GT (maxAbsDifference (output, inLeftRight), 0.01f);
    }
}

// A signal the same on both sides has no side: M/S then compresses mid exactly as L/R
// compresses each side, on every detector path (the input, through the high-pass, a key);
// and a mono bus ignores the mode. Bit for bit.
TEST (MidSide, SameOnBothSidesOrMonoIsLeftAndRightBitForBit)
{
    const auto mono = makeLoudSignal (1, 6000, sampleRate);

    const struct
    {
        const char* name;
        int channels, keyChannels;
        float hpf;
    } cases[] = {
        { "stereo, input", 2, 0, 0.0f },
        { "stereo, high-pass", 2, 0, 120.0f },
        { "stereo, key", 2, 2, 80.0f },
        { "mono bus", 1, 0, 80.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto render = [&] (float mode)
        {
            VexaltAudioProcessor p;
            setParameter (p, "threshold", -22.0f);
            setParameter (p, "ratio", 6.0f);
            setParameter (p, "hpf", c.hpf);
            setParameter (p, "stereo", mode);
            setParameter (p, "key", c.keyChannels > 0 ? 1.0f : 0.0f);
            prepare (p, sampleRate, 480, c.channels, c.keyChannels);

            juce::AudioBuffer<float> block (c.channels + c.keyChannels, mono.getNumSamples());
            for (int ch = 0; ch < c.channels; ++ch)
                block.copyFrom (ch, 0, mono, 0, 0, mono.getNumSamples());
            // The key: the same signal, quieter, so it is plainly not the input.
            for (int ch = c.channels; ch < block.getNumChannels(); ++ch)
            {
                block.copyFrom (ch, 0, mono, 0, 0, mono.getNumSamples());
                block.applyGain (ch, 0, mono.getNumSamples(), 0.5f);
            }

            processInBlocks (p, block, 480);
            block.setSize (c.channels, block.getNumSamples(), true);
            return block;
        };

        const auto leftRight = render (0.0f);
        const auto midSide = render (1.0f);
        EXPECT_TRUE (sameBits (leftRight, midSide));
        EXPECT_LT (midSide.getMagnitude (0, 3000, 3000), 0.9f * mono.getMagnitude (0, 3000, 3000));   // it compresses
    }
}
