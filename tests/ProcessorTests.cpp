#include <gtest/gtest.h>

#include "GoldenValues.h"
#include "ParameterRamp.h"
#include "ProcessorTestUtils.h"
#include "ScopedFlushDenormals.h"
#include "VectorMath.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#if defined (__x86_64__)
 #include <xmmintrin.h>
#endif

using namespace vexalt::test;

namespace
{
constexpr double sampleRate = 48000.0;

//==============================================================================
// How each parameter's default reads in a host: the table's step sets the decimals.
const char* const defaultTexts[] = { "-10.0", "2.0", "30.0", "600", "80.0", "0.10", "1.00", "0.0", "0.00", "0", "0.0", "1x",
                                     "0.0", "0", "0.0", "L/R" };
static_assert (std::size (defaultTexts) == std::size (vexalt::golden::parameters));

// The parameters as hosts see them, against the published values (not the plug-in's
// own table).
TEST (Parameters, TableOfIdsNamesRangesAndDefaults)
{
    VexaltAudioProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), (int) vexalt::golden::parameters.size());

    for (int index = 0; index < params.size(); ++index)
    {
        const auto& row = vexalt::golden::parameters[(size_t) index];
        SCOPED_TRACE (row.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[index]);
        ASSERT_NE (param, nullptr);
        const auto& range = param->getNormalisableRange();
        const auto plain = range.convertFrom0to1 (param->getValue());

        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getParameterIndex(), index);
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.interval);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (plain, row.defaultValue);
        EXPECT_FLOAT_EQ (rawValue (p, row.id), plain);

        // Framework defaults: no unit, generic, automatable, plain value text.
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (param->getCurrentValueAsText(), defaultTexts[index]);
    }

    // "quality" and "stereo" are lists of choices, the rest are numbers.
    auto* quality = dynamic_cast<juce::AudioParameterChoice*> (params[vexalt::parameters::quality]);
    ASSERT_NE (quality, nullptr);
    EXPECT_EQ (quality->choices, juce::StringArray ({ "1x", "2x", "4x", "8x", "16x" }));
    auto* stereoMode = dynamic_cast<juce::AudioParameterChoice*> (params[vexalt::parameters::stereoMode]);
    ASSERT_NE (stereoMode, nullptr);
    EXPECT_EQ (stereoMode->choices, juce::StringArray ({ "L/R", "M/S" }));
    for (int index = 0; index < params.size(); ++index)
        EXPECT_EQ (dynamic_cast<juce::AudioParameterFloat*> (params[index]) != nullptr,
                   index != vexalt::parameters::quality && index != vexalt::parameters::stereoMode);

    // "bypass" is the host's bypass switch, so hosts add no second one.
    EXPECT_EQ (p.getBypassParameter(), params[vexalt::parameters::bypass]);
}

// The table that the processor, the editor, the tools and the host checks read holds
// the published values exactly, units included.
TEST (Parameters, TableHoldsThePublishedValuesExactly)
{
    ASSERT_EQ (vexalt::parameters::count, (int) vexalt::golden::parameters.size());

    for (size_t i = 0; i < vexalt::golden::parameters.size(); ++i)
    {
        const auto& code = vexalt::parameters::table[i];
        const auto& expected = vexalt::golden::parameters[i];
        SCOPED_TRACE (expected.id);

        EXPECT_STREQ (code.id, expected.id);
        EXPECT_STREQ (code.name, expected.name);
        EXPECT_EQ (code.minimum, expected.minimum);
        EXPECT_EQ (code.maximum, expected.maximum);
        EXPECT_EQ (code.step, expected.interval);
        EXPECT_EQ (code.defaultValue, expected.defaultValue);
        EXPECT_STREQ (code.unit, expected.unit);
    }
}

struct SnapCase
{
    const char* id;
    float requested;
    float stored;
};

TEST (Parameters, ValuesSnapToTheIntervalAndClampToTheRange)
{
    const SnapCase cases[] = {
        { "threshold",  25.0f,  10.0f },
        { "threshold", -45.0f, -30.0f },
        { "threshold", -10.04f, -10.0f },
        { "ratio",       1.0f,   1.5f },
        { "attack",      0.0f,   0.1f },
        { "release",   600.4f, 600.0f },
        { "release",  5000.0f, 1200.0f },
        { "hpf",        -5.0f,   0.0f },
        { "drive",     0.123f,  0.12f },
        { "mix",        1.7f,    1.0f },
        { "output",     20.0f,  12.0f },
        { "bypass",     0.37f,  0.37f },
        { "quality",    2.6f,   3.0f },
        { "quality",    9.0f,   4.0f },
        { "quality",   -1.0f,   0.0f },
        { "knee",       30.0f,  24.0f },
        { "knee",       6.04f,   6.0f },
        { "autorelease", 0.7f,   1.0f },
        { "lookahead",  -1.0f,   0.0f },
        { "lookahead",  4.96f,   5.0f },
        { "lookahead",  11.0f,  10.0f },
        { "stereo",      0.6f,   1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.requested));
        VexaltAudioProcessor p;
        setParameter (p, c.id, c.requested);
        EXPECT_NEAR (rawValue (p, c.id), c.stored, 1.0e-5f);
    }

    // Normalised values outside 0..1 from a host clamp as well.
    VexaltAudioProcessor p;
    p.apvts.getParameter ("threshold")->setValueNotifyingHost (1.5f);
    EXPECT_FLOAT_EQ (rawValue (p, "threshold"), 10.0f);
    p.apvts.getParameter ("threshold")->setValueNotifyingHost (-0.5f);
    EXPECT_FLOAT_EQ (rawValue (p, "threshold"), -30.0f);
}

