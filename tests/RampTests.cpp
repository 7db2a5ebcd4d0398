#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// "drive", "mix" and "output" move to a new value over 20 ms instead of jumping. A -12 dBFS
// 1 kHz sine is run with a setting stepped at a block boundary, and the applied gain is
// recovered sample by sample against runs with the setting held; the click is what is left
// of the output after notching out the tone.

using namespace vexalt::test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int rampSamples = 960;     // 20 ms at 48 kHz
constexpr int stepAt = 12288;        // a block boundary for every block size below
constexpr int signalLength = 2 * stepAt;
const float sineAmplitude = juce::Decibels::decibelsToGain (-12.0f);

using ParameterValues = std::vector<std::pair<const char*, float>>;

/** The sine through a processor with `settings`, `id` at `from` and, from stepAt on, at `to`. */
juce::AudioBuffer<float> render (const ParameterValues& settings, const char* id, float from, float to,
                                 int blockSize, int preparedSize)
{
    VexaltAudioProcessor p;
    prepare (p, sampleRate, preparedSize);

    for (const auto& [parameterId, value] : settings)
        setParameter (p, parameterId, value);

    setParameter (p, id, from);
    auto signal = makeSine (2, signalLength, sampleRate, 1000.0, sineAmplitude);
    processInBlocks (p, signal, blockSize, [&] (int block)
    {
        if (block * blockSize == stepAt)
            setParameter (p, id, to);
    });
    return signal;
}

/** The energy left in channel 0 after notching out the tone: Blackman-Harris window of
    4096 samples centred on the ramp, summed over the bins more than 500 Hz from 1 kHz and
    150 Hz from its other harmonics and DC (where the drive curve and the compressor put
    steady energy of their own). A step splatters far from the tone; a 20 ms ramp's
    sidebands fall off fast beyond 1 / 20 ms. */
double residualEnergy (const juce::AudioBuffer<float>& signal)
{
    constexpr int n = 4096;
    const int first = stepAt + rampSamples / 2 - n / 2;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    std::vector<double> windowed ((size_t) n), cosine ((size_t) n), sine ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        const auto phase = twoPi * i / (n - 1);
        const auto w = 0.35875 - 0.48829 * std::cos (phase) + 0.14128 * std::cos (2 * phase) - 0.01168 * std::cos (3 * phase);
        windowed[(size_t) i] = w * signal.getSample (0, first + i);
        cosine[(size_t) i] = std::cos (twoPi * i / n);
        sine[(size_t) i] = std::sin (twoPi * i / n);
    }

    double energy = 0.0;

    for (int k = 1; k < n / 2; ++k)
    {
        const auto hz = k * sampleRate / n;
        const auto harmonic = std::round (hz / 1000.0);

        const auto isFundamental = harmonic > 0.5 && harmonic < 1.5;
        if (std::abs (hz - 1000.0 * harmonic) < (isFundamental ? 500.0 : 150.0))
            continue;

        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto index = (size_t) (((long long) k * i) % n);
            re += windowed[(size_t) i] * cosine[index];
            im -= windowed[(size_t) i] * sine[index];
        }
        energy += re * re + im * im;
    }

    return energy;
}

/** The largest change between neighbouring samples of a gain read where it can be read. */
float largestStep (const std::vector<float>& gain, const std::vector<bool>& valid)
{
    float largest = 0.0f;
    for (size_t i = 1; i < gain.size(); ++i)
        if (valid[i] && valid[i - 1])
            largest = std::max (largest, std::abs (gain[i] - gain[i - 1]));
    return largest;
}

struct StepCase
{
    int blockSize, preparedSize;
};

// Block sizes across which the ramp runs: many blocks, two, and inside one block (alone,
// and cut into the prepared size's pieces).
const StepCase stepCases[] = { { 32, 32 }, { 512, 512 }, { 4096, 4096 }, { 4096, 256 } };

std::string label (const StepCase& c)
{
    return "blocks of " + std::to_string (c.blockSize) + ", prepared " + std::to_string (c.preparedSize);
}

void reportFigures (const char* what, const StepCase& c, float largest, float allowed, float unsmoothedStep,
                    double reductionDb)
{
    std::printf ("[ figures  ] %s, %s: largest gain step %.6g (ramp allows %.6g, unsmoothed %.4g), "
                 "residual %.1f dB below the unsmoothed step\n",
                 what, label (c).c_str(), (double) largest, (double) allowed, (double) unsmoothedStep, reductionDb);
}

