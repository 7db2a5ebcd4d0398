#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

#include "DriveStageDesigns.h"
#include "OversampledDrive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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
            // Every oversampled mode has the same latency, so switching among them moves nothing.
            if (mode > 1)
            {
                EXPECT_EQ (latency, previousLatency);
            }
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

                // The centre of the real output's impulse response (symmetric: linear
                // phase) is the latency reported, to a hundredth of a sample.
                double weighted = 0.0, sum = 0.0;
                for (int i = 0; i < impulse.getNumSamples(); ++i)
                {
                    weighted += (double) i * impulse.getSample (0, i);
                    sum += impulse.getSample (0, i);
                }
                EXPECT_NEAR (weighted / sum, 300.0 + latency, 0.01) << "mix " << mix;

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

// The level of a tone in 1 ms windows, both channels together: with the channels in
// quadrature (sine and cosine) a steady tone's level does not depend on where a window
// falls, even when the window is shorter than a period.
std::vector<double> windowLevels (const juce::AudioBuffer<float>& b, int window)
{
    std::vector<double> levels;
    for (int start = 0; start + window <= b.getNumSamples(); start += window)
    {
        double sum = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = start; i < start + window; ++i)
                sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
        levels.push_back (std::sqrt (sum / window));
    }
    return levels;
}

juce::AudioBuffer<float> quadratureTone (int numSamples, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * hz * i / rate;
        b.setSample (0, i, amplitude * (float) std::sin (phase));
        b.setSample (1, i, amplitude * (float) std::cos (phase));
    }
    return b;
}

// Changing the mode while a loud, driven tone plays, half dry and half driven: in every
// 1 ms window through the change the level stays within 1 dB of the range the steady
// old and new modes show, for every pair of modes, low and high in frequency. A fade
// between copies of the tone a few samples apart in time would dip (a 220 Hz tone
// faded against itself 94 samples late loses some 13 dB halfway).
TEST (Quality, ModeChangesKeepTheLevel)
{
    const double rate = 48000.0;
    const int blockSize = 64, window = 48;
    vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
    stage.prepare (rate, blockSize);
    const auto changeLength = stage.longestChangeSamples();
    const int switchAt = 9600;   // 0.2 s: every mode's filters long settled
    const int total = switchAt + changeLength + 4800;

    for (const auto hz : { 220.0, 5000.0 })
        for (int from = 0; from < numModes; ++from)
            for (int to = 0; to < numModes; ++to)
            {
                if (from == to)
                    continue;

                SCOPED_TRACE (juce::String (hz) + " Hz, " + juce::String (from) + " to " + juce::String (to));
                VexaltAudioProcessor p;
                setQuality (p, from);
                setParameter (p, "drive", 1.0f);
                setParameter (p, "mix", 0.5f);
                setParameter (p, "threshold", 10.0f);
                prepare (p, rate, blockSize);

                auto signal = quadratureTone (total, rate, hz, 0.5f);
                processInBlocks (p, signal, blockSize, [&] (int block) {
                    if (block == switchAt / blockSize)
                        setQuality (p, to);
                });

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < total; ++i)
                        ASSERT_TRUE (std::isfinite (signal.getSample (ch, i))) << i;

                const auto levels = windowLevels (signal, window);
                const auto first = 4800 / window, change = switchAt / window;
                const auto settled = (switchAt + changeLength) / window + 1;
                const auto lowest = [&] (size_t a, size_t b) { return *std::min_element (levels.begin() + (long) a, levels.begin() + (long) b); };
                const auto highest = [&] (size_t a, size_t b) { return *std::max_element (levels.begin() + (long) a, levels.begin() + (long) b); };

                const auto low = std::min (lowest ((size_t) first, (size_t) change), lowest ((size_t) settled, levels.size()));
                const auto high = std::max (highest ((size_t) first, (size_t) change), highest ((size_t) settled, levels.size()));
                const auto dB = std::pow (10.0, 1.0 / 20.0);

                // No click: no step from one sample to the next larger than the steady
                // modes make (the glide's pitch moves by 6 % at most).
                float steadyStep = 0.0f, changeStep = 0.0f;
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 4801; i < total; ++i)
                    {
                        const auto step = std::abs (signal.getSample (ch, i) - signal.getSample (ch, i - 1));
                        auto& largest = i >= switchAt && i < settled * window ? changeStep : steadyStep;
                        largest = std::max (largest, step);
                    }
                EXPECT_LT (changeStep, 1.1f * steadyStep);

                for (auto w = (size_t) change; w < (size_t) settled; ++w)
                {
                    EXPECT_GE (levels[w], low / dB) << "window at " << w * window;
                    EXPECT_LE (levels[w], high * dB) << "window at " << w * window;
                }

                // The change has ended: the new mode's latency is reported and is where an
                // impulse comes out.
                VexaltAudioProcessor fresh;
                setQuality (fresh, to);
                prepare (fresh, rate, blockSize);
                EXPECT_EQ (p.getLatencySamples(), fresh.getLatencySamples());

                setParameter (p, "drive", 0.0f);
                juce::AudioBuffer<float> impulse (2, 8192);
                impulse.clear();
                impulse.setSample (0, 4096, 1.0e-3f);
                processInBlocks (p, impulse, blockSize);
                impulse.clear (0, 2048);   // the tone's last samples, still coming out
                EXPECT_EQ (indexOfPeak (impulse, 0), 4096 + p.getLatencySamples());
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
    // Mode 0 from block 8 on (sample 2048): faded to and the delay glided back to 0.
    vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
    stage.prepare (rate, 256);
    EXPECT_EQ (maxAbsDifference (reference, switched, 2048 + stage.longestChangeSamples()), 0.0f);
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