TEST (Processor, HostAnswersOfAFreshInstance)
{
    VexaltAudioProcessor p;
    EXPECT_EQ (p.getName(), "Vexalt");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.2);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getNumPrograms(), 20);
    EXPECT_EQ (p.getCurrentProgram(), 19);
    EXPECT_EQ (p.getProgramName (19), "Default Initialization");
    // Silence until the first block: a host that has not started shows no level.
    EXPECT_EQ (p.inputLevelDb.load(), -100.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -100.0f);

    EXPECT_EQ (p.getBusCount (true), 2);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
}

//==============================================================================
// The chain as the framework provides it: tanhf drive, juce::dsp::Compressor, linear
// mix and output gain, with drive, mix and output moving per sample along the ramps
// (vexalt::ParameterRamp, tested on its own) when they change. With the sidechain filter
// off, the plug-in must match it.
struct Settings
{
    float threshold, ratio, attack, release, drive, mix, output;
};

void applySettings (VexaltAudioProcessor& p, const Settings& s, float hpf)
{
    setParameter (p, "threshold", s.threshold);
    setParameter (p, "ratio", s.ratio);
    setParameter (p, "attack", s.attack);
    setParameter (p, "release", s.release);
    setParameter (p, "hpf", hpf);
    setParameter (p, "drive", s.drive);
    setParameter (p, "mix", s.mix);
    setParameter (p, "output", s.output);
}

Settings snappedSettings (VexaltAudioProcessor& p)
{
    return { rawValue (p, "threshold"), rawValue (p, "ratio"), rawValue (p, "attack"), rawValue (p, "release"),
             rawValue (p, "drive"), rawValue (p, "mix"), rawValue (p, "output") };
}

struct ReferenceChain
{
    // The framework's compressor, taken apart: its ballistics filter for the envelope
    // and its gain law, here with threshold and ratio gliding as the plug-in has them.
    juce::dsp::BallisticsFilter<float> envelope;
    vexalt::ParameterRamp driveGain { vexalt::ParameterRamp::Law::linear };
    vexalt::ParameterRamp mix { vexalt::ParameterRamp::Law::linear };
    vexalt::ParameterRamp outputGain { vexalt::ParameterRamp::Law::multiplicative };
    vexalt::ParameterRamp threshold { vexalt::ParameterRamp::Law::multiplicative };
    vexalt::ParameterRamp thresholdInverse { vexalt::ParameterRamp::Law::multiplicative };
    vexalt::ParameterRamp exponent { vexalt::ParameterRamp::Law::linear };
    bool started = false;

    void prepare (double sr, int blockSize, int channels)
    {
        envelope.prepare ({ sr, (juce::uint32) blockSize, (juce::uint32) channels });
        envelope.setLevelCalculationType (juce::dsp::BallisticsFilterLevelCalculationType::peak);
        for (auto* ramp : { &driveGain, &mix, &outputGain, &threshold, &thresholdInverse, &exponent })
            ramp->setLength (sr, VexaltAudioProcessor::parameterRampSeconds);
    }

    void process (juce::AudioBuffer<float>& block, const Settings& s)
    {
        juce::AudioBuffer<float> dry;
        dry.makeCopyOf (block);

        const auto thresholdGain = juce::Decibels::decibelsToGain (s.threshold, -200.0f);
        const std::pair<vexalt::ParameterRamp*, float> targets[] = {
            { &driveGain, 1.0f + 5.0f * s.drive }, { &mix, s.mix }, { &outputGain, juce::Decibels::decibelsToGain (s.output) },
            { &threshold, thresholdGain }, { &thresholdInverse, 1.0f / thresholdGain }, { &exponent, 1.0f / s.ratio - 1.0f }
        };
        const auto n = (size_t) block.getNumSamples();
        std::vector<float> g (n), m (n), outGain (n), th (n), thInverse (n), ex (n);

        for (const auto& [ramp, target] : targets)
            started ? ramp->setTarget (target) : ramp->snapTo (target);

        started = true;
        driveGain.fill (g.data(), (int) n);
        mix.fill (m.data(), (int) n);
        outputGain.fill (outGain.data(), (int) n);
        threshold.fill (th.data(), (int) n);
        thresholdInverse.fill (thInverse.data(), (int) n);
        exponent.fill (ex.data(), (int) n);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (ch, i, std::tanh (g[(size_t) i] * block.getSample (ch, i)));

        envelope.setAttackTime (s.attack);
        envelope.setReleaseTime (s.release);

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto k = (size_t) i;
                const auto x = block.getSample (ch, i);
                const auto env = envelope.processSample (ch, x);
                block.setSample (ch, i, x * (env < th[k] ? 1.0f : std::pow (env * thInverse[k], ex[k])));
            }

        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const auto k = (size_t) i;
                block.setSample (ch, i, outGain[k] * (dry.getSample (ch, i) * (1.0f - m[k]) + block.getSample (ch, i) * m[k]));
            }
    }
};

