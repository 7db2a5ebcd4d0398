// The built CLAP file, loaded the way a DAW loads it: the project's CLAP host
// (vexalt-claphost, on the format's C API) runs it on an audio thread with parameter events,
// state and a key, and its output is compared bit for bit with VexaltAudioProcessor run in
// this process the way the CLAP wrapper feeds it. State moves between the CLAP, the VST3
// (vexalt-vst3run) and the LV2 (vexalt-lv2host) bundles.

#include <gtest/gtest.h>

#include "GoldenValues.h"
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "ProcessorTestUtils.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <clap/ext/params.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace
{
namespace params = vexalt::parameters;

constexpr int resolutionFrames = 32; // the wrapper's event resolution (cmake/ClapPlugin.cmake)
constexpr const char* lv2Uri = "https://plugins.vexalt.audio/vexalt";

struct ToolRun
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

ToolRun runTool (const juce::StringArray& arguments)
{
    // The LV2 host finds the bundle through LV2_PATH: the build's folder alone.
    setenv ("LV2_PATH", juce::File (VEXALT_LV2_BUNDLE_DIR).getParentDirectory().getFullPathName().toRawUTF8(), 1);
    juce::ChildProcess process;
    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + arguments[0].toStdString() };

    ToolRun result;
    result.output = process.readAllProcessOutput().toStdString();
    if (! process.waitForProcessToFinish (300000))
    {
        process.kill();
        result.output += "\n(timed out)";
        return result;
    }
    result.exitCode = (int) process.getExitCode();
    return result;
}

ToolRun runClapHost (juce::StringArray arguments)
{
    arguments.insert (0, VEXALT_CLAPHOST_PATH);
    return runTool (arguments);
}

std::vector<std::string> linesStartingWith (const std::string& text, const std::string& prefix)
{
    juce::StringArray lines;
    lines.addLines (juce::String (text));
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.startsWith (juce::String (prefix)))
            found.push_back (line.toStdString());
    return found;
}

std::vector<std::string> fields (const std::string& line)
{
    juce::StringArray tokens;
    tokens.addTokens (juce::String (line), "\t", {});
    std::vector<std::string> result;
    for (const auto& t : tokens)
        result.push_back (t.toStdString());
    return result;
}

/** The host's "realtime" line: what the plug-in's process calls did on the audio thread. */
struct RealtimeReport
{
    long blocks = 0, quietAllocations = -1, quietLocks = -1, eventBlocks = 0, events = 0, eventAllocations = -1, eventLocks = -1;
};

/** The report in a run's output; false (with the reason in why) when it is not there whole,
    or when the build could not count (a sanitizer's). */
bool realtimeReportIn (const std::string& output, RealtimeReport& report, std::string& why)
{
    const auto lines = linesStartingWith (output, "realtime\t");
    if (lines.size() != 1)
    {
        why = "no single realtime line in:\n" + output;
        return false;
    }
    auto& r = report;
    const auto read = std::sscanf (lines[0].c_str(),
                                   "realtime\tcounted\tblocks %ld\twithout events: allocations %ld locks %ld\twith events (%ld blocks, %ld events): allocations %ld locks %ld",
                                   &r.blocks, &r.quietAllocations, &r.quietLocks, &r.eventBlocks, &r.events, &r.eventAllocations, &r.eventLocks);
    why = lines[0];
    return read == 7;
}

//==============================================================================
juce::AudioBuffer<float> readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = stream != nullptr ? vexalt::compat::createWriter (wav, stream, sampleRate, buffer.getNumChannels(), 32) : nullptr;
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || a.getNumSamples() == 0)
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

/** Where two renders part: "same bits", or the first differing frame and the largest gap. */
std::string difference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return "shapes differ: " + std::to_string (a.getNumChannels()) + "x" + std::to_string (a.getNumSamples()) + " against "
               + std::to_string (b.getNumChannels()) + "x" + std::to_string (b.getNumSamples());
    int first = -1;
    float largest = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
            {
                first = first < 0 ? i : std::min (first, i);
                largest = std::max (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
            }
    return first < 0 ? "same bits" : "first differing frame " + std::to_string (first) + ", largest gap " + std::to_string (largest);
}

//==============================================================================
/** A parameter event: plain value, at a frame of the file. */
struct Move
{
    const char* id;
    float value;
    int frame = 0;
};

struct Render
{
    const char* label;
    double sampleRate;
    int block;
    int program = -1;          // a factory program: loaded as a state saved at it, or as a preset
    std::vector<Move> moves;
    enum class Key { none, silent, fed } key = Key::none;  // none: the key port holds noise, "key" stays off
    bool programAsPreset = false; // found through preset discovery and loaded through preset-load
};