//==============================================================================
// Output from -12 to +12 dB: the gain moves by equal ratios over 20 ms, never by more per
// sample than that, and the tone's neighbourhood aside, the output is at least 30 dB
// cleaner than with the gain stepped.
TEST (Ramps, OutputStepGlidesOver20msAndLosesItsClick)
{
    const ParameterValues settings;   // the defaults: the compressor and drive curve at work

    for (const auto& c : stepCases)
    {
        SCOPED_TRACE (label (c));
        const auto held = render (settings, "output", 0.0f, 0.0f, c.blockSize, c.preparedSize);
        const auto stepped = render (settings, "output", -12.0f, 12.0f, c.blockSize, c.preparedSize);

        const auto g0 = juce::Decibels::decibelsToGain (-12.0f), g1 = juce::Decibels::decibelsToGain (12.0f);
        std::vector<float> gain ((size_t) signalLength);
        std::vector<bool> valid ((size_t) signalLength);
        juce::AudioBuffer<float> unsmoothed (2, signalLength);

        for (int i = 0; i < signalLength; ++i)
        {
            const auto reference = held.getSample (0, i);
            valid[(size_t) i] = std::abs (reference) > 0.1f;
            gain[(size_t) i] = stepped.getSample (0, i) / reference;
            for (int ch = 0; ch < 2; ++ch)
                unsmoothed.setSample (ch, i, held.getSample (ch, i) * (i < stepAt ? g0 : g1));
        }

        // Still before the step, moving for 20 ms after it, then still at the new gain.
        for (int i = 0; i < signalLength; ++i)
        {
            if (! valid[(size_t) i])
                continue;

            const auto g = gain[(size_t) i];
            if (i < stepAt)
                ASSERT_NEAR (g, g0, 1.0e-6f * g0) << i;
            else if (i < stepAt + rampSamples - 1)
                ASSERT_TRUE (g > g0 * 1.0001f && g < g1 * 0.9999f) << i << ": " << g;
            else
                ASSERT_NEAR (g, g1, 1.0e-6f * g1) << i;
        }

        // Equal ratios over 960 samples: the largest step is the last one.
        const auto allowed = g1 * (1.0f - std::pow (g0 / g1, 1.0f / rampSamples));
        const auto largest = largestStep (gain, valid);
        EXPECT_LE (largest, allowed * 1.001f);
        EXPECT_GT (largest, allowed * 0.9f);

        const auto reductionDb = 10.0 * std::log10 (residualEnergy (unsmoothed) / residualEnergy (stepped));
        EXPECT_GE (reductionDb, 30.0);
        reportFigures ("output -12 -> +12 dB", c, largest, allowed, g1 - g0, reductionDb);
    }
}

// Mix from 0 to 1 where the wet signal is far quieter than the dry one (the compressor
// takes well over 10 dB off): the wet share moves by equal steps over 20 ms, and the click
// goes as above.
TEST (Ramps, MixStepGlidesOver20msAndLosesItsClick)
{
    const ParameterValues settings { { "threshold", -30.0f }, { "ratio", 10.0f } };

    for (const auto& c : stepCases)
    {
        SCOPED_TRACE (label (c));
        const auto dry = render (settings, "mix", 0.0f, 0.0f, c.blockSize, c.preparedSize);
        const auto wet = render (settings, "mix", 1.0f, 1.0f, c.blockSize, c.preparedSize);
        const auto stepped = render (settings, "mix", 0.0f, 1.0f, c.blockSize, c.preparedSize);

        std::vector<float> share ((size_t) signalLength);
        std::vector<bool> valid ((size_t) signalLength);
        juce::AudioBuffer<float> unsmoothed (2, signalLength);

        for (int i = 0; i < signalLength; ++i)
        {
            const auto difference = wet.getSample (0, i) - dry.getSample (0, i);
            valid[(size_t) i] = std::abs (difference) > 0.05f;
            share[(size_t) i] = (stepped.getSample (0, i) - dry.getSample (0, i)) / difference;

            for (int ch = 0; ch < 2; ++ch)
                unsmoothed.setSample (ch, i, (i < stepAt ? dry : wet).getSample (ch, i));
        }

        // The wet path really is much quieter, so the step is a loud one.
        EXPECT_LT (wet.getMagnitude (0, stepAt - 4800, 4800), 0.3f * dry.getMagnitude (0, stepAt - 4800, 4800));

        for (int i = 0; i < signalLength; ++i)
        {
            if (! valid[(size_t) i])
                continue;

            const auto m = share[(size_t) i];
            if (i < stepAt)
                ASSERT_NEAR (m, 0.0f, 1.0e-6f) << i;
            else if (i < stepAt + rampSamples - 1)
                ASSERT_NEAR (m, (float) (i - stepAt + 1) / rampSamples, 1.0e-5f) << i;
            else
                ASSERT_NEAR (m, 1.0f, 1.0e-6f) << i;
        }

        const auto allowed = 1.0f / rampSamples;
        const auto largest = largestStep (share, valid);
        EXPECT_LE (largest, allowed * 1.001f + 1.0e-6f);

        const auto reductionDb = 10.0 * std::log10 (residualEnergy (unsmoothed) / residualEnergy (stepped));
        EXPECT_GE (reductionDb, 30.0);
        reportFigures ("mix 0 -> 1", c, largest, allowed, 1.0f, reductionDb);
    }
}