TEST (Chain, WithSidechainFilterOffMatchesTheFrameworkCompressorAfterTheDriveCurve)
{
    const Settings settingsPerBlock[] = {
        { -10.0f,  2.0f, 30.0f,  600.0f, 0.1f,  1.0f,   0.0f },
        { -30.0f, 10.0f,  0.1f,   50.0f, 1.0f,  1.0f,   6.0f },
        { -20.0f,  4.0f,  3.0f,  100.0f, 0.35f, 0.5f,  -3.0f },
        {   0.0f,  1.5f, 10.0f, 1200.0f, 0.0f,  0.85f, 12.0f },
        { -24.0f,  8.0f,  1.0f,  300.0f, 0.6f,  0.2f, -12.0f },
    };

    for (const int blockSize : { 64, 512 })
    {
        SCOPED_TRACE (blockSize);
        const int numSamples = (int) sampleRate;
        auto signal = makeLoudSignal (2, numSamples, sampleRate);
        auto expected = signal;

        VexaltAudioProcessor p;
        prepare (p, sampleRate, blockSize);
        ReferenceChain reference;
        reference.prepare (sampleRate, blockSize, 2);

        std::vector<Settings> used;
        processInBlocks (p, signal, blockSize, [&] (int block)
        {
            // Change every setting now and then, as automation would.
            applySettings (p, settingsPerBlock[(size_t) (block / 7) % std::size (settingsPerBlock)], 0.0f);
            used.push_back (snappedSettings (p));
        });

        for (int start = 0, block = 0; start < numSamples; start += blockSize, ++block)
        {
            juce::AudioBuffer<float> b (expected.getArrayOfWritePointers(), 2, start, juce::jmin (blockSize, numSamples - start));
            reference.process (b, used[(size_t) block]);
        }

        // Within a few ulp at +12 dB: the vector power is within 2 ulp of the C library's.
        EXPECT_LT (maxAbsDifference (signal, expected), 3.0e-6f);
        EXPECT_GT (expected.getMagnitude (0, numSamples), 0.5f); // the signal was loud enough to matter
    }
}

TEST (Chain, BlocksLongerThanPreparedAreProcessedLikeShortOnes)
{
    const int numSamples = 20000;
    auto longBlocks = makeLoudSignal (2, numSamples, sampleRate);
    auto shortBlocks = longBlocks;

    VexaltAudioProcessor a, b;
    prepare (a, sampleRate, 256);
    prepare (b, sampleRate, 256);

    processInBlocks (a, longBlocks, 2500);  // nearly ten times the prepared size
    processInBlocks (b, shortBlocks, 250);

    EXPECT_EQ (maxAbsDifference (longBlocks, shortBlocks), 0.0f);
}