// The drive stage on its own: blocks of noise through every mode, a change of mode and
// bypass.
juce::AudioBuffer<float> noise (int numSamples, int seed)
{
    juce::AudioBuffer<float> b (2, numSamples);
    juce::Random random (seed);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, 0.8f * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

// Runs one block through the stage; returns whether everything it gave out is finite.
bool runBlock (vexalt::OversampledDrive& stage, juce::AudioBuffer<float>& io, juce::AudioBuffer<float>& wet,
               bool bypassed = false)
{
    if (bypassed)
        stage.delayOnly (io.getArrayOfWritePointers(), io.getNumChannels(), io.getNumSamples());
    else
        stage.process (io.getArrayOfWritePointers(), wet.getArrayOfWritePointers(), io.getNumChannels(),
                       io.getNumSamples(), 3.0f);

    for (int ch = 0; ch < io.getNumChannels(); ++ch)
        for (int i = 0; i < io.getNumSamples(); ++i)
            if (! std::isfinite (io.getSample (ch, i)) || (! bypassed && ! std::isfinite (wet.getSample (ch, i))))
                return false;
    return true;
}

// After reset(), silence in gives silence out from the first sample, in every mode, also
// when the reset comes in the middle of a change of mode or after bypass.
TEST (Quality, ResetLeavesSilence)
{
    for (int mode = 0; mode < numModes; ++mode)
        for (int interrupted = 0; interrupted < 3; ++interrupted)
        {
            SCOPED_TRACE ("mode " + juce::String (mode) + ", case " + juce::String (interrupted));
            vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
            stage.setMode (mode);
            stage.prepare (48000.0, 128);
            juce::AudioBuffer<float> wet (2, 128);

            for (int b = 0; b < 20; ++b)
            {
                auto io = noise (128, b);
                if (interrupted == 1 && b == 18)
                    stage.setMode ((mode + 2) % numModes);   // a change under way
                runBlock (stage, io, wet, interrupted == 2 && b >= 17);
            }

            stage.setMode (mode);
            stage.reset();

            for (int b = 0; b < 4; ++b)
            {
                juce::AudioBuffer<float> io (2, 128);
                io.clear();
                runBlock (stage, io, wet);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 128; ++i)
                    {
                        ASSERT_EQ (io.getSample (ch, i), 0.0f) << b << " " << i;
                        ASSERT_EQ (wet.getSample (ch, i), 0.0f) << b << " " << i;
                    }
            }
        }
}

