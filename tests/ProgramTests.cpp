#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "StateTestSupport.h"

#include <climits>
#include <vector>

using namespace vexalt::testing;

namespace
{
struct ExpectedProgram
{
    const char* name;
    float threshold, ratio, attack, release, hpf, drive, mix;
};

const ExpectedProgram expectedPrograms[] = {
    { "Master Bus Classic Glue",     -10.0f,  2.0f, 30.0f, 600.0f,  80.0f, 0.10f, 1.00f },
    { "Pop Lead Vocal Glue",         -14.0f,  4.0f, 10.0f, 600.0f, 120.0f, 0.08f, 1.00f },
    { "Punchy Drum Buss",            -16.0f,  4.0f, 10.0f, 100.0f,  60.0f, 0.18f, 0.85f },
    { "Transparent Mastering",        -6.0f,  1.5f, 30.0f, 600.0f, 100.0f, 0.02f, 1.00f },
    { "Parallel Vocal Crusher",      -22.0f, 10.0f,  0.1f, 100.0f, 150.0f, 0.30f, 0.35f },
    { "Hip-Hop Beat Anchor",         -15.0f,  4.0f, 10.0f, 300.0f,  90.0f, 0.15f, 0.90f },
    { "Warm Analog Tape Bus",        -12.0f,  2.0f, 30.0f, 600.0f,  70.0f, 0.25f, 1.00f },
    { "Silky Vocal Stack",           -18.0f,  2.0f,  3.0f, 600.0f, 140.0f, 0.06f, 1.00f },
    { "Acoustic Guitar Glue",         -8.0f,  2.0f, 30.0f, 300.0f, 110.0f, 0.05f, 1.00f },
    { "Aggressive Rock Wall",        -20.0f, 10.0f,  1.0f, 100.0f,  80.0f, 0.22f, 1.00f },
    { "Synthwave Pump",              -14.0f,  4.0f,  3.0f, 100.0f,  50.0f, 0.12f, 1.00f },
    { "Broadcaster Voiceover",       -12.0f,  3.0f, 10.0f, 600.0f,  90.0f, 0.04f, 1.00f },
    { "Snare Punch & Snap",          -15.0f,  4.0f, 30.0f, 100.0f, 100.0f, 0.10f, 0.80f },
    { "Intimate Singer-Songwriter",   -7.0f,  1.5f, 30.0f, 600.0f, 130.0f, 0.02f, 1.00f },
    { "Orchestral Hall Glue",         -5.0f,  2.0f, 30.0f, 600.0f,  60.0f, 0.02f, 1.00f },
    { "R&B Bassline Tightener",      -14.0f,  4.0f, 10.0f, 600.0f,  40.0f, 0.08f, 1.00f },
    { "Lo-Fi Grit & Smash",          -24.0f, 10.0f,  0.1f, 100.0f, 200.0f, 0.35f, 0.50f },
    { "Keys & Piano Leveler",         -9.0f,  2.0f, 30.0f, 600.0f, 100.0f, 0.03f, 1.00f },
    { "Zero-Latency Live Stream",    -10.0f,  2.0f, 10.0f, 600.0f,  90.0f, 0.02f, 1.00f },
    { "Default Initialization",        0.0f,  2.0f, 30.0f, 600.0f,   0.0f, 0.00f, 1.00f },
};

constexpr int numPrograms = (int) std::size (expectedPrograms);

// Snapping to a parameter's grid may move a value by a few float steps, never more.
void expectPlain (VexaltAudioProcessor& p, const char* id, float expected, const juce::String& context)
{
    EXPECT_NEAR (plainValue (p, id), expected, 1.0e-4f * juce::jmax (1.0f, std::abs (expected)))
        << context << ", parameter " << id;
}

void expectProgramValues (VexaltAudioProcessor& p, int index)
{
    const auto& row = expectedPrograms[index];
    const auto context = "program " + juce::String (index) + " (" + row.name + ")";

    expectPlain (p, "threshold", row.threshold, context);
    expectPlain (p, "ratio", row.ratio, context);
    expectPlain (p, "attack", row.attack, context);
    expectPlain (p, "release", row.release, context);
    expectPlain (p, "hpf", row.hpf, context);
    expectPlain (p, "drive", row.drive, context);
    expectPlain (p, "mix", row.mix, context);
}
} // namespace

TEST (FactoryPrograms, CountAndNamesMatchTheTable)
{
    VexaltAudioProcessor p;
    ASSERT_EQ (p.getNumPrograms(), numPrograms);

    for (int i = 0; i < numPrograms; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (expectedPrograms[i].name)) << "program " << i;
}

// Every program writes its seven values over whatever was there, and leaves the output
// gain and the bypass switch alone.
TEST (FactoryPrograms, EachProgramWritesItsRowAndLeavesOutputAndBypass)
{
    VexaltAudioProcessor p;

    for (int i = 0; i < numPrograms; ++i)
    {
        setDistinctiveValues (p);
        setPlainValue (p, "output", 6.0f);
        setPlainValue (p, "bypass", 1.0f);

        p.setCurrentProgram (i);

        EXPECT_EQ (p.getCurrentProgram(), i);
        expectProgramValues (p, i);
        EXPECT_FLOAT_EQ (plainValue (p, "output"), 6.0f) << "program " << i;
        EXPECT_FLOAT_EQ (plainValue (p, "bypass"), 1.0f) << "program " << i;
        EXPECT_EQ (findValueOutOfRange (p), "") << "program " << i;
    }
}