//==============================================================================
#if defined (__x86_64__)
// Denormal input reads as zero while a block runs, whether the host has set both flags,
// one of them or neither, and the host's own setting is what its thread has afterwards.
TEST (Processor, FlushesDenormalsInTheBlockAndLeavesTheCallersFlagsAlone)
{
    constexpr unsigned int ftz = 0x8000, daz = 0x0040, flushBits = ftz | daz;   // MXCSR
    const auto callersFlags = _mm_getcsr();

    for (const auto hostSets : { 0u, ftz, daz, flushBits })
    {
        SCOPED_TRACE ("host's flags " + std::to_string (hostSets));
        VexaltAudioProcessor p;
        prepare (p);

        juce::AudioBuffer<float> block (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                block.setSample (ch, i, (i % 2 == 0 ? 1.0f : -1.0f) * 1.0e-40f);   // denormal

        const auto flags = (callersFlags & ~flushBits) | hostSets;
        _mm_setcsr (flags);
        juce::MidiBuffer midi;
        p.processBlock (block, midi);
        const auto flagsAfter = _mm_getcsr();
        _mm_setcsr (callersFlags);

        EXPECT_EQ (flagsAfter & flushBits, flags & flushBits);
        EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    }
}
#endif

#if defined (__x86_64__)
// The guard tells a thread's flags from the arithmetic, not from the register: whichever
// of FTZ and DAZ the caller has set, both are set inside the scope and the caller's own
// controls are back after it (the sticky exception flags aside, which any arithmetic sets).
TEST (Processor, DenormalGuardSetsBothFlagsWhicheverTheCallerHas)
{
    constexpr unsigned int ftz = 0x8000, daz = 0x0040, flushBits = ftz | daz;   // MXCSR
    constexpr unsigned int controls = ~0x3fu;   // all but the exception flags
    const auto callersFlags = _mm_getcsr();

    for (const auto callerSets : { 0u, ftz, daz, flushBits })
    {
        const auto flags = (callersFlags & ~flushBits) | callerSets;
        _mm_setcsr (flags);
        unsigned int inside = 0;
        {
            const ScopedFlushDenormals guard;
            inside = _mm_getcsr();
        }
        const auto after = _mm_getcsr();
        _mm_setcsr (callersFlags);

        EXPECT_EQ (inside & flushBits, flushBits) << "caller's flags " << callerSets;
        EXPECT_EQ (after & controls, flags & controls) << "caller's flags " << callerSets;
    }
}
#endif

TEST (Bypass, IsBitIdenticalAndCopiesTheInputLevel)
{
    VexaltAudioProcessor p;
    prepare (p);
    setParameter (p, "bypass", 1.0f);
    setParameter (p, "output", 12.0f);

    auto signal = makeLoudSignal (2, 512, sampleRate);
    const auto original = signal;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    p.processBlock (signal, midi);

    EXPECT_EQ (maxAbsDifference (signal, original), 0.0f);
    EXPECT_EQ (p.outputLevelDb.load(), p.inputLevelDb.load());
    EXPECT_NEAR (p.inputLevelDb.load(), juce::Decibels::gainToDecibels (original.getMagnitude (0, 512) + 1.0e-5f), 1.0e-6f);
    EXPECT_EQ (midi.getNumEvents(), 1);
}

TEST (Bypass, HalfIsNotBypassedAndJustAboveIs)
{
    for (const auto& [raw, bypassed] : { std::pair { 0.5f, false }, std::pair { 0.51f, true } })
    {
        VexaltAudioProcessor p;
        prepare (p);
        setParameter (p, "bypass", raw);
        auto signal = makeLoudSignal (2, 512, sampleRate);
        const auto original = signal;
        juce::MidiBuffer midi;
        p.processBlock (signal, midi);
        EXPECT_EQ (maxAbsDifference (signal, original) <= 0.0f, bypassed) << raw;
    }
}

TEST (Bypass, FreezesTheCompressorAndFilterState)
{
    // Once the bypass has faded in, the chain stands still: A, the fade, any length of
    // bypassed audio, then B give the same B whatever that length.
    const int blockSize = 512;
    auto a = makeLoudSignal (2, blockSize * 8, sampleRate, 1);
    auto b = makeLoudSignal (2, blockSize * 8, sampleRate, 2);

    const auto bypassedSignal = makeLoudSignal (2, blockSize * 11, sampleRate, 3);

    std::vector<juce::AudioBuffer<float>> results;
    for (const int bypassedBlocks : { 3, 11 })
    {
        VexaltAudioProcessor p;
        prepare (p, sampleRate, blockSize);
        setParameter (p, "threshold", -25.0f);
        setParameter (p, "attack", 3.0f);

        auto a1 = a, b1 = b;
        juce::AudioBuffer<float> bypassed (2, blockSize * bypassedBlocks);
        for (int ch = 0; ch < 2; ++ch)
            bypassed.copyFrom (ch, 0, bypassedSignal, ch, 0, bypassed.getNumSamples());
        processInBlocks (p, a1, blockSize);
        setParameter (p, "bypass", 1.0f);
        processInBlocks (p, bypassed, blockSize);
        setParameter (p, "bypass", 0.0f);
        processInBlocks (p, b1, blockSize);
        results.push_back (b1);
    }

    EXPECT_EQ (maxAbsDifference (results[0], results[1]), 0.0f);
}

/** A prepared processor made as the LV2 wrapper makes it. */
struct Lv2Processor
{
    Lv2Processor() { prepare (*processor); }

    /** One block with the host's switch on or off; whether the audio came out untouched
        once a bypass fade that the block may start is over. */
    bool passesThrough (bool hostSwitchOn)
    {
        const auto fade = (int) std::lround (sampleRate * VexaltAudioProcessor::bypassFadeSeconds);
        auto signal = makeLoudSignal (2, fade + 512, sampleRate, ++seed);
        const auto original = signal;
        juce::MidiBuffer midi;

        if (hostSwitchOn)
            processor->processBlock (signal, midi);
        else
            processor->processBlockBypassed (signal, midi);

        return maxAbsDifference (signal, original, fade) <= 0.0f;
    }

    float bypass() { return rawValue (*processor, "bypass"); }
    void publish() { juce::MemoryBlock saved; processor->getStateInformation (saved); }

    std::unique_ptr<VexaltAudioProcessor> processor = makeAsLv2Wrapper();
    int seed = 0;
};

TEST (Bypass, InLv2TheHostSwitchMovesThePluginSwitchOnlyWhenItMoves)
{
    Lv2Processor lv2;
    auto& p = *lv2.processor;

    // The wrapper is offered no bypass parameter, so it does not rewrite and report
    // "bypass" at every block; the port reaches the processor as processBlockBypassed.
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    // The plug-in's own switch works while the host's is on.
    setParameter (p, "bypass", 1.0f);
    EXPECT_TRUE (lv2.passesThrough (true));
    setParameter (p, "bypass", 0.0f);
    EXPECT_FALSE (lv2.passesThrough (true));

    // The host switches off: the audio passes at once, the plug-in's switch follows on
    // the message thread (here a save, which publishes it as the timer would).
    EXPECT_TRUE (lv2.passesThrough (false));
    EXPECT_EQ (lv2.bypass(), 0.0f);
    lv2.publish();
    EXPECT_EQ (lv2.bypass(), 1.0f);

    // The host switches on again: processing resumes at the very next block, although
    // the plug-in's switch is still on until it is published.
    EXPECT_FALSE (lv2.passesThrough (true));
    EXPECT_EQ (lv2.bypass(), 1.0f);
    lv2.publish();
    EXPECT_EQ (lv2.bypass(), 0.0f);

    // With the host's switch resting, publishing leaves the plug-in's own switch alone.
    setParameter (p, "bypass", 1.0f);
    lv2.publish();
    EXPECT_EQ (lv2.bypass(), 1.0f);
    EXPECT_TRUE (lv2.passesThrough (true));
}

TEST (Bypass, InLv2TheMessageThreadPublishesTheHostSwitchByItself)
{
    // Without a save, the follower's timer moves the plug-in's switch.
    Lv2Processor lv2;
    EXPECT_TRUE (lv2.passesThrough (false));

    struct Poll : juce::Timer
    {
        explicit Poll (Lv2Processor& p) : processor (p) { startTimer (5); }

        void timerCallback() override
        {
            if (processor.bypass() > 0.5f || juce::Time::getMillisecondCounter() > deadline)
            {
                stopTimer();
                juce::MessageManager::getInstance()->stopDispatchLoop();
            }
        }

        Lv2Processor& processor;
        const juce::uint32 deadline = juce::Time::getMillisecondCounter() + 5000;
    } poll (lv2);

    juce::MessageManager::getInstance()->runDispatchLoop();
    EXPECT_EQ (lv2.bypass(), 1.0f);
}

// The audio thread reads two things per block: the host's move that is not published
// yet and the plug-in's switch. A publish on the message thread (or a save) may land
// between the two reads; the block must still see one consistent answer.
TEST (Bypass, InLv2APublishBetweenTheBlocksTwoReadsLeavesItsAnswerAlone)
{
    struct Case
    {
        // Before the block: 'x' a block with the host's switch off, 'o' one with it on,
        // 'p' a publish, 's' the plug-in's own switch turned on.
        const char* before;
        bool hostSwitchOn;
        bool bypassed;
    };

    const Case cases[] = {
        { "xpo",  true,  false },   // the host's switch is back on, not yet published
        { "xp",   true,  false },   // ... and comes back on in this very block
        { "xpop", true,  false },
        { "o",    false, true },
        { "s",    true,  true },
        { "sxpo", true,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.before) + (c.hostSwitchOn ? ", host on" : ", host off"));
        VexaltAudioProcessor p;
        HostBypassFollower follower (*p.apvts.getParameter ("bypass"), *p.apvts.getRawParameterValue ("bypass"));

        for (const auto* step = c.before; *step != 0; ++step)
        {
            switch (*step)
            {
                case 'x': follower.isBypassed (true); break;
                case 'o': follower.isBypassed (false); break;
                case 'p': follower.publish(); break;
                case 's': setParameter (p, "bypass", 1.0f); break;
                default: FAIL() << "unknown step " << *step;
            }
        }

        EXPECT_EQ (follower.isBypassed (! c.hostSwitchOn, [&follower] { follower.publish(); }), c.bypassed);

        // And the block after it, with nothing in between, agrees.
        EXPECT_EQ (follower.isBypassed (! c.hostSwitchOn), c.bypassed);
    }
}

