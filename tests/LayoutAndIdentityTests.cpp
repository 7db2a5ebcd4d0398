/*
 * Checks what the processor tells a host about itself: the bus layouts it accepts, the buses it
 * declares, and fixed answers such as name, tail, latency and program count. The layout table
 * queries isBusesLayoutSupported without applying anything, while the declared-bus test goes
 * through setBusesLayout to see that a refusal leaves the old layout in place. The identity test
 * walks one processor through preparing, processing, bypass, a state restore, release and a change
 * to mono, with expectIdentity after each stage, so the order of its steps is part of the test.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "StateTestSupport.h"

#include <functional>

using namespace vexalt::testing;
using Set = juce::AudioChannelSet;

// The table fixes the rule: main input and output must be the same set, mono or stereo, and an
// optional second input may be off, mono or stereo whatever the main width is. Sets are told apart
// by speaker layout and not by channel count, so two discrete channels are refused though stereo
// is accepted.
TEST (BusLayouts, MonoToMonoAndStereoToStereoWithAnOptionalKey)
{
    struct Case
    {
        const char* what;
        std::vector<Set> inputs, outputs; // an empty list means the direction has no bus
        bool supported;
    };

    const Case cases[] = {
        { "mono",                        { Set::mono() },             { Set::mono() },             true },
        { "stereo",                      { Set::stereo() },           { Set::stereo() },           true },
        { "mono to stereo",              { Set::mono() },             { Set::stereo() },           false },
        { "stereo to mono",              { Set::stereo() },           { Set::mono() },             false },
        { "5.1",                         { Set::create5point1() },    { Set::create5point1() },    false },
        { "three channels",              { Set::createLCR() },        { Set::createLCR() },        false },
        { "two discrete channels",       { Set::discreteChannels (2) }, { Set::discreteChannels (2) }, false },
        { "one discrete channel",        { Set::discreteChannels (1) }, { Set::discreteChannels (1) }, false },
        { "disabled input, stereo out",  { Set::disabled() },         { Set::stereo() },           false },
        { "stereo in, disabled output",  { Set::stereo() },           { Set::disabled() },         false },
        { "both disabled",               { Set::disabled() },         { Set::disabled() },         false },
        { "no input bus, stereo out",    {},                          { Set::stereo() },           false },
        { "no buses at all",             {},                          {},                          false },
        { "stereo, key off",             { Set::stereo(), Set::disabled() }, { Set::stereo() },    true },
        { "stereo, stereo key",          { Set::stereo(), Set::stereo() },   { Set::stereo() },    true },
        { "stereo, mono key",            { Set::stereo(), Set::mono() },     { Set::stereo() },    true },
        { "mono, stereo key",            { Set::mono(), Set::stereo() },     { Set::mono() },      true },
        { "mono, mono key",              { Set::mono(), Set::mono() },       { Set::mono() },      true },
        { "stereo, 5.1 key",             { Set::stereo(), Set::create5point1() }, { Set::stereo() }, false },
        { "key but main disabled",       { Set::disabled(), Set::stereo() }, { Set::disabled() },  false },
        { "mono to stereo with a key",   { Set::mono(), Set::stereo() },     { Set::stereo() },    false },
        { "a third input bus",           { Set::stereo(), Set::stereo(), Set::stereo() }, { Set::stereo() }, false },
    };

    VexaltAudioProcessor p;

    for (const auto& c : cases)
    {
        // A fresh layout for each case, since the adds below append; the first input is the main
        // bus and the second the key.
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.inputs)  layout.inputBuses.add (s);
        for (const auto& s : c.outputs) layout.outputBuses.add (s);

        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported) << c.what;
    }
}

TEST (BusLayouts, DeclaredBusesAreStereoInputAndOutputAndASidechainThatStartsOff)
{
    VexaltAudioProcessor p;
    // The counts are asserted because the lines below dereference getBus, which returns null for
    // an index that has no bus.
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), Set::stereo());

    // Until a host enables the key, the channels are the ones hosts always saw.
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);

    // The framework applies only what the processor accepts.
    EXPECT_TRUE (p.setBusesLayout ({ { Set::mono(), Set::disabled() }, { Set::mono() } }));
    // Mono in with stereo out is refused, and the mono layout applied just before must survive the
    // refusal, as the next line checks.
    EXPECT_FALSE (p.setBusesLayout ({ { Set::mono(), Set::disabled() }, { Set::stereo() } }));
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::mono());
    EXPECT_TRUE (p.setBusesLayout ({ { Set::stereo(), Set::mono() }, { Set::stereo() } }));
    EXPECT_EQ (p.getTotalNumInputChannels(), 3);
}

namespace
{
// Uses EXPECT rather than ASSERT, so one wrong answer does not hide the others; state goes into
// each failure message to tell which stage broke.
void expectIdentity (VexaltAudioProcessor& p, const char* state)
{
    EXPECT_EQ (p.getName(), "Vexalt") << state;
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.2) << state;
    EXPECT_FALSE (p.acceptsMidi()) << state;
    EXPECT_FALSE (p.producesMidi()) << state;
    EXPECT_FALSE (p.isMidiEffect()) << state;
    EXPECT_EQ (p.getLatencySamples(), 0) << state;
    EXPECT_EQ (p.getNumPrograms(), 20) << state;
    EXPECT_TRUE (p.hasEditor()) << state;
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing()) << state;
    EXPECT_EQ (p.getBypassParameter(), p.getParameters()[vexalt::parameters::bypass]) << state;   // "bypass" is the host's bypass
    EXPECT_EQ (p.getParameters().size(), vexalt::parameters::count) << state;
}

// Runs one block of noise in place. The seed is fixed, so each call gets the same samples, and
// nextFloat's range of 0 to just below 1 is stretched to -1 to just below 1. The callers pass the
// channel count of the layout in force and the block size given to prepareToPlay.
void processNoise (VexaltAudioProcessor& p, int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::Random random (42);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);

    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}
} // namespace

TEST (Identity, SameAnswersInEveryState)
{
    VexaltAudioProcessor p;
    expectIdentity (p, "fresh");

    p.setPlayConfigDetails (2, 2, 48000.0, 256);
    p.prepareToPlay (48000.0, 256);
    expectIdentity (p, "prepared");

    processNoise (p, 2, 256);
    expectIdentity (p, "after processing");

    setPlainValue (p, "bypass", 1.0f);
    processNoise (p, 2, 256);
    expectIdentity (p, "bypassed");

    p.setCurrentProgram (9);
    // The block names just the ratio, so this restores a partial state on top of program 9.
    const auto block = makeStateBlock ("<PARAMETERS><PARAM id=\"ratio\" value=\"3.0\"/></PARAMETERS>");
    p.setStateInformation (block.data(), (int) block.size());
    expectIdentity (p, "after program and restore");

    p.releaseResources();
    expectIdentity (p, "released");

    // The layout changes after releaseResources and before the next prepareToPlay, and the noise
    // that follows has one channel to match it.
    EXPECT_TRUE (p.setBusesLayout ({ { Set::mono(), Set::disabled() }, { Set::mono() } }));
    p.prepareToPlay (44100.0, 64);
    processNoise (p, 1, 64);
    expectIdentity (p, "mono");
}