void PrintTo (const Render& r, std::ostream* os) { *os << r.label; }

/** Loud material with level steps, different in each channel; the key is a slow loud
    tone (or, for the "key off" cases, loud noise that would pump anything listening). */
juce::AudioBuffer<float> makeInput (double sampleRate) { return vexalt::test::makeLoudSignal (2, (int) (1.5 * sampleRate) + 77, sampleRate, 11); }

juce::AudioBuffer<float> makeKey (double sampleRate, bool noise)
{
    const int frames = (int) (1.5 * sampleRate) + 77;
    juce::AudioBuffer<float> key (2, frames);
    juce::Random random (5);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            key.setSample (ch, i, noise ? random.nextFloat() * 2.0f - 1.0f
                                        : 0.9f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 55.0 * i / sampleRate + ch));
    return key;
}

juce::RangedAudioParameter& parameterOf (VexaltAudioProcessor& p, const char* id)
{
    auto* parameter = p.apvts.getParameter (id);
    if (parameter == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *parameter;
}

/** The processor's state block at a factory program, as a host would have saved it. */
juce::MemoryBlock stateAtProgram (int program)
{
    VexaltAudioProcessor processor;
    processor.setCurrentProgram (program);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

/** What the plug-in computes in this process when fed as the CLAP wrapper feeds it: every
    bus on at its default layout (the key as the third and fourth channel), the host's
    blocks split where a parameter event falls (rounded up to the wrapper's resolution from
    the start of the piece; an event inside a piece's first resolution frames is applied at
    the piece's start), and the event applied as the wrapper applies it. With withKeyBus
    false, the processor has the main buses alone: the sound before the key existed. */
juce::AudioBuffer<float> renderInProcess (const Render& render, const juce::AudioBuffer<float>& input,
                                          const juce::AudioBuffer<float>& key, bool withKeyBus = true)
{
    VexaltAudioProcessor processor;
    vexalt::test::prepare (processor, render.sampleRate, render.block, 2, withKeyBus ? 2 : 0);

    if (render.program >= 0 && render.programAsPreset)
        processor.setCurrentProgram (render.program);
    else if (render.program >= 0)
    {
        const auto state = stateAtProgram (render.program);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    auto moves = render.moves;
    std::stable_sort (moves.begin(), moves.end(), [] (const Move& a, const Move& b) { return a.frame < b.frame; });
    size_t nextMove = 0;
    const auto apply = [&processor] (const Move& m)
    {
        auto& parameter = parameterOf (processor, m.id);
        const auto normalised = parameter.convertTo0to1 (m.value);
        if (! std::equal_to<float>() (parameter.getValue(), normalised))
        {
            parameter.setValue (normalised);
            parameter.sendValueChangedMessageToListeners (normalised);
        }
    };

    const int frames = input.getNumSamples();
    juce::AudioBuffer<float> output (2, frames);
    juce::AudioBuffer<float> block (withKeyBus ? 4 : 2, render.block);
    juce::MidiBuffer midi;

    for (int start = 0; start < frames; start += render.block)
    {
        const int n = std::min (render.block, frames - start);
        block.setSize (block.getNumChannels(), n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);
        for (int ch = 2; ch < block.getNumChannels(); ++ch)
            if (render.key == Render::Key::silent)
                block.clear (ch, 0, n);
            else
                block.copyFrom (ch, 0, key, ch - 2, start, n);

        for (int done = 0; done < n;)
        {
            // The wrapper's piece: up to the next event at or beyond the resolution, rounded up.
            int piece = n - done;
            if (piece > resolutionFrames)
                for (size_t m = nextMove; m < moves.size() && moves[m].frame < start + n; ++m)
                    if (moves[m].frame - start >= done + resolutionFrames)
                    {
                        const int until = moves[m].frame - start - done;
                        piece = std::min (piece, (until + resolutionFrames - 1) / resolutionFrames * resolutionFrames);
                        break;
                    }

            while (nextMove < moves.size() && moves[nextMove].frame < start + done + piece)
                apply (moves[nextMove++]);

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), done, piece);
            processor.processBlock (view, midi);
            done += piece;
        }

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }

    return output;
}

//==============================================================================
class ClapFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("vexalt-clap-tests-" + juce::String (juce::Random::getSystemRandom().nextInt64())));
        folder->createDirectory();
    }

    static void TearDownTestSuite()
    {
        folder->deleteRecursively();
        delete folder;
        folder = nullptr;
    }

    static juce::File file (const juce::String& name) { return folder->getChildFile (name); }
    static juce::String clap() { return VEXALT_CLAP_FILE; }

    /** The input (and key) files for a rate, written once. */
    static juce::File inputFile (double rate)
    {
        auto f = file ("input-" + juce::String ((int) rate) + ".wav");
        if (! f.existsAsFile())
        {
            EXPECT_TRUE (writeFloatWav (f, makeInput (rate), rate));
        }
        return f;
    }

    static juce::File keyFile (double rate, bool noise)
    {
        auto f = file (juce::String (noise ? "noise-key-" : "tone-key-") + juce::String ((int) rate) + ".wav");
        if (! f.existsAsFile())
        {
            EXPECT_TRUE (writeFloatWav (f, makeKey (rate, noise), rate));
        }
        return f;
    }

    static juce::StringArray setArguments (const std::vector<Move>& moves)
    {
        juce::StringArray arguments;
        for (const auto& m : moves)
        {
            const auto* spec = std::find_if (std::begin (params::table), std::end (params::table),
                                             [&] (const params::Spec& p) { return juce::String (p.id) == m.id; });
            arguments.addArray ({ "--set", juce::String (spec->name) + "=" + juce::String (m.value, 6) + "@" + juce::String (m.frame) });
        }
        return arguments;
    }

    static juce::File* folder;
};