TEST (Bypass, HostSwitchBypassesWithMetering)
{
    // A host switch that is not the bypass parameter (LV2's port, or a host's own
    // bypass elsewhere) passes the audio untouched and still feeds the meters.
    Lv2Processor lv2;
    auto signal = makeLoudSignal (2, 512, sampleRate, 11);
    const auto original = signal;
    juce::MidiBuffer midi;
    lv2.processor->processBlockBypassed (signal, midi);

    EXPECT_EQ (maxAbsDifference (signal, original), 0.0f);
    EXPECT_NEAR (lv2.processor->inputLevelDb.load(), juce::Decibels::gainToDecibels (original.getMagnitude (0, 512) + 1.0e-5f), 1.0e-6f);
    EXPECT_EQ (lv2.processor->outputLevelDb.load(), lv2.processor->inputLevelDb.load());
}

//==============================================================================
TEST (Mix, ZeroAtUnityGainPassesTheInputWhileTheWetPathKeepsRunning)
{
    const int blockSize = 512;
    const int warmBlocks = 40;
    auto warmup = makeLoudSignal (2, blockSize * warmBlocks, sampleRate, 11);
    auto next = makeLoudSignal (2, blockSize * 4, sampleRate, 12);

    VexaltAudioProcessor dryFirst, wetAllAlong, cold;
    for (auto* p : { &dryFirst, &wetAllAlong, &cold })
    {
        prepare (*p, sampleRate, blockSize);
        setParameter (*p, "threshold", -25.0f);
        setParameter (*p, "hpf", 120.0f);
    }

    setParameter (dryFirst, "mix", 0.0f);
    auto passed = warmup;
    processInBlocks (dryFirst, passed, blockSize);
    EXPECT_EQ (maxAbsDifference (passed, warmup), 0.0f);

    auto wetWarmup = warmup;
    processInBlocks (wetAllAlong, wetWarmup, blockSize);

    // Raising the mix continues from the warm state: once the mix's 20 ms ramp is over,
    // exactly as if it had been up all along.
    setParameter (dryFirst, "mix", 1.0f);
    auto afterDry = next, afterWet = next, afterCold = next;
    processInBlocks (dryFirst, afterDry, blockSize);
    processInBlocks (wetAllAlong, afterWet, blockSize);
    processInBlocks (cold, afterCold, blockSize);

    const auto rampEnd = (int) std::lround (sampleRate * VexaltAudioProcessor::parameterRampSeconds);
    EXPECT_EQ (maxAbsDifference (afterDry, afterWet, rampEnd), 0.0f);
    EXPECT_GT (maxAbsDifference (afterDry, afterWet), 1.0e-3f);   // the ramp itself is neither
    EXPECT_GT (maxAbsDifference (afterDry, afterCold, rampEnd), 1.0e-3f);
}