//==============================================================================
// Between the two programs that differ most in drive and mix, and back. At -40 dBFS the
// compressor stays below either program's threshold, so the output is the input times
// (1 - mix) + mix tanh (g x) / x: its sample-to-sample change is bounded by how fast the
// two ramps move, where switching both at once would jump by far more.
TEST (Ramps, ProgramChangeMovesNoFasterThanTheRamps)
{
    const auto transparent = 3, loFi = 16;
    ASSERT_STREQ (vexalt::programs::table[transparent].name, "Transparent Mastering");
    ASSERT_STREQ (vexalt::programs::table[loFi].name, "Lo-Fi Grit & Smash");

    const auto& a = vexalt::programs::table[transparent].values;
    const auto& b = vexalt::programs::table[loFi].values;
    using vexalt::parameters::drive;
    using vexalt::parameters::mix;
    const auto gainA = 1.0f + 5.0f * a[drive], gainB = 1.0f + 5.0f * b[drive];
    const auto perSampleMix = std::abs (a[mix] - b[mix]) / rampSamples;
    const auto perSampleDrive = std::abs (gainA - gainB) / rampSamples;
    // |d ((1 - m) + m g)| <= |dm| (g - 1) + m |dg| + |dm| |dg|, plus the tanh's own
    // curvature along the sine (below 1e-4 at this level).
    const auto allowed = perSampleMix * (std::max (gainA, gainB) - 1.0f) + 1.0f * perSampleDrive
                       + perSampleMix * perSampleDrive + 1.0e-4f;
    const auto unsmoothed = std::abs (((1.0f - a[mix]) + a[mix] * gainA) - ((1.0f - b[mix]) + b[mix] * gainB));
    const auto amplitude = juce::Decibels::decibelsToGain (-40.0f);

    for (const int blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        VexaltAudioProcessor p;
        prepare (p, sampleRate, blockSize);
        p.setCurrentProgram (transparent);

        const auto input = makeSine (2, 3 * stepAt, sampleRate, 1000.0, amplitude);
        auto output = input;
        processInBlocks (p, output, blockSize, [&] (int block)
        {
            if (block * blockSize == stepAt)
                p.setCurrentProgram (loFi);
            else if (block * blockSize == 2 * stepAt)
                p.setCurrentProgram (transparent);
        });

        std::vector<float> gain ((size_t) output.getNumSamples());
        std::vector<bool> valid (gain.size());
        for (size_t i = 0; i < gain.size(); ++i)
        {
            const auto x = input.getSample (0, (int) i);
            valid[i] = std::abs (x) > 0.5f * amplitude;
            gain[i] = output.getSample (0, (int) i) / x;
        }

        const auto largest = largestStep (gain, valid);
        EXPECT_LE (largest, allowed);
        EXPECT_GT (unsmoothed, 100.0f * allowed);

        // Both programs' own gains are reached, each within 20 ms of its change.
        for (const int i : { stepAt - 5, stepAt + rampSamples + 7, 2 * stepAt + rampSamples + 7 })
        {
            const bool onLoFi = i >= stepAt && i < 2 * stepAt;
            const auto m = onLoFi ? b[mix] : a[mix];
            const auto x = input.getSample (0, i);
            EXPECT_NEAR (gain[(size_t) i], (1.0f - m) + m * std::tanh ((onLoFi ? gainB : gainA) * x) / x, 1.0e-4f) << i;
        }

        std::printf ("[ figures  ] program change, blocks of %d: largest gain step %.6g (ramps allow %.6g, "
                     "unsmoothed %.4g)\n", blockSize, (double) largest, (double) allowed, (double) unsmoothed);
    }
}