// A NaN or infinity in the input spoils at most the block it came in: every later block
// is finite, in every mode, during a change to every other mode, and when it arrives
// while bypassed (in the history that processing starts from again).
TEST (Quality, NonFiniteInputSpoilsOnlyItsBlock)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };

    for (int mode = 0; mode < numModes; ++mode)
        for (int next = 0; next < numModes; ++next)
            for (int channels = 1; channels <= 2; ++channels)
                for (const auto value : bad)
                    for (const bool bypassed : { false, true })
                    {
                        SCOPED_TRACE ("mode " + juce::String (mode) + " then " + juce::String (next) + ", "
                                      + juce::String (channels) + " channels, " + juce::String (value)
                                      + (bypassed ? ", bypassed" : ""));
                        vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
                        stage.setMode (mode);
                        stage.prepare (44100.0, 64);
                        juce::AudioBuffer<float> wet (channels, 64);

                        for (int b = 0; b < 120; ++b)
                        {
                            auto source = noise (64, b);
                            juce::AudioBuffer<float> io (channels, 64);
                            for (int ch = 0; ch < channels; ++ch)
                                io.copyFrom (ch, 0, source, ch, 0, 64);

                            // next differs from mode: the change starts at block 10 and the
                            // bad value comes while it runs (or in the steady mode).
                            if (b == 10)
                                stage.setMode (next);
                            if (b == 12)
                                io.setSample (channels - 1, 17, value);

                            const bool bypass = bypassed && b >= 11 && b < 14;
                            const auto finite = runBlock (stage, io, wet, bypass);
                            if (b > 12)
                            {
                                ASSERT_TRUE (finite) << "block " << b;
                            }
                        }
                    }
}

// Changes that come while another runs, or while bypassed: the drive stage's output
// (dry and wet added, as a mix would) keeps its level within 1 dB in 1 ms windows and
// steps no more than the steady tone does, so no change is dropped half-way as a step
// and the bypassed signal's delay never jumps.
TEST (Quality, ChangesDuringChangesAndBypassNeverStep)
{
    const double rate = 48000.0;
    const int block = 64, window = 48;
    struct Event
    {
        int block, mode;
        bool bypassed;
    };
    // 1x -> 16x, back during the glide; to 4x during the fade back; 16x; then, bypassed,
    // 1x and 8x again (each across the latency), and playing again in the middle of a glide.
    const std::vector<Event> events = { { 40, 4, false }, { 60, 0, false }, { 80, 2, false }, { 110, 4, false },
                                        { 118, 1, false },  { 150, 1, true }, { 160, 0, true }, { 200, 3, true },
                                        { 215, 3, false }, { 260, 0, false } };

    for (const auto hz : { 220.0, 5000.0 })
    {
        SCOPED_TRACE (juce::String (hz) + " Hz");
        vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
        stage.prepare (rate, block);
        const int numBlocks = 340;
        auto tone = quadratureTone (numBlocks * block, rate, hz, 0.3f);
        juce::AudioBuffer<float> wet (2, block);
        bool bypassed = false;
        size_t next = 0;

        for (int b = 0; b < numBlocks; ++b)
        {
            while (next < events.size() && events[next].block == b)
            {
                stage.setMode (events[next].mode);
                bypassed = events[next].bypassed;
                ++next;
            }

            juce::AudioBuffer<float> io (tone.getArrayOfWritePointers(), 2, b * block, block);
            if (bypassed)
            {
                stage.delayOnly (io.getArrayOfWritePointers(), 2, block);
            }
            else
            {
                stage.process (io.getArrayOfWritePointers(), wet.getArrayOfWritePointers(), 2, block, 1.0f);
                // Dry and driven side by side: both must move together.
                io.addFrom (0, 0, wet, 0, 0, block);
                io.addFrom (1, 0, wet, 1, 0, block);
            }
        }

        // The bypassed stretches carry the dry signal alone: compare each window with the
        // steady level of its own kind (dry alone, or dry and driven).
        const auto levels = windowLevels (tone, window);
        std::vector<bool> dryOnly (levels.size());
        for (size_t w = 0; w < levels.size(); ++w)
        {
            const auto blockAt = (int) (w * window) / block;
            dryOnly[w] = blockAt >= 150 && blockAt < 215;
        }

        const auto dB = std::pow (10.0, 1.0 / 20.0);
        double steadyMixed[2] = { 1.0e9, 0.0 }, steadyDry[2] = { 1.0e9, 0.0 };
        for (auto w = (size_t) (10 * block / window); w < (size_t) (39 * block / window); ++w)
            steadyMixed[0] = std::min (steadyMixed[0], levels[w]), steadyMixed[1] = std::max (steadyMixed[1], levels[w]);
        // Dry alone, steady: the input tone.
        steadyDry[0] = steadyDry[1] = 0.3;

        const auto firstWindow = (size_t) (40 * block / window);
        for (auto w = firstWindow; w + 1 < levels.size(); ++w)
        {
            // Windows that straddle a switch of bypass hold both kinds.
            const auto straddles = dryOnly[w] != dryOnly[w + 1] || (w > 0 && dryOnly[w] != dryOnly[w - 1]);
            if (straddles)
                continue;
            const auto* range = dryOnly[w] ? steadyDry : steadyMixed;
            EXPECT_GE (levels[w], range[0] / dB) << "window at " << w * window;
            EXPECT_LE (levels[w], range[1] * dB) << "window at " << w * window;
        }

        // No step beyond the steady tone's own largest, apart from the switches of
        // bypass themselves (which the processor fades over 20 ms).
        float steadyStep = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 10 * block; i < 39 * block; ++i)
                steadyStep = std::max (steadyStep, std::abs (tone.getSample (ch, i) - tone.getSample (ch, i - 1)));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 40 * block; i < numBlocks * block; ++i)
            {
                if (i == 150 * block || i == 215 * block)
                    continue;
                const auto dryNow = i >= 150 * block && i < 215 * block;
                // Dry alone steps less than dry and driven.
                const auto limit = dryNow ? 1.1f * 2.0f * juce::MathConstants<float>::pi * (float) (hz / rate) * 0.3f
                                          : 1.1f * steadyStep;
                ASSERT_LE (std::abs (tone.getSample (ch, i) - tone.getSample (ch, i - 1)), limit) << ch << " " << i;
            }
    }
}