TEST (Mix, OutputGainScalesDryAndWetAndIsNotLimited)
{
    VexaltAudioProcessor p;
    prepare (p);
    setParameter (p, "mix", 0.0f);
    setParameter (p, "output", 12.0f);

    auto signal = makeSine (2, 512, sampleRate, 100.0, 0.9f);
    const auto original = signal;
    juce::MidiBuffer midi;
    p.processBlock (signal, midi);

    const auto gain = juce::Decibels::decibelsToGain (rawValue (p, "output"));
    EXPECT_NEAR (gain, 3.981f, 1.0e-3f);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ (signal.getSample (0, i), gain * original.getSample (0, i));

    EXPECT_GT (signal.getMagnitude (0, 512), 3.5f);
    EXPECT_GT (p.outputLevelDb.load(), 10.0f);
}

//==============================================================================
// With the threshold at its top the compressor never acts: the output is the curve.
struct DriveCase
{
    float drive, input, expected;
};

TEST (Drive, CurveFiguresAndItsBound)
{
    const DriveCase cases[] = {
        { 0.0f, 1.0f,    0.76159416f },    // tanh (1), about -2.37 dB
        { 0.0f, 0.01f,   0.0099996667f },
        { 1.0f, 0.5f,    0.99505475f },    // tanh (3)
        { 0.5f, -0.2f,  -0.60436778f },    // odd symmetry: -tanh (0.7)
        { 1.0f, 1000.0f, 1.0f },
        { 1.0f, -1.0e6f, -1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.drive) + " " + juce::String (c.input));
        VexaltAudioProcessor p;
        prepare (p, sampleRate, 64);
        setParameter (p, "threshold", 10.0f);
        setParameter (p, "drive", c.drive);

        juce::AudioBuffer<float> block (2, 64);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                block.setSample (ch, i, c.input);

        juce::MidiBuffer midi;
        p.processBlock (block, midi);

        for (int i = 0; i < 64; ++i)
        {
            EXPECT_NEAR (block.getSample (0, i), c.expected, 2.0e-7f);
            EXPECT_LE (std::abs (block.getSample (1, i)), 1.0f);
        }
    }
}