//==============================================================================
// Processing starts from the values set before the first block, however they were set
// (here a restored state), and after reset() from the values of that moment: no fade from
// the defaults. The check is on the dry path, whose output is the output gain times the
// input, bit for bit.
TEST (Ramps, FirstBlockAfterPrepareOrResetStartsAtTheCurrentValues)
{
    VexaltAudioProcessor source;
    setParameter (source, "mix", 0.0f);
    setParameter (source, "output", 12.0f);
    setParameter (source, "drive", 0.8f);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto gain = juce::Decibels::decibelsToGain (rawValue (source, "output"));

    const auto expectScaledInput = [&] (VexaltAudioProcessor& p, bool expectExact)
    {
        auto signal = makeSine (2, 512, sampleRate, 1000.0, sineAmplitude);
        const auto input = signal;
        juce::MidiBuffer midi;
        p.processBlock (signal, midi);

        int exact = 0;
        for (int i = 0; i < 512; ++i)
            exact += std::equal_to<float>() (signal.getSample (0, i), gain * input.getSample (0, i)) ? 1 : 0;

        if (expectExact)
            EXPECT_EQ (exact, 512);
        else
            EXPECT_LT (exact, 512);   // a ramp ran: the check can see one
    };

    VexaltAudioProcessor restoredAfterPrepare;
    prepare (restoredAfterPrepare);
    restoredAfterPrepare.setStateInformation (state.getData(), (int) state.getSize());
    expectScaledInput (restoredAfterPrepare, true);

    for (const bool withReset : { true, false })
    {
        SCOPED_TRACE (withReset ? "reset" : "no reset");
        VexaltAudioProcessor playing;
        prepare (playing);
        auto warmup = makeSine (2, 2048, sampleRate, 1000.0, sineAmplitude);
        processInBlocks (playing, warmup, 512);

        playing.setStateInformation (state.getData(), (int) state.getSize());
        if (withReset)
            playing.reset();

        expectScaledInput (playing, withReset);
    }
}
}

namespace
{
/** The output over the input, sample by sample, where the input is at least half its
    amplitude (elsewhere the quotient says little). */
struct AppliedGain
{
    std::vector<float> gain;
    std::vector<bool> valid;
};

AppliedGain appliedGain (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, float amplitude)
{
    AppliedGain g { std::vector<float> ((size_t) input.getNumSamples()), std::vector<bool> ((size_t) input.getNumSamples()) };
    for (int i = 0; i < input.getNumSamples(); ++i)
    {
        const auto x = input.getSample (0, i);
        g.valid[(size_t) i] = std::abs (x) > 0.5f * amplitude;
        g.gain[(size_t) i] = output.getSample (0, i) / x;
    }
    return g;
}

/** The largest gap between two applied gains at the same sample, over [first, last). */
float largestGap (const AppliedGain& a, const AppliedGain& b, int first, int last)
{
    float gap = 0.0f;
    for (int i = first; i < last; ++i)
        if (a.valid[(size_t) i])
            gap = std::max (gap, std::abs (a.gain[(size_t) i] - b.gain[(size_t) i]));
    return gap;
}

/** How a change runs: `before` and `after` set the processor up (between blocks), the
    change at stepAt and back at 2 stepAt; `process` runs one block. */
struct Change
{
    std::function<void (VexaltAudioProcessor&)> before, after;
    std::function<void (VexaltAudioProcessor&, juce::AudioBuffer<float>&)> process;
};

void processBlockAsHostDoes (VexaltAudioProcessor& p, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
}

/** A -12 dBFS sine through `change` (timeline: 0 before, stepAt after, 2 stepAt before
    again) and through the two settings held all along; the applied gains of the three. */
struct ChangeRun
{
    AppliedGain changed, heldBefore, heldAfter;
    juce::AudioBuffer<float> input, output, heldBeforeOutput, heldAfterOutput;
};

ChangeRun runChange (const Change& change, int blockSize, std::unique_ptr<VexaltAudioProcessor> (*make)())
{
    const auto length = 3 * stepAt;
    ChangeRun run;

    // A cosine: the changes land on its peaks, where the applied gain reads best (on a
    // zero crossing, a jump between two samples could not be read at all).
    run.input = juce::AudioBuffer<float> (2, length);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            run.input.setSample (ch, i, sineAmplitude * (float) std::cos (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / sampleRate));

    const auto render = [&] (int when)   // -1: changing; 0: held before; 1: held after
    {
        auto p = make();
        prepare (*p, sampleRate, blockSize);
        (when == 1 ? change.after : change.before) (*p);
        auto out = run.input;

        for (int start = 0, index = 0; start < length; start += blockSize, ++index)
        {
            if (when < 0 && start == stepAt)
                change.after (*p);
            else if (when < 0 && start == 2 * stepAt)
                change.before (*p);

            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, length - start));
            change.process (*p, block);
        }
        return out;
    };

    run.output = render (-1);
    run.changed = appliedGain (run.input, run.output, sineAmplitude);
    run.heldBeforeOutput = render (0);
    run.heldAfterOutput = render (1);
    run.heldBefore = appliedGain (run.input, run.heldBeforeOutput, sineAmplitude);
    run.heldAfter = appliedGain (run.input, run.heldAfterOutput, sineAmplitude);
    return run;
}