// The new stages against the framework's own oversampler with the same designs (its
// stages are the reference): the same curve between up and down, the same output within
// rounding, far inside the filters' own pass-band ripple; and the delay that the new
// stages work out is where the framework's impulse response has its centre.
TEST (Quality, HalfBandStagesMatchTheFrameworksOversampler)
{
    const auto& taps = vexalt::designedDriveStages();
    constexpr int block = 256;

    for (int stages = 1; stages < numModes; ++stages)
    {
        SCOPED_TRACE (juce::String (stages) + " stages");
        juce::dsp::Oversampling<float> reference (2);
        reference.clearOversamplingStages();
        for (int s = 0; s < stages; ++s)
        {
            const auto& d = vexalt::OversampledDrive::stageDesigns[s];
            reference.addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, d.width,
                                            d.stopDb, d.width, d.stopDb);
        }
        reference.initProcessing (block);

        vexalt::HalfBandOversampler stagesUnderTest;
        stagesUnderTest.prepare ({ taps.begin(), taps.begin() + stages }, block, 0, 0);

        auto input = noise (16 * block, 3);
        input.setSample (0, 5 * block, 1.0f);   // an impulse on the first channel, loud among the noise
        auto expected = input, actual = input;
        double weighted = 0.0, sum = 0.0;
        float largestDifference = 0.0f, largest = 0.0f;

        for (int start = 0; start < input.getNumSamples(); start += block)
        {
            juce::AudioBuffer<float> e (expected.getArrayOfWritePointers(), 2, start, block);
            juce::dsp::AudioBlock<float> io (e);
            auto up = reference.processSamplesUp (io);
            for (size_t ch = 0; ch < 2; ++ch)
                for (size_t i = 0; i < up.getNumSamples(); ++i)
                    up.setSample ((int) ch, (int) i, std::tanh (2.0f * up.getSample ((int) ch, (int) i)));
            reference.processSamplesDown (io);

            juce::AudioBuffer<float> a (actual.getArrayOfWritePointers(), 2, start, block);
            stagesUnderTest.up (a.getArrayOfReadPointers(), 2, block);
            for (int ch = 0; ch < 2; ++ch)
            {
                auto* x = stagesUnderTest.topRate (ch);
                for (int i = 0; i < block << stages; ++i)
                    x[i] = std::tanh (2.0f * x[i]);
            }
            stagesUnderTest.down (a.getArrayOfWritePointers(), 2, block);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
            {
                largest = std::max (largest, std::abs (expected.getSample (ch, i)));
                largestDifference = std::max (largestDifference, std::abs (expected.getSample (ch, i) - actual.getSample (ch, i)));
            }

        // The filters ripple by 10^(-110/20) ~ 3e-6 of full scale in the stop band; float
        // rounding over a few hundred taps stays below that.
        EXPECT_LT (largestDifference, 3.0e-6f * largest);

        // The framework's impulse response alone (linear, no curve).
        reference.reset();
        juce::AudioBuffer<float> impulse (2, 4 * block);
        impulse.clear();
        impulse.setSample (0, 10, 1.0f);
        for (int start = 0; start < impulse.getNumSamples(); start += block)
        {
            juce::AudioBuffer<float> view (impulse.getArrayOfWritePointers(), 2, start, block);
            juce::dsp::AudioBlock<float> io (view);
            reference.processSamplesUp (io);
            reference.processSamplesDown (io);
        }
        for (int i = 0; i < impulse.getNumSamples(); ++i)
        {
            weighted += (double) i * impulse.getSample (0, i);
            sum += impulse.getSample (0, i);
        }
        EXPECT_NEAR (weighted / sum - 10.0, stagesUnderTest.delay(), 1.0e-3);
    }
}