TEST (FactoryPrograms, IndicesAreClamped)
{
    struct Case { int requested; int applied; };
    const Case cases[] = { { 25, 19 }, { -3, 0 }, { -1, 0 }, { 20, 19 }, { 19, 19 },
                           { 0, 0 }, { 18, 18 }, { INT_MAX, 19 }, { INT_MIN, 0 } };

    for (const auto& c : cases)
    {
        VexaltAudioProcessor p;
        setDistinctiveValues (p);
        p.setCurrentProgram (c.requested);

        EXPECT_EQ (p.getCurrentProgram(), c.applied) << "requested " << c.requested;
        expectProgramValues (p, c.applied);
    }
}

TEST (FactoryPrograms, ProgramNamesClampTheIndex)
{
    struct Case { int index; const char* name; };
    const Case cases[] = { { -1, "Master Bus Classic Glue" }, { 20, "Default Initialization" },
                           { INT_MIN, "Master Bus Classic Glue" }, { INT_MAX, "Default Initialization" } };

    VexaltAudioProcessor p;
    for (const auto& c : cases)
        EXPECT_EQ (p.getProgramName (c.index), juce::String (c.name)) << "index " << c.index;
}

// A new instance holds the first program's values while it reports the last program.
TEST (FactoryPrograms, FirstProgramOnAFreshInstanceOnlyMovesTheIndex)
{
    VexaltAudioProcessor p;
    ASSERT_EQ (p.getCurrentProgram(), 19);
    const auto before = snapshot (p);

    p.setCurrentProgram (0);

    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_TRUE (sameValues (snapshot (p), before));
}

TEST (FactoryPrograms, EditingAfterASelectionKeepsTheProgramIndex)
{
    VexaltAudioProcessor p;
    p.setCurrentProgram (7);

    setPlainValue (p, "threshold", -3.0f);
    setPlainValue (p, "mix", 0.2f);
    setPlainValue (p, "output", 2.0f);

    EXPECT_EQ (p.getCurrentProgram(), 7);
    EXPECT_FLOAT_EQ (plainValue (p, "threshold"), -3.0f);
}

TEST (FactoryPrograms, ProgramNamesCannotBeChanged)
{
    VexaltAudioProcessor p;
    p.setCurrentProgram (3);
    const auto before = snapshot (p);

    for (int i : { -1, 0, 3, 19, 20 })
        p.changeProgramName (i, "My Own Setting");

    for (int i = 0; i < numPrograms; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (expectedPrograms[i].name)) << "program " << i;

    EXPECT_EQ (p.getCurrentProgram(), 3);
    EXPECT_TRUE (sameValues (snapshot (p), before));
}

namespace
{
// Records what a host would hear through the processor's listener interface.
struct RecordingListener final : juce::AudioProcessorListener
{
    struct Change { int index; float normalisedValue; };

    std::vector<Change> changes;
    int gestures = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++gestures; }
};
} // namespace

// Selecting a program tells the host about each of the seven writes, in parameter
// order, without change gestures; output and bypass are never reported.
TEST (FactoryPrograms, HostsHearEverySelectedValue)
{
    for (int program : { 0, 4, 19 })
    {
        VexaltAudioProcessor p;
        RecordingListener listener;
        p.addListener (&listener);

        p.setCurrentProgram (program);
        p.removeListener (&listener);

        const auto& row = expectedPrograms[program];
        const float plain[] = { row.threshold, row.ratio, row.attack, row.release, row.hpf, row.drive, row.mix };

        ASSERT_EQ (listener.changes.size(), std::size (plain)) << "program " << program;

        for (size_t i = 0; i < std::size (plain); ++i)
        {
            const auto id = parameterIds[i];
            EXPECT_EQ (listener.changes[i].index, (int) i) << "program " << program;
            EXPECT_NEAR (listener.changes[i].normalisedValue,
                         p.apvts.getParameterRange (id).convertTo0to1 (plain[i]), 1.0e-6f)
                << "program " << program << ", parameter " << id;
        }

        EXPECT_EQ (listener.gestures, 0);
    }
}

// Parameter listeners (the editor's attachments work this way) also see the writes.
TEST (FactoryPrograms, ParameterListenersSeeTheWrites)
{
    struct Counter final : juce::AudioProcessorParameter::Listener
    {
        int changes = 0;
        float lastValue = -1.0f;
        void parameterValueChanged (int, float value) override { ++changes; lastValue = value; }
        void parameterGestureChanged (int, bool) override {}
    };

    VexaltAudioProcessor p;
    Counter thresholdCounter, outputCounter;
    parameter (p, "threshold").addListener (&thresholdCounter);
    parameter (p, "output").addListener (&outputCounter);

    p.setCurrentProgram (16);

    parameter (p, "threshold").removeListener (&thresholdCounter);
    parameter (p, "output").removeListener (&outputCounter);

    EXPECT_EQ (thresholdCounter.changes, 1);
    EXPECT_NEAR (thresholdCounter.lastValue, p.apvts.getParameterRange ("threshold").convertTo0to1 (-24.0f), 1.0e-6f);
    EXPECT_EQ (outputCounter.changes, 0);
}