TEST (Drive, ThresholdAtZeroNeverReducesTheGain)
{
    VexaltAudioProcessor p;
    prepare (p);
    setParameter (p, "threshold", 0.0f);
    setParameter (p, "drive", 1.0f);
    setParameter (p, "hpf", 0.0f);

    auto signal = makeLoudSignal (2, 48000, sampleRate);
    auto expected = signal;
    processInBlocks (p, signal, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            expected.setSample (ch, i, std::tanh (6.0f * expected.getSample (ch, i)));

    // Within the vector library's 2 ulp of the C library's tanhf near 1.0.
    EXPECT_LE (maxAbsDifference (signal, expected), 2.4e-7f);
}

//==============================================================================
// Gain reduction in dB in the settled second half of a sine, against the same sine
// through the curve alone.
float settledReductionDb (double hz, float hpf)
{
    const int numSamples = 2 * (int) sampleRate;
    const auto amplitude = juce::Decibels::decibelsToGain (-3.0f);

    auto measure = [&] (float threshold)
    {
        VexaltAudioProcessor p;
        prepare (p);
        setParameter (p, "threshold", threshold);
        setParameter (p, "ratio", 10.0f);
        setParameter (p, "hpf", hpf);
        auto signal = makeSine (2, numSamples, sampleRate, hz, amplitude);
        processInBlocks (p, signal, 512);
        return signal.getMagnitude (0, numSamples / 2, numSamples / 2);
    };

    return juce::Decibels::gainToDecibels (measure (10.0f)) - juce::Decibels::gainToDecibels (measure (-20.0f));
}

TEST (Sidechain, HighPassStopsLowFrequenciesFromPumpingTheGain)
{
    const auto lowFull = settledReductionDb (40.0, 0.0f);
    const auto lowFiltered = settledReductionDb (40.0, 250.0f);
    EXPECT_GT (lowFull, 12.0f);
    EXPECT_GE (lowFull - lowFiltered, 10.0f);

    const auto highFull = settledReductionDb (3000.0, 0.0f);
    const auto highFiltered = settledReductionDb (3000.0, 250.0f);
    EXPECT_GT (highFull, 12.0f);
    EXPECT_NEAR (highFull, highFiltered, 0.5f);
}

TEST (Sidechain, FilterStateIsKeptWhileTheFilterIsOff)
{
    // Switching hpf to 0 and back must resume the filter where it stopped, so the
    // output equals a run that never saw the hpf-0 blocks' filter steps.
    const int blockSize = 256;
    auto first = makeLoudSignal (2, blockSize * 10, sampleRate, 21);
    auto middle = makeLoudSignal (2, blockSize * 3, sampleRate, 22);
    auto last = makeLoudSignal (2, blockSize * 10, sampleRate, 23);

    VexaltAudioProcessor p;
    prepare (p, sampleRate, blockSize);
    setParameter (p, "threshold", -20.0f);
    setParameter (p, "hpf", 150.0f);
    processInBlocks (p, first, blockSize);
    setParameter (p, "hpf", 0.0f);
    processInBlocks (p, middle, blockSize);
    setParameter (p, "hpf", 150.0f);
    auto resumed = last;
    processInBlocks (p, resumed, blockSize);

    VexaltAudioProcessor q;
    prepare (q, sampleRate, blockSize);
    setParameter (q, "threshold", -20.0f);
    setParameter (q, "hpf", 150.0f);
    auto firstAgain = makeLoudSignal (2, blockSize * 10, sampleRate, 21);
    processInBlocks (q, firstAgain, blockSize);
    setParameter (q, "hpf", 0.0f);
    auto middleAgain = makeLoudSignal (2, blockSize * 3, sampleRate, 22);
    processInBlocks (q, middleAgain, blockSize);
    setParameter (q, "hpf", 150.0f);
    auto resumedAgain = last;
    processInBlocks (q, resumedAgain, blockSize);

    EXPECT_EQ (maxAbsDifference (resumed, resumedAgain), 0.0f);

    // And a fresh filter would differ: the state really was carried.
    VexaltAudioProcessor fresh;
    prepare (fresh, sampleRate, blockSize);
    setParameter (fresh, "threshold", -20.0f);
    setParameter (fresh, "hpf", 150.0f);
    auto freshLast = last;
    processInBlocks (fresh, freshLast, blockSize);
    EXPECT_GT (maxAbsDifference (resumed, freshLast), 1.0e-4f);
}

//==============================================================================
TEST (Channels, NoStereoLink)
{
    const int n = 48000;
    auto loudLeft = makeSine (2, n, sampleRate, 440.0, 0.9f);
    juce::FloatVectorOperations::multiply (loudLeft.getWritePointer (1), 0.02f, n);
    auto quietLeft = loudLeft;
    quietLeft.clear (0, 0, n);

    for (auto* signal : { &loudLeft, &quietLeft })
    {
        VexaltAudioProcessor p;
        prepare (p);
        setParameter (p, "threshold", -20.0f);
        processInBlocks (p, *signal, 512);
    }

    // The right channel comes out the same whatever the left one does.
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (loudLeft.getSample (1, i), quietLeft.getSample (1, i)) << i;

    // A silent channel stays silent.
    EXPECT_EQ (quietLeft.getMagnitude (0, 0, n), 0.0f);
}

TEST (Channels, MonoRunsChannelZeroAlone)
{
    const int n = 24000;
    auto stereo = makeLoudSignal (2, n, sampleRate, 31);
    juce::AudioBuffer<float> mono (1, n);
    mono.copyFrom (0, 0, stereo, 0, 0, n);

    VexaltAudioProcessor s, m;
    prepare (s, sampleRate, 512, 2);
    prepare (m, sampleRate, 512, 1);
    EXPECT_EQ (m.getTotalNumOutputChannels(), 1);

    processInBlocks (s, stereo, 512);
    processInBlocks (m, mono, 512);

    for (int i = 0; i < n; ++i)
        ASSERT_EQ (mono.getSample (0, i), stereo.getSample (0, i)) << i;
}

//==============================================================================
TEST (Metering, LevelFigures)
{
    VexaltAudioProcessor p;
    prepare (p);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    p.processBlock (silence, midi);
    EXPECT_EQ (p.inputLevelDb.load(), -100.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -100.0f);

    juce::AudioBuffer<float> unitPeak (2, 256);
    unitPeak.clear();
    unitPeak.setSample (1, 100, -1.0f);
    p.processBlock (unitPeak, midi);
    EXPECT_NEAR (p.inputLevelDb.load(), 20.0 * std::log10 (1.00001), 1.0e-6);

    // The larger channel wins: -20 dBFS left, -6 dBFS right.
    auto twoLevels = makeSine (2, 4800, sampleRate, 1000.0, 1.0f);
    juce::FloatVectorOperations::multiply (twoLevels.getWritePointer (0), juce::Decibels::decibelsToGain (-20.0f), 4800);
    juce::FloatVectorOperations::multiply (twoLevels.getWritePointer (1), juce::Decibels::decibelsToGain (-6.0f), 4800);
    p.processBlock (twoLevels, midi);
    EXPECT_NEAR (p.inputLevelDb.load(), -6.0f, 0.01f);

    // Empty blocks leave both levels alone.
    const auto in = p.inputLevelDb.load(), out = p.outputLevelDb.load();
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 64);
    p.processBlock (noSamples, midi);
    p.processBlock (noChannels, midi);
    EXPECT_EQ (p.inputLevelDb.load(), in);
    EXPECT_EQ (p.outputLevelDb.load(), out);
}

TEST (Metering, OutputLevelIsThePeakOfTheFinishedBlock)
{
    VexaltAudioProcessor p;
    prepare (p);
    setParameter (p, "output", 6.0f);
    auto signal = makeLoudSignal (2, 512, sampleRate);
    juce::MidiBuffer midi;
    p.processBlock (signal, midi);
    EXPECT_FLOAT_EQ (p.outputLevelDb.load(), juce::Decibels::gainToDecibels (signal.getMagnitude (0, 512) + 1.0e-5f));
}