// Strongest line below 20 kHz away from every multiple of hz, in dB against the
// fundamental: drive 1, compressor idle, mix 1, a 0 dBFS sine (as vexalt-quality-report
// measures it), 2^17-point spectrum under a 7-term Blackman-Harris window.
double strongestAliasDb (int quality, double rate, double hz)
{
    constexpr int fftOrder = 17, fftSize = 1 << fftOrder, settle = 16384, blockSize = 512;
    VexaltAudioProcessor p;
    setParameter (p, "drive", 1.0f);
    setParameter (p, "threshold", 10.0f);
    setQuality (p, quality);
    prepare (p, rate, blockSize);
    auto b = makeSine (2, settle + fftSize, rate, hz, 1.0f);
    processInBlocks (p, b, blockSize);

    constexpr double a[] = { 0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                             0.01081174209837, 0.00077658482522, 0.00001388721735 };
    std::vector<float> data (2 * fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
    {
        double w = 0.0;
        for (int k = 0; k < 7; ++k)
            w += (k % 2 == 0 ? 1.0 : -1.0) * a[k] * std::cos (2.0 * juce::MathConstants<double>::pi * k * i / fftSize);
        data[(size_t) i] = (float) (w * b.getSample (0, settle + i));
    }

    juce::dsp::FFT fft (fftOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto binHz = rate / fftSize;
    const auto guardBins = 12;
    const auto fundamentalBin = (int) std::lround (hz / binHz);
    double fundamental = 0.0, alias = 0.0;
    for (int k = fundamentalBin - guardBins; k <= fundamentalBin + guardBins; ++k)
        fundamental = std::max (fundamental, (double) data[(size_t) k]);

    for (int k = 0; k * binHz < 20000.0; ++k)
    {
        const auto f = k * binHz;
        if (std::abs (f - std::round (f / hz) * hz) > guardBins * binHz)
            alias = std::max (alias, (double) data[(size_t) k]);
    }

    return 20.0 * std::log10 (alias / fundamental);
}

// Every mode at least as clean as the framework's stages made it (measured with them,
// vexalt-quality-report, 2026-12-14), and the best mode at or below -110 dB at every tone.
TEST (Quality, AliasesStayAsLowAsTheFrameworksStagesLeftThem)
{
    struct Row
    {
        double rate, hz;
        double before[numModes];
    };
    const Row table[] = {
        { 44100.0, 997.0, { -61.9, -150.3, -146.7, -147.3, -148.0 } },
        { 44100.0, 5000.0, { -16.2, -39.8, -80.3, -126.4, -126.3 } },
        { 44100.0, 9500.0, { -10.2, -25.6, -43.6, -88.7, -123.4 } },
        { 48000.0, 997.0, { -70.7, -145.8, -145.8, -144.8, -147.7 } },
        { 48000.0, 5000.0, { -21.3, -44.0, -84.6, -121.9, -121.6 } },
        { 48000.0, 9500.0, { -10.1, -25.7, -48.5, -93.3, -116.5 } },
    };

    for (const auto& row : table)
    {
        double best = 0.0;
        for (int mode = 0; mode < numModes; ++mode)
        {
            SCOPED_TRACE (juce::String (row.rate) + " Hz, tone " + juce::String (row.hz) + ", mode " + juce::String (mode));
            const auto alias = strongestAliasDb (mode, row.rate, row.hz);
            // Within half a dB, or under -140 dB, where float rounding in the filters
            // (summed in another order than the framework's) makes the floor.
            EXPECT_LE (alias, std::max (row.before[mode] + 0.5, -140.0));
            best = std::min (best, alias);
        }
        EXPECT_LE (best, -110.0) << row.rate << " Hz, tone " << row.hz;
    }
}
}