juce::File* ClapFile::folder = nullptr;

TEST_F (ClapFile, DescribesTheSamePluginAsTheOtherFormats)
{
    const auto run = runClapHost ({ "--describe", clap() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto plugin = linesStartingWith (run.output, "plugin\t");
    ASSERT_EQ (plugin.size(), 1u) << run.output;
    EXPECT_EQ (fields (plugin[0]), (std::vector<std::string> { "plugin", VEXALT_CLAP_ID, "Vexalt", "Vexalt Audio", JucePlugin_VersionString,
                                                               "audio-effect,compressor,stereo" }));

    // Every parameter of the table, in its order, with the ID every format derives from the
    // parameter's ID (the framework's string hash, as VST3's), its plain range and default.
    const auto listed = linesStartingWith (run.output, "param\t");
    ASSERT_EQ ((int) listed.size(), params::count) << run.output;
    for (int i = 0; i < params::count; ++i)
    {
        const auto& spec = params::table[i];
        SCOPED_TRACE (spec.id);
        const auto f = fields (listed[(size_t) i]);
        ASSERT_EQ (f.size(), 9u) << listed[(size_t) i];
        EXPECT_EQ (f[1], std::to_string ((uint32_t) juce::String (spec.id).hashCode()));
        EXPECT_EQ (f[2], spec.name);
        EXPECT_EQ ((float) std::stod (f[3]), spec.minimum);
        EXPECT_EQ ((float) std::stod (f[4]), spec.maximum);
        EXPECT_NEAR (std::stod (f[5]), spec.defaultValue, 1.0e-5 * (spec.maximum - spec.minimum));
        EXPECT_NEAR (std::stod (f[6]), spec.defaultValue, 1.0e-5 * (spec.maximum - spec.minimum));
        // Hosts may modulate the continuous parameters: not the switches, the choices, nor
        // "lookahead", whose moves change the latency.
        const auto modulatable = juce::StringArray { "bypass", "key", "quality", "autorelease", "lookahead", "stereo" }.contains (spec.id) == false;
        EXPECT_EQ ((std::stoul (f[7]) & CLAP_PARAM_IS_MODULATABLE) != 0, modulatable) << listed[(size_t) i];
    }

    // The main ports and the key port; a non-main input is CLAP's auxiliary (sidechain) input.
    EXPECT_EQ (linesStartingWith (run.output, "port\t"),
               (std::vector<std::string> { "port\tin\t0\tInput\t2\tstereo\tmain", "port\tin\t1\tSidechain\t2\tstereo\taux",
                                           "port\tout\t0\tOutput\t2\tstereo\tmain" }));

    for (const auto* extension : { "clap.params", "clap.audio-ports", "clap.latency", "clap.tail", "clap.state", "clap.gui" })
        EXPECT_EQ (linesStartingWith (run.output, std::string ("extension\t") + extension + "\t"),
                   std::vector<std::string> { std::string ("extension\t") + extension + "\tyes" });

    EXPECT_EQ (linesStartingWith (run.output, "latency\t"), std::vector<std::string> { "latency\t0" });
    EXPECT_EQ (linesStartingWith (run.output, "tail\t"), std::vector<std::string> { "tail\t9600" }); // 0.2 s at 48 kHz

    // The factory programs as presets kept in the plug-in (location kind 1), factory content
    // (flag 1), for this plug-in, loaded by their index.
    std::vector<std::string> expectedPresets;
    for (size_t i = 0; i < std::size (vexalt::golden::programs); ++i)
        expectedPresets.push_back ("preset\t1\t" + std::to_string (i) + "\t" + vexalt::golden::programs[i].name + "\tclap:" + VEXALT_CLAP_ID + "\t1");
    EXPECT_EQ (linesStartingWith (run.output, "preset\t"), expectedPresets);
    EXPECT_EQ (linesStartingWith (run.output, "extension\tclap.preset-load/2\t"), std::vector<std::string> { "extension\tclap.preset-load/2\tyes" });
}

//==============================================================================
class ClapRender : public ClapFile, public ::testing::WithParamInterface<Render>
{
};

TEST_P (ClapRender, OutputEqualsTheProcessorInProcessBitForBit)
{
    const auto& render = GetParam();
    const auto output = file (juce::String ("render-") + render.label + ".wav");
    const auto keyIsNoise = render.key == Render::Key::none;

    juce::StringArray arguments { "--realtime", "--block", juce::String (render.block) };
    arguments.addArray (setArguments (render.moves));
    if (render.key != Render::Key::silent)
        arguments.addArray ({ "--key", keyFile (render.sampleRate, keyIsNoise).getFullPathName() });
    if (render.program >= 0 && render.programAsPreset)
        arguments.addArray ({ "--preset", vexalt::golden::programs[(size_t) render.program].name });
    else if (render.program >= 0)
    {
        const auto state = file ("program-" + juce::String (render.program) + ".bin");
        ASSERT_TRUE (state.replaceWithData (stateAtProgram (render.program).getData(), stateAtProgram (render.program).getSize()));
        arguments.addArray ({ "--state", state.getFullPathName() });
    }
    arguments.addArray ({ clap(), inputFile (render.sampleRate).getFullPathName(), output.getFullPathName() });

    const auto run = runClapHost (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto input = makeInput (render.sampleRate);
    const auto key = makeKey (render.sampleRate, keyIsNoise);
    const auto hosted = readWav (output);
    const auto expected = renderInProcess (render, input, key);
    EXPECT_TRUE (sameBits (hosted, expected)) << difference (hosted, expected);

    // With "key" off the key port is not heard, whatever it holds: the sound is the one of
    // a processor without the key bus at all.
    if (render.key == Render::Key::none)
    {
        EXPECT_TRUE (sameBits (hosted, renderInProcess (render, input, key, false)));
    }

    // With "key" on and silence on the key port (a host that routes no key), the detector
    // hears silence: no gain reduction at all, the sound of the compressor held open.
    if (render.key == Render::Key::silent)
    {
        auto open = render;
        open.moves = { { "threshold", params::spec (params::threshold).maximum } };
        open.key = Render::Key::none;
        EXPECT_TRUE (sameBits (hosted, renderInProcess (open, input, key, false)));
    }

    // The comparison proves something only if the settings are heard.
    const auto baseline = render.program < 0 && render.moves.empty() ? input : renderInProcess ({ "defaults", render.sampleRate, render.block, -1, {} }, input, key);
    EXPECT_GT (vexalt::test::maxAbsDifference (expected, baseline), 0.01f);

    // No allocation and no lock in a process call without events, and no allocation in
    // any. A parameter event goes through the framework's parameter listeners, which take
    // their listener locks (uncontended unless the message thread is adding or removing a
    // listener at that moment): at most two per event.
    if (! VEXALT_SANITIZER_BUILD)
    {
        RealtimeReport r;
        std::string why;
        ASSERT_TRUE (realtimeReportIn (run.output, r, why)) << why;
        EXPECT_EQ (r.blocks, (input.getNumSamples() + render.block - 1) / render.block);
        EXPECT_EQ (r.events, (long) render.moves.size());
        EXPECT_EQ (r.quietAllocations, 0);
        EXPECT_EQ (r.quietLocks, 0);
        EXPECT_EQ (r.eventAllocations, 0);
        EXPECT_LE (r.eventLocks, 2 * r.events);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Renders, ClapRender,
    ::testing::Values (
        Render { "Defaults48kBlock512", 48000.0, 512, -1, {} },
        Render { "Defaults44kBlock1", 44100.0, 1, -1, {} },
        Render { "Program7At44kBlock32", 44100.0, 32, 7, {} },
        Render { "Program16At48kUneven", 48000.0, 333, 16, {} },
        Render { "PresetPunchyDrumBuss", 48000.0, 32, 2, {}, Render::Key::none, true },
        Render { "PresetLoFiThenEvents", 44100.0, 512, 16, { { "mix", 0.6f, 3000 }, { "output", 4.5f, 3000 } }, Render::Key::none, true },
        Render { "EventsAtStart", 48000.0, 512, -1, { { "threshold", -25.0f }, { "ratio", 8.0f }, { "hpf", 0.0f }, { "link", 60.0f } } },
        // Mid-block events, at frames the wrapper applies exactly and at frames it moves to
        // the start of their piece; automation of every ramped parameter, and the bypass.
        Render { "EventsInsideBlocks44k", 44100.0, 512, -1,
                 { { "threshold", -28.0f, 3 * 512 + 64 }, { "ratio", 6.0f, 3 * 512 + 64 }, { "drive", 0.8f, 9000 },
                   { "mix", 0.5f, 20000 }, { "output", 6.0f, 20017 }, { "attack", 1.0f, 30001 }, { "release", 80.0f, 30001 },
                   { "bypass", 1.0f, 45000 }, { "bypass", 0.0f, 52000 } } },
        // No move of "quality" here: one from 1x changes the latency, which the audio takes on
        // only once the host has heard of it from the message thread, at a moment no render
        // can fix (ClapFile's latency test follows that path).
        Render { "EventsUnevenBlocks", 48000.0, 333, 3, { { "mix", 0.3f, 1000 }, { "threshold", -20.0f, 40000 }, { "link", 50.0f, 50000 } } },
        Render { "KeyFed", 48000.0, 32, -1, { { "key", 1.0f }, { "threshold", -20.0f }, { "hpf", 0.0f } }, Render::Key::fed },
        Render { "KeyOnSilentPort", 44100.0, 512, -1, { { "key", 1.0f }, { "threshold", -20.0f } }, Render::Key::silent }),
    [] (const ::testing::TestParamInfo<Render>& paramInfo) { return std::string (paramInfo.param.label); });

//==============================================================================
// State: the block the CLAP saves is the processor's own (getStateInformation), as in the
// VST3 and LV2, so a session's state moves between the formats.
const std::vector<Move> edited { { "threshold", -25.0f }, { "ratio", 8.0f }, { "hpf", 0.0f }, { "mix", 0.7f }, { "link", 40.0f } };

juce::String lv2StateTtl (const juce::MemoryBlock& state)
{
    return "<urn:vexalt-lv2host:state>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + juce::String (lv2Uri) + "> ;\n\tstate:state [\n\t\t<"
           + lv2Uri + ":StateString> \"" + state.toBase64Encoding() + "\"\n\t] .\n";
}

juce::MemoryBlock stateFromLv2Ttl (const juce::File& ttl)
{
    const auto text = ttl.loadFileAsString();
    const auto value = text.fromFirstOccurrenceOf (":StateString> \"", false, false).upToFirstOccurrenceOf ("\"", false, false);
    juce::MemoryBlock state;
    state.fromBase64Encoding (value);
    return state;
}

TEST_F (ClapFile, StateRoundTripsThroughTheClapAndAcrossFormats)
{
    const Render render { "edited", 48000.0, 512, -1, edited };
    const auto input = makeInput (48000.0);
    const auto expected = renderInProcess (render, input, makeKey (48000.0, true), false);
    const auto in = inputFile (48000.0).getFullPathName();
    ASSERT_GT (vexalt::test::maxAbsDifference (expected, renderInProcess ({ "defaults", 48000.0, 512, -1, {} }, input, input, false)), 0.01f);

    // Saved by the CLAP: the processor's own block, byte for byte.
    const auto clapState = file ("clap.bin");
    auto save = setArguments (edited);
    save.addArray ({ "--save-state", clapState.getFullPathName(), clap(), in, file ("clap-save.wav").getFullPathName() });
    const auto saved = runClapHost (save);
    ASSERT_EQ (saved.exitCode, 0) << saved.output;
    {
        VexaltAudioProcessor processor;
        for (const auto& m : edited)
            vexalt::test::setParameter (processor, m.id, m.value);
        juce::MemoryBlock own;
        processor.getStateInformation (own);
        juce::MemoryBlock fromClap;
        clapState.loadFileAsData (fromClap);
        EXPECT_EQ (fromClap, own);
    }

    const auto expectSound = [&] (const juce::File& out, const ToolRun& run, const char* what)
    {
        ASSERT_EQ (run.exitCode, 0) << what << "\n" << run.output;
        const auto hosted = readWav (out);
        EXPECT_TRUE (sameBits (hosted, expected)) << what << ": " << difference (hosted, expected);
    };

    // CLAP to CLAP, CLAP to VST3, CLAP to LV2.
    const auto clapOut = file ("clap-load.wav"), vst3Out = file ("vst3-load.wav"), lv2Out = file ("lv2-load.wav");
    expectSound (clapOut, runClapHost ({ "--state", clapState.getFullPathName(), clap(), in, clapOut.getFullPathName() }), "CLAP to CLAP");
    expectSound (vst3Out, runTool ({ VEXALT_VST3RUN_PATH, "--plugin-state", clapState.getFullPathName(), VEXALT_VST3_BUNDLE, in, vst3Out.getFullPathName() }),
                     "CLAP to VST3");
    juce::MemoryBlock clapBlock;
    clapState.loadFileAsData (clapBlock);
    const auto ttl = file ("from-clap.ttl");
    ASSERT_TRUE (ttl.replaceWithText (lv2StateTtl (clapBlock)));
    expectSound (lv2Out, runTool ({ VEXALT_LV2HOST_PATH, "--state", ttl.getFullPathName(), lv2Uri, in, lv2Out.getFullPathName() }),
                 "CLAP to LV2");

    // VST3 to CLAP and LV2 to CLAP: each saves after its own parameter changes.
    juce::StringArray vst3Save, lv2Save;
    for (const auto& m : edited)
    {
        vst3Save.addArray ({ "--set", juce::String (m.id) + "=" + juce::String (m.value, 6) });
        lv2Save.addArray ({ "--set", juce::String (m.id) + "=" + juce::String (m.value, 6) });
    }
    const auto vst3State = file ("vst3.bin"), lv2State = file ("lv2.ttl");
    vst3Save.insert (0, VEXALT_VST3RUN_PATH);
    vst3Save.addArray ({ "--save-plugin-state", vst3State.getFullPathName(), VEXALT_VST3_BUNDLE, in, file ("vst3-save.wav").getFullPathName() });
    const auto vst3Run = runTool (vst3Save);
    ASSERT_EQ (vst3Run.exitCode, 0) << vst3Run.output;
    lv2Save.insert (0, VEXALT_LV2HOST_PATH);
    lv2Save.addArray ({ "--save-state", lv2State.getFullPathName(), lv2Uri, in, file ("lv2-save.wav").getFullPathName() });
    const auto lv2Run = runTool (lv2Save);
    ASSERT_EQ (lv2Run.exitCode, 0) << lv2Run.output;
    const auto fromLv2 = file ("from-lv2.bin");
    ASSERT_TRUE (fromLv2.replaceWithData (stateFromLv2Ttl (lv2State).getData(), stateFromLv2Ttl (lv2State).getSize()));

    const auto fromVst3Out = file ("clap-from-vst3.wav"), fromLv2Out = file ("clap-from-lv2.wav");
    expectSound (fromVst3Out, runClapHost ({ "--state", vst3State.getFullPathName(), clap(), in, fromVst3Out.getFullPathName() }), "VST3 to CLAP");
    expectSound (fromLv2Out, runClapHost ({ "--state", fromLv2.getFullPathName(), clap(), in, fromLv2Out.getFullPathName() }), "LV2 to CLAP");
}

//==============================================================================
// Modulation: a CLAP host's modulation (CLAP_EVENT_PARAM_MOD) is added to the value the
// audio hears, within the range, while the value hosts see and save stays the one they set.
struct Modulation
{
    const char* label;
    const char* id;
    float base;                   // in the state loaded before playing
    float amount;                 // sent at modulatedAt, back to 0 at endedAt
    float heard;                  // base + amount within the range
};

void PrintTo (const Modulation& m, std::ostream* os) { *os << m.label; }

class ClapModulation : public ClapFile, public ::testing::WithParamInterface<Modulation>
{
};

TEST_P (ClapModulation, IsHeardAsBasePlusAmountAndNeverSaved)
{
    const auto& m = GetParam();
    constexpr double rate = 48000.0;
    constexpr int modulatedAt = 20 * 512 + 96, endedAt = 50 * 512 + 3 * 32;
    const auto& spec = *std::find_if (std::begin (params::table), std::end (params::table),
                                      [&] (const params::Spec& p) { return juce::String (p.id) == m.id; });

    // The base, set before playing through a state (so that the events of this run are the
    // modulation alone).
    VexaltAudioProcessor atBase;
    vexalt::test::setParameter (atBase, m.id, m.base);
    juce::MemoryBlock baseState;
    atBase.getStateInformation (baseState);
    const auto stateFile = file (juce::String ("modulation-base-") + m.label + ".bin");
    ASSERT_TRUE (stateFile.replaceWithData (baseState.getData(), baseState.getSize()));

    const auto output = file (juce::String ("modulation-") + m.label + ".wav");
    const auto saved = file (juce::String ("modulation-saved-") + m.label + ".bin");
    const auto run = runClapHost ({ "--realtime", "--state", stateFile.getFullPathName(),
                                    "--mod", juce::String (spec.name) + "=" + juce::String (m.amount, 6) + "@" + juce::String (modulatedAt),
                                    "--mod", juce::String (spec.name) + "=0@" + juce::String (endedAt),
                                    "--save-state", saved.getFullPathName(), clap(), inputFile (rate).getFullPathName(),
                                    output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // The sound: the processor in this process with the value itself moved to base +
    // amount for the modulated stretch and back to the base after it.
    const auto input = makeInput (rate);
    const auto key = makeKey (rate, false);
    const Render render { m.label, rate, 512, -1, { { m.id, m.base }, { m.id, m.heard, modulatedAt }, { m.id, m.base, endedAt } } };
    const auto expected = renderInProcess (render, input, key);
    const auto hosted = readWav (output);
    EXPECT_TRUE (sameBits (hosted, expected)) << difference (hosted, expected);

    // The modulation is heard: the stretch differs from the base alone.
    const Render unmodulated { m.label, rate, 512, -1, { { m.id, m.base } } };
    const auto baseSound = renderInProcess (unmodulated, input, key);
    juce::AudioBuffer<float> modulatedStretch (2, endedAt - modulatedAt), baseStretch (2, endedAt - modulatedAt);
    for (int ch = 0; ch < 2; ++ch)
    {
        modulatedStretch.copyFrom (ch, 0, hosted, ch, modulatedAt, endedAt - modulatedAt);
        baseStretch.copyFrom (ch, 0, baseSound, ch, modulatedAt, endedAt - modulatedAt);
    }
    EXPECT_GT (vexalt::test::maxAbsDifference (modulatedStretch, baseStretch), 0.01f);

    // What the host sees and saves afterwards is the base: the state it saved is the one it
    // loaded, byte for byte, and the parameter's value is the base.
    juce::MemoryBlock savedState;
    ASSERT_TRUE (saved.loadFileAsData (savedState));
    EXPECT_EQ (savedState, baseState);
    const auto values = linesStartingWith (run.output, std::string ("value\t") + std::to_string ((uint32_t) juce::String (m.id).hashCode()) + "\t");
    ASSERT_EQ (values.size(), 1u) << run.output;
    EXPECT_EQ ((float) std::stod (fields (values[0])[2]), atBase.apvts.getRawParameterValue (m.id)->load()) << values[0];

    // A modulation neither allocates nor locks on the audio thread: it goes to the
    // parameter, not through the framework's listeners.
    if (! VEXALT_SANITIZER_BUILD)
    {
        RealtimeReport r;
        std::string why;
        ASSERT_TRUE (realtimeReportIn (run.output, r, why)) << why;
        EXPECT_EQ (r.events, 2);
        EXPECT_EQ (r.quietAllocations + r.quietLocks + r.eventAllocations + r.eventLocks, 0) << why;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Amounts, ClapModulation,
    ::testing::Values (
        Modulation { "ThresholdDown", "threshold", -15.0f, -7.0f, -22.0f },
        Modulation { "ThresholdUpBeyondTheRange", "threshold", -15.0f, 40.0f, 10.0f },
        Modulation { "RatioUp", "ratio", 2.0f, 3.0f, 5.0f },
        Modulation { "MixDownBeyondTheRange", "mix", 0.8f, -1.5f, 0.0f },
        Modulation { "OutputUp", "output", -2.0f, 6.0f, 4.0f }),
    [] (const ::testing::TestParamInfo<Modulation>& paramInfo) { return std::string (paramInfo.param.label); });

TEST_F (ClapFile, PresetLoadTakesTheFactoryProgramsKeysAndRefusesOthers)
{
    // The host names the preset by the load key the plug-in declared; anything else is refused
    // and leaves the plug-in as it was.
    const auto in = inputFile (48000.0).getFullPathName();
    const auto out = file ("preset-key.wav");
    const auto loaded = runClapHost ({ "--preset-key", "12", clap(), in, out.getFullPathName() });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.output;
    const auto expected = renderInProcess ({ "program 12", 48000.0, 512, 12, {}, Render::Key::none, true }, makeInput (48000.0),
                                           makeKey (48000.0, true));
    EXPECT_TRUE (sameBits (readWav (out), expected)) << difference (readWav (out), expected);

    for (const auto* key : { "20", "-1", "07", "1x", "x", " 1", "4294967297", "100", "+1" })
    {
        SCOPED_TRACE (std::string ("load key '") + key + "'");
        out.deleteFile();
        const auto refused = runClapHost ({ "--preset-key", key, clap(), in, out.getFullPathName() });
        EXPECT_NE (refused.exitCode, 0);
        EXPECT_NE (refused.output.find ("did not load the preset"), std::string::npos) << refused.output;
        EXPECT_FALSE (out.exists());
    }
}

//==============================================================================
/** The latency the processor reports for a quality at a rate, in this process. */
int latencyInProcess (double rate, int quality)
{
    VexaltAudioProcessor processor;
    vexalt::test::setParameter (processor, "quality", (float) quality);
    vexalt::test::prepare (processor, rate, 512);
    return processor.getLatencySamples();
}

TEST_F (ClapFile, LatencyFollowsQualityAndLookaheadThroughTheLatencyExtension)
{
    // Automated while playing: the plug-in asks for a restart and, when reactivated, tells
    // the host its latency changed and reports the new one. On the audio thread the move
    // allocates nothing and takes only the framework's listener locks (the host hears of
    // the latency from the message thread).
    for (const auto rate : { 44100.0, 48000.0 })
    {
        const auto run = runClapHost ({ "--realtime", "--set", "Quality=3@5000", "--set", "Quality=2@20000", "--settle", "3000", clap(),
                                        inputFile (rate).getFullPathName(), file ("latency.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        if (! VEXALT_SANITIZER_BUILD)
        {
            RealtimeReport r;
            std::string why;
            ASSERT_TRUE (realtimeReportIn (run.output, r, why)) << why;
            EXPECT_EQ (r.events, 2);
            EXPECT_EQ (r.eventAllocations, 0) << why;
            EXPECT_LE (r.eventLocks, 2 * r.events) << why;
        }
        const auto expected = latencyInProcess (rate, 2);
        ASSERT_GT (expected, 0);
        EXPECT_EQ (linesStartingWith (run.output, "latency\t"), std::vector<std::string> { "latency\t0" }) << run.output;
        EXPECT_EQ (linesStartingWith (run.output, "restart\t"),
                   std::vector<std::string> { "restart\tlatency " + std::to_string (expected) + "\tlatency changed yes" })
            << run.output;
    }

    // Restored from a state before activation: the latency is there from the start.
    VexaltAudioProcessor processor;
    vexalt::test::setParameter (processor, "quality", 4.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    ASSERT_TRUE (file ("quality16.bin").replaceWithData (state.getData(), state.getSize()));
    const auto run = runClapHost ({ "--state", file ("quality16.bin").getFullPathName(), clap(), inputFile (48000.0).getFullPathName(),
                                    file ("latency16.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (linesStartingWith (run.output, "latency\t"), std::vector<std::string> { "latency\t" + std::to_string (latencyInProcess (48000.0, 4)) });

    // The lookahead is part of the latency: automated, it restarts the plug-in with the
    // lookahead added (5 ms at 48 kHz: 240 samples); restored with a state, it is there
    // from the start, on top of the quality's.
    const auto automated = runClapHost ({ "--set", "Lookahead=5@5000", "--settle", "3000", clap(),
                                          inputFile (48000.0).getFullPathName(), file ("lookahead.wav").getFullPathName() });
    ASSERT_EQ (automated.exitCode, 0) << automated.output;
    EXPECT_EQ (linesStartingWith (automated.output, "restart\t"),
               std::vector<std::string> { "restart\tlatency 240\tlatency changed yes" }) << automated.output;

    vexalt::test::setParameter (processor, "lookahead", 5.0f);
    processor.getStateInformation (state);
    ASSERT_TRUE (file ("lookahead5.bin").replaceWithData (state.getData(), state.getSize()));
    const auto restored = runClapHost ({ "--state", file ("lookahead5.bin").getFullPathName(), clap(),
                                         inputFile (48000.0).getFullPathName(), file ("lookahead16.wav").getFullPathName() });
    ASSERT_EQ (restored.exitCode, 0) << restored.output;
    EXPECT_EQ (linesStartingWith (restored.output, "latency\t"),
               std::vector<std::string> { "latency\t" + std::to_string (latencyInProcess (48000.0, 4) + 240) });
}

TEST_F (ClapFile, EditorOpensInAnX11WindowAndResizes)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no display";

    const auto run = runClapHost ({ "--gui", clap() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto size = linesStartingWith (run.output, "editor size\t");
    ASSERT_EQ (size.size(), 1u) << run.output;
    const auto dimensions = fields (size[0])[1];
    EXPECT_EQ (linesStartingWith (run.output, "editor window\t"), std::vector<std::string> { "editor window\tmapped\t" + dimensions }) << run.output;

    const auto resized = linesStartingWith (run.output, "editor resized\t");
    if (linesStartingWith (run.output, "editor resizable\tyes").size() == 1)
    {
        ASSERT_EQ (resized.size(), 1u) << run.output;
        const auto f = fields (resized[0]);
        ASSERT_EQ (f.size(), 5u) << resized[0];
        EXPECT_EQ (f[1], "taken");
        EXPECT_NE (f[2], dimensions);
        EXPECT_EQ (f[3], "window " + f[2]) << run.output;
        EXPECT_EQ (f[4], "reported " + f[2]) << run.output;
    }
}

} // namespace