std::unique_ptr<VexaltAudioProcessor> makePlain() { return std::make_unique<VexaltAudioProcessor>(); }

/** The change and its way back move the applied gain, sample to sample, by no more than
    the settings themselves move it along the sine at that sample (the larger step of the
    two held runs there) plus what a ramp over `rampLength` samples adds: the gap between
    the two held gains over the ramp's length. Switching at once would jump by that whole
    gap. */
void expectNoStepBeyondTheRamp (const ChangeRun& run, int rampLength, const char* what, int blockSize)
{
    // Settled by then (the envelopes of both held runs too).
    const auto gap = largestGap (run.heldBefore, run.heldAfter, stepAt - 4800, stepAt);
    const auto allowed = gap / (float) rampLength;
    float excess = 0.0f;

    for (size_t i = 1; i < run.changed.gain.size(); ++i)
    {
        const auto valid = [&] (const AppliedGain& g) { return g.valid[i] && g.valid[i - 1]; };
        if (! valid (run.changed))
            continue;

        const auto step = [&] (const AppliedGain& g) { return std::abs (g.gain[i] - g.gain[i - 1]); };
        excess = std::max (excess, step (run.changed) - std::max (step (run.heldBefore), step (run.heldAfter)));
    }

    EXPECT_LE (excess, allowed);
    EXPECT_GT (gap, 100.0f * allowed);   // a step at once would show far above the bound
    std::printf ("[ figures  ] %s, blocks of %d: largest gain step beyond the settings' own %.3g "
                 "(a %d-sample ramp allows %.3g), unsmoothed %.4g\n", what, blockSize, (double) excess,
                 rampLength, (double) allowed, (double) gap);
}
}