//==============================================================================
TEST (Lifecycle, PrepareClearsStateAndReleaseKeepsIt)
{
    const int blockSize = 512;
    auto warm = makeLoudSignal (2, blockSize * 20, sampleRate, 41);
    const auto probe = makeLoudSignal (2, blockSize * 4, sampleRate, 42);

    VexaltAudioProcessor used, fresh;
    prepare (used, sampleRate, blockSize);
    prepare (fresh, sampleRate, blockSize);
    processInBlocks (used, warm, blockSize);

    auto afterRelease = probe;
    used.releaseResources();
    processInBlocks (used, afterRelease, blockSize);

    auto freshOut = probe;
    processInBlocks (fresh, freshOut, blockSize);
    EXPECT_GT (maxAbsDifference (afterRelease, freshOut), 1.0e-3f); // still warm after release

    prepare (used, sampleRate, blockSize);
    auto afterPrepare = probe;
    processInBlocks (used, afterPrepare, blockSize);
    EXPECT_EQ (maxAbsDifference (afterPrepare, freshOut), 0.0f);
}

// A host that stops and resumes without preparing again calls reset(): nothing from before
// the stop may come out after it. Silence in gives silence out from the first sample, in
// every mode, with the key in use and with the sidechain high-pass on.
TEST (Lifecycle, ResetLeavesNothingOfTheAudioBefore)
{
    constexpr int blockSize = 256;
    juce::MidiBuffer midi;

    for (int quality = 0; quality < vexalt::parameters::qualityChoiceCount; ++quality)
    {
        for (const bool keyed : { false, true })
        {
            SCOPED_TRACE (juce::String (quality) + (keyed ? ", key" : ""));
            VexaltAudioProcessor p;
            prepare (p, sampleRate, blockSize, 2, keyed ? 2 : 0);
            setParameter (p, "quality", (float) quality);
            setParameter (p, "key", keyed ? 1.0f : 0.0f);
            setParameter (p, "mix", 0.5f);

            for (int b = 0; b < 8; ++b)
            {
                auto loud = makeLoudSignal (keyed ? 4 : 2, blockSize, sampleRate, b);
                p.processBlock (loud, midi);
            }

            p.reset();

            auto silence = juce::AudioBuffer<float> (keyed ? 4 : 2, blockSize);
            silence.clear();
            p.processBlock (silence, midi);
            EXPECT_EQ (silence.getMagnitude (0, 0, blockSize), 0.0f);
            EXPECT_EQ (silence.getMagnitude (1, 0, blockSize), 0.0f);
        }
    }
}

//==============================================================================
struct PoisonCase
{
    float poison;
    float hpf;
};

TEST (Robustness, ANonFiniteSampleSpoilsOnlyItsOwnBlock)
{
    const PoisonCase cases[] = {
        { std::numeric_limits<float>::quiet_NaN(), 80.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { std::numeric_limits<float>::infinity(), 80.0f },
        { -std::numeric_limits<float>::infinity(), 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.poison) + " hpf " + juce::String (c.hpf));
        const int blockSize = 256;

        VexaltAudioProcessor p;
        prepare (p, sampleRate, blockSize);
        setParameter (p, "hpf", c.hpf);
        setParameter (p, "threshold", -20.0f);

        auto before = makeLoudSignal (2, blockSize * 8, sampleRate, 51);
        processInBlocks (p, before, blockSize);

        auto poisoned = makeLoudSignal (2, blockSize, sampleRate, 52);
        poisoned.setSample (0, 100, c.poison);
        poisoned.setSample (1, 255, c.poison); // the very last sample too
        juce::MidiBuffer midi;
        p.processBlock (poisoned, midi);

        auto after = makeLoudSignal (2, blockSize * 8, sampleRate, 53);
        processInBlocks (p, after, blockSize);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < after.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (after.getSample (ch, i))) << ch << " " << i;

        EXPECT_TRUE (std::isfinite (p.outputLevelDb.load()));
    }
}

//==============================================================================
// The whole chain sounds the same, bit for bit, with every kernel set the processor runs
// (one lane at a time included): the instruction set never changes the sound.
TEST (VectorMath, EveryKernelSetGivesTheProcessorTheSameBits)
{
    const int n = 48000;
    const auto input = makeLoudSignal (2, n, sampleRate, 61);
    const auto sets = vexalt::vecmath::availableKernels();
    ASSERT_GE (sets.size(), 2u);   // the best set and Highway's portable fallback at least

    juce::AudioBuffer<float> reference;
    for (const auto& k : sets)
    {
        SCOPED_TRACE (k.name);
        auto out = input;
        VexaltAudioProcessor p;
        p.setVectorKernels (k);
        prepare (p);
        setParameter (p, "drive", 0.8f);
        setParameter (p, "threshold", -30.0f);
        setParameter (p, "ratio", 6.0f);
        setParameter (p, "mix", 0.7f);
        processInBlocks (p, out, 512);

        if (&k == &sets[0])
            reference = out;
        else
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (0, std::memcmp (reference.getReadPointer (ch), out.getReadPointer (ch), sizeof (float) * (size_t) n)) << ch;
    }
}
}
