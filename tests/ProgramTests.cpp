#include <gtest/gtest.h>

#include "GoldenValues.h"
#include "PluginProcessor.h"
#include "StateTestSupport.h"

#include <climits>
#include <vector>

using namespace vexalt::testing;

namespace
{
// What the plug-in is checked against: the published programs, not its own table.
constexpr auto& programs = vexalt::golden::programs;
constexpr auto numPrograms = (int) programs.size();
constexpr auto& programParameterIds = vexalt::golden::programParameterIds;

// Snapping to a parameter's grid may move a value by a few float steps, never more.
void expectPlain (VexaltAudioProcessor& p, const char* id, float expected, const juce::String& context)
{
    EXPECT_NEAR (plainValue (p, id), expected, 1.0e-4f * juce::jmax (1.0f, std::abs (expected)))
        << context << ", parameter " << id;
}

void expectProgramValues (VexaltAudioProcessor& p, int index)
{
    const auto& row = programs[(size_t) index];
    const auto context = "program " + juce::String (index) + " (" + row.name + ")";
    const auto values = vexalt::golden::valuesOf (row);

    for (size_t i = 0; i < values.size(); ++i)
        expectPlain (p, programParameterIds[i], values[i], context);
}
} // namespace

// The table that the processor, the tools and the host checks read holds the published
// values exactly: same names, same order, each value the float nearest to its decimal.
TEST (FactoryPrograms, TableHoldsThePublishedProgramsExactly)
{
    ASSERT_EQ (vexalt::programs::count, numPrograms);
    ASSERT_EQ (vexalt::programs::parametersSet, (int) programParameterIds.size());
    EXPECT_EQ (vexalt::programs::initialProgram, vexalt::golden::initialProgram);

    for (size_t i = 0; i < programs.size(); ++i)
    {
        const auto& code = vexalt::programs::table[i];
        SCOPED_TRACE (programs[i].name);
        EXPECT_STREQ (code.name, programs[i].name);

        const auto values = vexalt::golden::valuesOf (programs[i]);
        for (size_t v = 0; v < values.size(); ++v)
            EXPECT_EQ (code.values[v], values[v]) << programParameterIds[v];
    }
}

TEST (FactoryPrograms, CountAndNamesMatchTheTable)
{
    VexaltAudioProcessor p;
    ASSERT_EQ (p.getNumPrograms(), numPrograms);

    for (int i = 0; i < numPrograms; ++i)
        EXPECT_EQ (p.getProgramName (i), juce::String (programs[(size_t) i].name)) << "program " << i;
}

// Every program writes its seven values over whatever was there and sets the quality
// to 1x (no latency: programs were voiced there); it leaves the output gain, the bypass
// switch, the key and the stereo link alone.
TEST (FactoryPrograms, EachProgramWritesItsRowAtOneTimesAndLeavesOutputBypassKeyAndLink)
{
    VexaltAudioProcessor p;
    p.prepareToPlay (48000.0, 512);

    for (int i = 0; i < numPrograms; ++i)
    {
        setDistinctiveValues (p);
        setPlainValue (p, "output", 6.0f);
        setPlainValue (p, "bypass", 1.0f);
        setPlainValue (p, "quality", 4.0f);

        p.setCurrentProgram (i);

        EXPECT_EQ (p.getCurrentProgram(), i);
        expectProgramValues (p, i);
        EXPECT_FLOAT_EQ (plainValue (p, "quality"), 0.0f) << "program " << i;
        EXPECT_EQ (p.getLatencySamples(), 0) << "program " << i;
        EXPECT_FLOAT_EQ (plainValue (p, "output"), 6.0f) << "program " << i;
        EXPECT_FLOAT_EQ (plainValue (p, "bypass"), 1.0f) << "program " << i;
        EXPECT_FLOAT_EQ (plainValue (p, "key"), 1.0f) << "program " << i;
        EXPECT_FLOAT_EQ (plainValue (p, "link"), 37.3f) << "program " << i;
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
        EXPECT_EQ (p.getProgramName (i), juce::String (programs[(size_t) i].name)) << "program " << i;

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
// order, then the quality (1x), without change gestures; output, bypass, key and link
// are never reported.
TEST (FactoryPrograms, HostsHearEverySelectedValue)
{
    for (int program : { 0, 4, 19 })
    {
        VexaltAudioProcessor p;
        RecordingListener listener;
        p.addListener (&listener);

        p.setCurrentProgram (program);
        p.removeListener (&listener);

        const auto plain = vexalt::golden::valuesOf (programs[(size_t) program]);

        ASSERT_EQ (listener.changes.size(), plain.size() + 1) << "program " << program;

        for (size_t i = 0; i < plain.size(); ++i)
        {
            const auto id = programParameterIds[i];
            EXPECT_EQ (listener.changes[i].index, (int) i) << "program " << program;
            EXPECT_NEAR (listener.changes[i].normalisedValue,
                         p.apvts.getParameterRange (id).convertTo0to1 (plain[i]), 1.0e-6f)
                << "program " << program << ", parameter " << id;
        }

        EXPECT_EQ (listener.changes.back().index, (int) vexalt::parameters::quality);
        EXPECT_EQ (listener.changes.back().normalisedValue, 0.0f);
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
    EXPECT_NEAR (thresholdCounter.lastValue, p.apvts.getParameterRange ("threshold").convertTo0to1 (programs[16].threshold), 1.0e-6f);
    EXPECT_EQ (outputCounter.changes, 0);
}