//==============================================================================
// The same programs at -12 dBFS, where both compress: threshold and ratio act on the gain
// law directly, so they glide too (as do attack and release, through the envelope).
TEST (Ramps, LoudProgramChangeMovesNoFasterThanTheRamps)
{
    const auto transparent = 3, loFi = 16;
    ASSERT_STREQ (vexalt::programs::table[transparent].name, "Transparent Mastering");
    ASSERT_STREQ (vexalt::programs::table[loFi].name, "Lo-Fi Grit & Smash");

    const Change change { [&] (VexaltAudioProcessor& p) { p.setCurrentProgram (transparent); },
                          [&] (VexaltAudioProcessor& p) { p.setCurrentProgram (loFi); }, processBlockAsHostDoes };

    for (const int blockSize : { 32, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto run = runChange (change, blockSize, makePlain);

        // Where both programs compress, the gain moves along the sine by itself: "Lo-Fi"
        // attacks in 0.1 ms, so held, it steps by up to 0.036 per sample. A change that
        // glides adds no step larger than the programs' own largest ones plus what a 20 ms
        // ramp across the gap between them allows; switching at once would jump that
        // whole gap, ten times more.
        const auto largest = [] (const AppliedGain& g) { return largestStep (g.gain, g.valid); };
        const auto gap = largestGap (run.heldBefore, run.heldAfter, stepAt - 4800, stepAt);
        const auto allowed = std::max (largest (run.heldBefore), largest (run.heldAfter)) + gap / (float) rampSamples;
        EXPECT_LE (largest (run.changed), allowed);
        EXPECT_GT (gap, 4.0f * allowed);

        // The click is also measured as broadband energy: what is left after notching out
        // the tone and its harmonics, against the two held runs spliced at the change. With
        // threshold and ratio switched at once it is 5 dB above the splice; gliding, a
        // ramp of 18 dB of threshold and a ratio from 1.5 to 10 over 20 ms still spreads
        // some energy of its own, about 22 dB below it.
        juce::AudioBuffer<float> spliced (2, 3 * stepAt);
        for (int i = 0; i < 3 * stepAt; ++i)
        {
            const auto& held = i < stepAt ? run.heldBeforeOutput : run.heldAfterOutput;
            for (int ch = 0; ch < 2; ++ch)
                spliced.setSample (ch, i, held.getSample (ch, i));
        }

        const auto reductionDb = 10.0 * std::log10 (residualEnergy (spliced) / residualEnergy (run.output));
        EXPECT_GE (reductionDb, 20.0);

        std::printf ("[ figures  ] loud program change, blocks of %d: largest gain step %.4g (the programs' own "
                     "largest plus a 20 ms ramp of the gap allow %.4g; the gap %.4g), residual %.1f dB below "
                     "the spliced step\n", blockSize, (double) largest (run.changed), (double) allowed, (double) gap,
                     reductionDb);
    }
}

//==============================================================================
// Bypass, by the parameter, by a host's own switch (processBlockBypassed) and by LV2's
// "enabled" port, crossfades over 20 ms both ways; once faded the output is the input
// itself.
TEST (Bypass, CrossfadesBothWaysAndThenPassesTheInputItself)
{
    const auto fadeSamples = (int) std::lround (sampleRate * VexaltAudioProcessor::bypassFadeSeconds);
    const auto bypassParameter = [] (float v) { return [v] (VexaltAudioProcessor& p) { setParameter (p, "bypass", v); }; };

    // A host's own switch, on from stepAt to 2 stepAt: processBlockBypassed while it is on.
    bool hostSwitchOn = false;
    const auto hostSwitch = [&] (bool on) { return [&hostSwitchOn, on] (VexaltAudioProcessor&) { hostSwitchOn = on; }; };
    const auto processWithHostSwitch = [&] (VexaltAudioProcessor& p, juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        if (hostSwitchOn)
            p.processBlockBypassed (block, midi);
        else
            p.processBlock (block, midi);
    };

    struct Way
    {
        const char* name;
        Change change;
        std::unique_ptr<VexaltAudioProcessor> (*make)();
    };

    const Way ways[] = {
        { "bypass parameter", { bypassParameter (0.0f), bypassParameter (1.0f), processBlockAsHostDoes }, makePlain },
        { "host's own switch", { hostSwitch (false), hostSwitch (true), processWithHostSwitch }, makePlain },
        { "LV2 enabled port", { hostSwitch (false), hostSwitch (true), processWithHostSwitch }, makeAsLv2Wrapper },
    };

    for (const auto& way : ways)
    {
        for (const int blockSize : { 32, 512 })
        {
            SCOPED_TRACE (std::string (way.name) + ", blocks of " + std::to_string (blockSize));
            const auto run = runChange (way.change, blockSize, way.make);
            expectNoStepBeyondTheRamp (run, fadeSamples, way.name, blockSize);

            // Processed up to the switch, bypassed exactly once the fade is over, until
            // the switch goes back.
            int exact = 0;
            for (int i = stepAt + fadeSamples; i < 2 * stepAt; ++i)
                exact += std::equal_to<float>() (run.output.getSample (1, i), run.input.getSample (1, i)) ? 1 : 0;
            EXPECT_EQ (exact, stepAt - fadeSamples);
            EXPECT_NE (run.output.getSample (0, stepAt - 1), run.input.getSample (0, stepAt - 1));
        }
    }
}

// A processor bypassed when processing starts (by its parameter, or by the host's switch)
// passes the input untouched from the first sample.
TEST (Bypass, BypassedFromTheStartPassesTheInputFromTheFirstSample)
{
    for (const bool byHost : { false, true })
    {
        SCOPED_TRACE (byHost ? "host's switch" : "bypass parameter");
        VexaltAudioProcessor p;
        setParameter (p, "bypass", byHost ? 0.0f : 1.0f);
        setParameter (p, "output", 12.0f);
        prepare (p, sampleRate, 512);

        auto signal = makeSine (2, 512, sampleRate, 1000.0, sineAmplitude);
        const auto input = signal;
        juce::MidiBuffer midi;
        byHost ? p.processBlockBypassed (signal, midi) : p.processBlock (signal, midi);
        EXPECT_EQ (maxAbsDifference (signal, input), 0.0f);
    }
}
