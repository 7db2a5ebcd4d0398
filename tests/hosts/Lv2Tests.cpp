// The built LV2 bundle, loaded the way a DAW loads it: lilv's lv2info and the project's
// own lilv host (vexalt-lv2host) run against the real bundle, and the host's renders are
// compared sample by sample with VexaltAudioProcessor run in this process.

#include <gtest/gtest.h>

#include "GainLaw.h"

#include "GoldenValues.h"
#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "ProcessorTestUtils.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// Parameter properties are published as this URI, a colon and the parameter ID, so the string is
// both the plug-in argument given to the tools and the prefix of the keys the parameter tests look
// up.
constexpr const char* publishedUri = "https://plugins.vexalt.audio/vexalt";
constexpr double testSampleRate = 48000.0;
// Comes to 192123 samples, so each render ends in a short block: 123 samples are left over at a
// block length of 512, and 315 at 333. That makes the comparisons cover a block shorter than the
// prepared size.
constexpr int testLengthSamples = 4 * 48000 + 123; // not a multiple of any block length used
// Largest difference allowed for one sample on a full scale of 1.0, about -120 dB. The replays of
// stored sessions do not use it; they compare bits.
constexpr float sampleTolerance = 1.0e-6f;

// The published values, not the plug-in's own tables.
const auto& expectedParameters = vexalt::golden::parameters;

// Kept in program order, because Render::program indexes it to find the name for "--preset". Sort
// a copy, as the preset listing test does, not this vector.
const std::vector<std::string> factoryProgramNames = []
{
    std::vector<std::string> names;
    for (const auto& program : vexalt::golden::programs)
        names.emplace_back (program.name);
    return names;
}();

//==============================================================================
juce::File bundleFolder() { return juce::File (VEXALT_LV2_BUNDLE_DIR); }

struct ToolRun
{
    // Stays -1 when the tool could not be started or ran out of time, so a check for exit code 0
    // fails in both cases and the output field says which it was.
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

/** Runs a command with LV2_PATH naming the folder that holds the built bundle. */
ToolRun runTool (const juce::StringArray& arguments)
{
    // The final 1 replaces a value already in the environment, so the child searches only this
    // folder and not the LV2 plug-ins installed on the machine. The parent is named because lilv
    // looks for bundles inside the folders on the path. The setting stays in this process and
    // every later child inherits it.
    setenv ("LV2_PATH", bundleFolder().getParentDirectory().getFullPathName().toRawUTF8(), 1);

    juce::ChildProcess process;

    if (! process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + arguments[0].toStdString() };

    ToolRun result;
    // The output is drained before waiting for the exit. A child that writes more than the pipe
    // can hold would otherwise block on its write and not finish.
    result.output = process.readAllProcessOutput().toStdString();

    if (! process.waitForProcessToFinish (120000))
    {
        // Returning from here leaves exitCode at -1, while whatever the tool had printed is kept
        // for the failure message.
        process.kill();
        result.output += "\n(timed out)";
        return result;
    }

    result.exitCode = (int) process.getExitCode();
    return result;
}

ToolRun runHost (const juce::StringArray& arguments)
{
    // The executable comes first and the caller's arguments follow in their order. The signature
    // matches runVst3's, which lets hostRunner take either function.
    juce::StringArray command { VEXALT_LV2HOST_PATH };
    command.addArray (arguments);
    return runTool (command);
}

std::vector<std::string> splitLines (const std::string& text)
{
    // addLines accepts both Unix and Windows line ends, so no stray carriage return reaches the
    // exact comparisons made on these lines.
    juce::StringArray lines;
    lines.addLines (juce::String (text));

    std::vector<std::string> result;

    for (const auto& line : lines)
        result.push_back (line.toStdString());

    return result;
}

std::vector<std::string> splitTabs (const std::string& line)
{
    juce::StringArray fields;
    // Empty fields between neighbouring tabs are kept, so a column keeps its index even when the
    // one before it is blank. An empty line gives an empty vector, which is why callers check the
    // line or the field count before they index.
    fields.addTokens (juce::String (line), "\t", {});

    std::vector<std::string> result;

    for (const auto& field : fields)
        result.push_back (field.toStdString());

    return result;
}

std::string trimmed (const std::string& text) { return juce::String (text).trim().toStdString(); }

//==============================================================================
struct Lv2InfoPort
{
    int index = -1;
    // Full type URIs as lv2info prints them. A port carries several, typically one for its
    // direction and one for its kind, so they are held as a set and asked about through is().
    std::set<std::string> types;
    std::string symbol, designation;

    bool is (const char* typeSuffix) const
    {
        // Compares only the end of each URI. Callers pass the suffix with its "#", as in
        // "#InputPort", so the whole fragment has to match and not just the tail of a longer name.
        return std::any_of (types.begin(), types.end(),
                            [&] (const std::string& t) { return juce::String (t).endsWith (typeSuffix); });
    }
};

/** The sections of lv2info's report that the tests read. */
struct Lv2InfoReport
{
    std::string name;
    std::vector<std::string> requiredFeatures, presets;
    std::vector<Lv2InfoPort> ports;
};

/** "Optional Features: ..." starts a new entry; "http://..." continues the current one. */
bool isKeyLine (const std::string& line)
{
    // The first colon decides. An empty line has none and is rejected before line[0] is read, and
    // a URI is rejected because its scheme starts with a lower-case letter.
    const auto colon = line.find (':');

    if (colon == std::string::npos || colon == 0 || ! juce::CharacterFunctions::isUpperCase ((juce::juce_wchar) line[0]))
        return false;

    // Only letters and spaces may stand before the colon, so "Optional Features:" passes while
    // "Port 3:" does not, because of its digit. The parser therefore tests for port headings
    // itself, before it asks this function.
    return std::all_of (line.begin(), line.begin() + (std::ptrdiff_t) colon,
                        [] (char c) { return juce::CharacterFunctions::isLetter (c) || c == ' '; });
}

// Walks the report once as a small state machine. The section variable says where a line without a
// key belongs, and port says whether the plug-in's own part or a port's part is being read. Once
// the first port heading is seen, port stays non-null, so a "Name:" line inside a port cannot
// overwrite the plug-in's name.
Lv2InfoReport parseLv2Info (const std::string& text)
{
    Lv2InfoReport report;
    enum class Section { none, requiredFeatures, presets, portTypes } section = Section::none;
    // Points into report.ports, which may move its elements when it grows. It is taken afresh
    // straight after each push_back, and any new code that adds ports must do the same.
    Lv2InfoPort* port = nullptr;

    for (const auto& rawLine : splitLines (text))
    {
        const auto line = trimmed (rawLine);
        const auto valueAfter = [&] (const char* key) { return trimmed (line.substr (std::strlen (key))); };
        const auto startsWith = [&] (const char* key) { return line.rfind (key, 0) == 0; };

        if (line.empty())
        {
            // A blank line closes whatever list was open, so later unkeyed text is not added to
            // it.
            section = Section::none;
            continue;
        }

        if (startsWith ("Port ") && line.back() == ':')
        {
            report.ports.push_back ({});
            port = &report.ports.back();
            // The number starts after the five characters of "Port ", and atoi stops at the colon:
            // "Port 12:" gives 12.
            port->index = std::atoi (line.c_str() + 5);
            section = Section::none;
        }
        else if (port != nullptr && startsWith ("Type:"))
        {
            // The first type stands on the key's own line and the others follow on lines of their
            // own. Opening the portTypes section sends those to the last branch of the chain.
            port->types.insert (valueAfter ("Type:"));
            section = Section::portTypes;
        }
        else if (port != nullptr && startsWith ("Symbol:"))
            port->symbol = valueAfter ("Symbol:"), section = Section::none;
        else if (port != nullptr && startsWith ("Designation:"))
            port->designation = valueAfter ("Designation:"), section = Section::none;
        else if (port == nullptr && startsWith ("Name:"))
            report.name = valueAfter ("Name:"), section = Section::none;
        else if (port == nullptr && startsWith ("Required Features:"))
        {
            // As with port types, the first feature shares the line with its key, and the open
            // section collects the rest until a blank line or another key.
            report.requiredFeatures.push_back (valueAfter ("Required Features:"));
            section = Section::requiredFeatures;
        }
        else if (port == nullptr && startsWith ("Presets:"))
        {
            // The heading may stand alone with the names below it. Storing its empty value would
            // add a nameless preset and break the comparison with the factory names.
            if (! valueAfter ("Presets:").empty())
                report.presets.push_back (valueAfter ("Presets:"));

            // While this section is open the general key test is skipped, so a preset called
            // something like "Drums: Tight" is still stored as a name. A blank line, or one of the
            // headings tested earlier in the chain, ends the list.
            section = Section::presets;
        }
        else if (section != Section::presets && isKeyLine (line))
            section = Section::none; // another "Key: value" line
        else if (section == Section::requiredFeatures)
            report.requiredFeatures.push_back (line);
        else if (section == Section::presets)
            report.presets.push_back (line);
        else if (section == Section::portTypes && port != nullptr)
            port->types.insert (line);
    }

    return report;
}

//==============================================================================
juce::AudioBuffer<float> readWav (const juce::File& file, double& sampleRate, bool& isFloat)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream and deletes it with itself. The true argument has
    // the format delete the stream as well when the data is not a WAV file it can read.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    // An unreadable file gives an empty buffer and leaves both output arguments as the caller set
    // them. Callers start them at 0.0 and false, so the failure shows up in their checks.
    if (reader == nullptr)
        return {};

    sampleRate = reader->sampleRate;
    // Recorded separately because the samples are converted to float on reading whatever the file
    // holds; the buffer alone could not show that a host had written integers.
    isFloat = reader->usesFloatingPointData && reader->bitsPerSample == 32;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    // JUCE opens an existing file for output at its end, so without the deletion a second write
    // would be appended after the old WAV data.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    auto writer = stream != nullptr
                      ? vexalt::compat::createWriter (wav, stream, testSampleRate, buffer.getNumChannels(), 32)
                      : nullptr;
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

/** Loud, varied stereo material: noise and tones under a stepped envelope that swings
    from well below to well above every threshold, different in each channel. */
juce::AudioBuffer<float> makeTestSignal()
{
    juce::AudioBuffer<float> signal (2, testLengthSamples);
    // The fixed seed gives the same noise in every run, so a failing comparison can be reproduced.
    juce::Random random (20240611);
    const float levels[] = { 0.9f, 0.05f, 0.5f, 1.0f, 0.15f, 0.7f, 0.02f, 0.95f };
    // The added 1 keeps the level index in range without wrapping. 192123 / 8 is 24015, so a
    // segment is 24016 samples long, and the last sample, 192122, still falls in segment 7.
    const int segment = testLengthSamples / (int) std::size (levels) + 1;

    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = signal.getWritePointer (channel);
        const double toneHz = channel == 0 ? 110.0 : 330.0;
        const double sweepHz = channel == 0 ? 2500.0 : 60.0;
        float lowPassed = 0.0f;

        for (int i = 0; i < testLengthSamples; ++i)
        {
            const double t = i / testSampleRate;
            const float noise = random.nextFloat() * 2.0f - 1.0f;
            // A one-pole low-pass with its corner near 390 Hz at 48 kHz. It adds low-frequency
            // weight to the white noise, which gives the high-pass parameter something to act on.
            lowPassed += 0.05f * (noise - lowPassed);
            // The second channel runs three steps ahead in the same table: it starts at 1.0 while
            // the first starts at 0.9. The two sides are thus loud at different times, which
            // exposes swapped channels.
            const float level = levels[(i / segment + channel * 3) % (int) std::size (levels)];
            // The second sine has the phase f * t * (1 + t), so its frequency is f * (1 + 2t).
            // Over four seconds the first channel climbs from 2500 Hz to about 22.5 kHz, just
            // under the 24 kHz limit, and the second from 60 to about 540 Hz.
            const auto tones = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * toneHz * t)
                             + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * sweepHz * t * (1.0 + t));
            samples[i] = level * (0.35f * noise + 0.8f * lowPassed + 0.6f * (float) tones);
        }
    }

    return signal;
}

//==============================================================================
struct Render
{
    // For the instantiated cases this is also the GoogleTest name and part of the output file
    // name, so it must be unique there and made of letters and digits only.
    const char* label;
    // Otherwise an index into factoryProgramNames, and the number passed to setCurrentProgram.
    int program;                                       // -1: keep the defaults
    // Applied in this order after the program, so an entry here overrides the program's value for
    // the same parameter.
    std::vector<std::pair<const char*, float>> sets;  // parameter ID and plain value
    int blockLength;
};

// GoogleTest finds this overload through the argument's type and prints the label in place of a
// dump of the struct's bytes.
void PrintTo (const Render& render, std::ostream* os) { *os << render.label; }

/** What the plug-in computes in this process, fed like JUCE's LV2 wrapper feeds it. */
juce::AudioBuffer<float> renderInProcess (const juce::AudioBuffer<float>& input, const Render& render)
{
    VexaltAudioProcessor processor;
    // Must come before the processor is prepared, so that the sidechain's channels are counted
    // when it sets itself up and when the blocks below are sized.
    processor.enableAllBuses();
    processor.setRateAndBufferSizeDetails (testSampleRate, render.blockLength);
    processor.prepareToPlay (testSampleRate, render.blockLength);

    // The program is chosen before the single values are set. The other way round, the program
    // would overwrite them and the "PresetThenPatchSet" case would compare the wrong sound.
    if (render.program >= 0)
        processor.setCurrentProgram (render.program);

    for (const auto& [id, value] : render.sets)
    {
        auto* parameter = processor.apvts.getParameter (id);

        // The empty buffer returned for an unknown ID has no samples, so expectRenderMatches stops
        // at its length check.
        if (parameter == nullptr)
        {
            ADD_FAILURE() << "no parameter " << id;
            return {};
        }

        // The list holds plain values such as a ratio of 8, while setValueNotifyingHost expects
        // the 0 to 1 position in the parameter's range.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    juce::AudioBuffer<float> output (input.getNumChannels(), input.getNumSamples());
    juce::MidiBuffer midi;

    for (int start = 0; start < input.getNumSamples(); start += render.blockLength)
    {
        // The last block is cut to what remains. At a block length of 333 it starts at sample
        // 191808 and holds 315 samples.
        const int length = std::min (render.blockLength, input.getNumSamples() - start);
        // The wrapper enables the sidechain bus too; with no key routed it holds silence.
        juce::AudioBuffer<float> block (juce::jmax (input.getNumChannels(), processor.getTotalNumInputChannels()), length);
        // Channels beyond the input's own are not written below, so this is what makes the
        // sidechain silent. The buffer is new for every block and its contents are undefined until
        // cleared.
        block.clear();

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            block.copyFrom (channel, 0, input, channel, start, length);

        // Processing is in place: the block goes in holding the input and comes back holding the
        // output. The MIDI buffer is an empty placeholder that the call requires.
        processor.processBlock (block, midi);

        // Only as many channels as the input has are copied back, which leaves the sidechain's
        // channels out of the result.
        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            output.copyFrom (channel, start, block, channel, 0, length);
    }

    processor.releaseResources();
    return output;
}

using vexalt::test::maxAbsDifference;

//==============================================================================
class Lv2Bundle : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // GoogleTest calls this once for each suite, so the parameterised renders and the VST3
        // tests derived from this fixture get their own folder and signal. The random number in
        // the name keeps test processes that run at the same time apart.
        workFolder = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                         .getChildFile ("vexalt-lv2-tests-" + juce::String (juce::Random::getSystemRandom().nextInt64())));
        workFolder->createDirectory();
        // The signal is kept in memory as well as written to the file, so the in-process render
        // starts from the very samples the hosts read.
        inputSignal = new juce::AudioBuffer<float> (makeTestSignal());
        ASSERT_TRUE (writeFloatWav (inputFile(), *inputSignal));
    }

    static void TearDownTestSuite()
    {
        // Removes every render and state file the suite wrote. The pointers are reset afterwards
        // because the derived suites share these statics and fill them again in their own set-up.
        workFolder->deleteRecursively();
        delete workFolder;
        delete inputSignal;
        workFolder = nullptr;
        inputSignal = nullptr;
    }

    static juce::File inputFile() { return workFolder->getChildFile ("input.wav"); }

    static std::string path (const juce::File& file) { return file.getFullPathName().toStdString(); }

    /** The host's file: 32-bit float, test rate, stereo, full length, and within the
        tolerance of what the processor computed in process. */
    static void expectRenderMatches (const juce::File& hostOutput, const juce::AudioBuffer<float>& expected)
    {
        // Starting values that cannot pass the checks below, for the case that the file cannot be
        // read.
        double sampleRate = 0.0;
        bool isFloat = false;
        const auto hosted = readWav (hostOutput, sampleRate, isFloat);
        EXPECT_EQ (sampleRate, testSampleRate);
        EXPECT_TRUE (isFloat);
        // The ASSERT lines return from this helper only; the calling test is marked as failed but
        // carries on. They stand before the sample comparison so that it runs on buffers of the
        // expected length.
        ASSERT_EQ (hosted.getNumChannels(), 2);
        ASSERT_EQ (hosted.getNumSamples(), testLengthSamples);
        ASSERT_EQ (expected.getNumSamples(), testLengthSamples);
        EXPECT_LE (maxAbsDifference (hosted, expected), sampleTolerance);
    }

    static juce::File* workFolder;
    static juce::AudioBuffer<float>* inputSignal;
};

juce::File* Lv2Bundle::workFolder = nullptr;
juce::AudioBuffer<float>* Lv2Bundle::inputSignal = nullptr;

TEST_F (Lv2Bundle, Lv2InfoListsPluginPortsAndFactoryPresets)
{
    const auto run = runTool ({ VEXALT_LV2INFO_PATH, publishedUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = parseLv2Info (run.output);

    EXPECT_EQ (report.name, "Vexalt");

    // Only the ends of the feature URIs are compared, and further required features do not fail
    // the test.
    for (const auto* feature : { "urid#map", "options#options", "buf-size#boundedBlockLength" })
        EXPECT_TRUE (std::any_of (report.requiredFeatures.begin(), report.requiredFeatures.end(),
                                  [&] (const std::string& f) { return juce::String (f).endsWith (feature); }))
            << feature << " missing from the required features";

    std::vector<std::string> audioIn, audioOut, atomIn, atomOut;

    for (const auto& port : report.ports)
    {
        const bool input = port.is ("#InputPort");
        const bool output = port.is ("#OutputPort");
        // With exactly one direction established here, the input flag alone can pick the list
        // below. Ports that are neither audio nor atom, such as "latency" and "enabled", are left
        // out of all four lists.
        EXPECT_NE (input, output) << "port " << port.index;

        if (port.is ("#AudioPort"))
            (input ? audioIn : audioOut).push_back (port.symbol + " " + port.designation);
        else if (port.is ("#AtomPort"))
            (input ? atomIn : atomOut).push_back (port.symbol);
    }

    // JUCE's LV2 wrapper publishes the default layout only: stereo, no mono variant, and
    // the sidechain's stereo pair after the main inputs.
    const std::vector<std::string> stereoIn { "audio_in_1 http://lv2plug.in/ns/ext/port-groups#left",
                                              "audio_in_2 http://lv2plug.in/ns/ext/port-groups#right",
                                              "audio_in_3 http://lv2plug.in/ns/ext/port-groups#left",
                                              "audio_in_4 http://lv2plug.in/ns/ext/port-groups#right" };
    const std::vector<std::string> stereoOut { "audio_out_1 http://lv2plug.in/ns/ext/port-groups#left",
                                               "audio_out_2 http://lv2plug.in/ns/ext/port-groups#right" };
    // The vectors keep the order in which lv2info lists the ports, so a reordering fails here even
    // if every symbol is still present.
    EXPECT_EQ (audioIn, stereoIn);
    EXPECT_EQ (audioOut, stereoOut);
    EXPECT_EQ (atomIn, std::vector<std::string> { "in" });
    EXPECT_EQ (atomOut, std::vector<std::string> { "out" });

    // Both lists are sorted because only the set of names matters here, not their order. They
    // remain vectors, so a preset published twice also fails.
    auto presets = report.presets;
    auto expected = factoryProgramNames;
    std::sort (presets.begin(), presets.end());
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (presets, expected);
}

TEST_F (Lv2Bundle, PublishesTheNineParametersWithNamesRangesAndDefaults)
{
    // lv2info itself only names the writable properties; their details come through lilv.
    const auto description = workFolder->getChildFile ("description.ttl");
    const auto info = runTool ({ VEXALT_LV2INFO_PATH, "-p", description.getFullPathName(), publishedUri });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    const auto turtle = description.loadFileAsString();
    EXPECT_TRUE (turtle.contains ("patch#writable")) << turtle;

    // The closing angle bracket is part of the search text, so an ID cannot be found merely as the
    // beginning of a longer one.
    for (const auto& expected : expectedParameters)
        EXPECT_TRUE (turtle.contains ("<" + juce::String (publishedUri) + ":" + expected.id + ">")) << expected.id;

    const auto run = runHost ({ "--list-parameters", publishedUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Keyed by the full property URI in the first column. The columns after it are name, minimum,
    // maximum and default.
    std::map<std::string, std::vector<std::string>> listed;

    for (const auto& line : splitLines (run.output))
        if (! trimmed (line).empty())
            listed[splitTabs (line).front()] = splitTabs (line);

    // Catches parameters published beyond the expected ones; the loop below catches those that are
    // missing.
    EXPECT_EQ (listed.size(), std::size (expectedParameters)) << run.output;

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        const auto found = listed.find (std::string (publishedUri) + ":" + expected.id);

        if (found == listed.end())
        {
            // Reported without stopping, so one run names every missing parameter.
            ADD_FAILURE() << "not published";
            continue;
        }

        const auto& fields = found->second;
        // Needed before the indexing below, which reads up to column 4 and does not check the
        // vector's size.
        ASSERT_GE (fields.size(), 5u);
        EXPECT_EQ (fields[1], expected.name);
        EXPECT_NEAR (std::stod (fields[2]), expected.minimum, 1.0e-6);
        EXPECT_NEAR (std::stod (fields[3]), expected.maximum, 1.0e-6);
        EXPECT_NEAR (std::stod (fields[4]), expected.defaultValue, 1.0e-6);
    }
}

// A host that offers a parameter's scale points as a menu (Ardour does) sets the value a
// point carries; the plug-in must then play what the point's label names. Every point
// lies inside its parameter's range, and the value, taken as the LV2 wrapper takes an
// incoming value, selects the choice of that label.
TEST_F (Lv2Bundle, ScalePointsSelectWhatTheirLabelsName)
{
    const auto run = runHost ({ "--list-parameters", publishedUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    VexaltAudioProcessor processor;
    std::set<std::string> withPoints;

    for (const auto& line : splitLines (run.output))
    {
        const auto fields = splitTabs (line);
        // The sixth column holds the scale points. Parameters without any, and blank lines, have
        // nothing to check here.
        if (fields.size() < 6 || trimmed (fields[5]).empty())
            continue;

        // The URI has a colon of its own after its scheme, so the ID is what follows the last one:
        // a key ending in "/vexalt:ratio" gives "ratio".
        const auto id = juce::String (fields[0]).fromLastOccurrenceOf (":", false, false).toStdString();
        SCOPED_TRACE (id);
        auto* param = processor.apvts.getParameter (juce::String (id));
        ASSERT_NE (param, nullptr);
        const auto minimum = std::stod (fields[2]), maximum = std::stod (fields[3]);

        juce::StringArray points;
        // The column reads as label=value pairs joined by "|".
        points.addTokens (juce::String (trimmed (fields[5])), "|", {});
        // One point for each step of the parameter, so a choice left out of the menu is noticed as
        // well as one with a wrong value.
        EXPECT_EQ (points.size(), param->getNumSteps());

        for (const auto& point : points)
        {
            // Split at the last "=", so a label may contain that character itself.
            const auto label = point.upToLastOccurrenceOf ("=", false, false);
            const auto value = point.fromLastOccurrenceOf ("=", false, false).getDoubleValue();
            EXPECT_GE (value, minimum) << point;
            EXPECT_LE (value, maximum) << point;
            // Goes from the point's plain value to the normalised position and on to the display
            // text, which must be the label the menu showed for it.
            EXPECT_EQ (param->getText (param->convertTo0to1 ((float) value), 64), label) << point;
        }

        withPoints.insert (id);
    }

    // Without this the test would pass with nothing checked if the host stopped listing scale
    // points altogether.
    EXPECT_EQ (withPoints.count ("quality"), 1u) << run.output;
}

TEST_F (Lv2Bundle, HostReportsClearErrorsAndWritesNoOutput)
{
    // One channel where the plug-in takes a stereo main input, for the first case in the table.
    juce::AudioBuffer<float> mono (1, 4800);
    mono.clear();
    const auto monoFile = workFolder->getChildFile ("mono.wav");
    ASSERT_TRUE (writeFloatWav (monoFile, mono));

    // All cases name the same output path, so a file created by one of them would also fail the
    // ones after it.
    const auto output = workFolder->getChildFile ("refused.wav");
    const auto in = juce::String (path (inputFile()));
    const auto out = juce::String (path (output));

    const struct
    {
        juce::StringArray arguments;
        const char* message;
    } cases[] = {
        { { publishedUri, monoFile.getFullPathName(), out }, "2 audio input(s)" },
        { { "https://plugins.vexalt.audio/missing", in, out }, "not found" },
        { { "--set", "punch=3", publishedUri, in, out }, "unknown parameter 'punch'" },
        { { "--set", "ratio=four", publishedUri, in, out }, "not a number" },
        { { "--preset", "No Such Preset", publishedUri, in, out }, "no preset 'No Such Preset'" },
        { { publishedUri, path (workFolder->getChildFile ("absent.wav")), out }, "cannot read" },
        { { "--block", "0", publishedUri, in, out }, "--block" },
        { { "--state", path (workFolder->getChildFile ("absent.ttl")), publishedUri, in, out }, "cannot read state file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto run = runHost (c.arguments);
        // A tool that failed to start also has a non-zero code. The message check that follows is
        // what shows that the host itself refused the arguments.
        EXPECT_NE (run.exitCode, 0);
        EXPECT_NE (run.output.find (c.message), std::string::npos) << run.output;
        EXPECT_FALSE (output.exists());
    }
}

TEST_F (Lv2Bundle, PluginReportsPresetValuesBackToTheHost)
{
    const auto output = workFolder->getChildFile ("reported.wav");
    const auto run = runHost ({ "--verbose", "--preset", vexalt::golden::programs[4].name, publishedUri,
                                juce::String (path (inputFile())), juce::String (path (output)) });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Keeps the last value for each ID, so a parameter reported more than once still counts once
    // in the size check.
    std::map<std::string, float> reported;

    for (const auto& line : splitLines (run.output))
    {
        const auto at = line.find ("plug-in reports ");
        const auto equals = line.find (" = ");

        // 16 is the length of "plug-in reports ", and 3 that of " = ". In "plug-in reports ratio =
        // 4" the equals match is at 21, so the ID is the 5 characters from 16 and the value starts
        // at 24. Text before the phrase is allowed, because every offset counts from where it was
        // found.
        if (at != std::string::npos && equals != std::string::npos)
            reported[line.substr (at + 16, equals - at - 16)] = std::stof (line.substr (equals + 3));
    }

    // The program's seven values and its quality, 1x (the choice's position, 0). "bypass"
    // is not among them: it is reported only when it moves, and neither the program nor
    // the host's switch moved it.
    std::map<std::string, float> program4;
    const auto values = vexalt::golden::valuesOf (vexalt::golden::programs[4]);
    for (size_t i = 0; i < values.size(); ++i)
        program4[vexalt::golden::programParameterIds[i]] = values[i];
    program4["quality"] = 0.0f;
    // Together with the loop below this fixes the exact set: nothing missing, and nothing extra
    // such as "bypass".
    EXPECT_EQ (reported.size(), program4.size()) << run.output;

    for (const auto& [id, value] : program4)
    {
        // The count is checked first because operator[] on the map would insert a missing ID with
        // the value 0, which could then pass as a real report.
        ASSERT_EQ (reported.count (id), 1u) << id << "\n" << run.output;
        EXPECT_NEAR (reported[id], value, 1.0e-4) << id;
    }
}

TEST_F (Lv2Bundle, SessionStateSavedByTheHostRestoresTheSameSound)
{
    // A session saves the instance through the state interface and loads it into a new one.
    const Render edited { "edited", -1, { { "threshold", -25.0f }, { "ratio", 8.0f }, { "hpf", 0.0f }, { "mix", 0.7f } }, 512 };
    const auto stateFile = workFolder->getChildFile ("session-state.ttl");
    const auto first = workFolder->getChildFile ("session-first.wav");
    const auto second = workFolder->getChildFile ("session-second.wav");
    const auto in = juce::String (path (inputFile()));

    juce::StringArray saveArguments;

    // Built from the same list that renderInProcess applies below, so the host and the reference
    // cannot drift apart when the values are edited.
    for (const auto& [id, value] : edited.sets)
        saveArguments.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });

    saveArguments.addArray ({ "--save-state", stateFile.getFullPathName(), publishedUri, in, first.getFullPathName() });
    const auto save = runHost (saveArguments);
    ASSERT_EQ (save.exitCode, 0) << save.output;
    // Shows that the plug-in's own state went into the file, and not only the values of its ports.
    EXPECT_TRUE (stateFile.loadFileAsString().contains (juce::String (publishedUri) + ":StateString"))
        << stateFile.loadFileAsString();

    // The saved session holds the port too; this host turns its switch back on.
    const auto load = runHost ({ "--state", stateFile.getFullPathName(), "--control", "enabled=1",
                                 publishedUri, in, second.getFullPathName() });
    ASSERT_EQ (load.exitCode, 0) << load.output;

    const auto expected = renderInProcess (*inputSignal, edited);
    // The first file was rendered with the values set directly, the second from the saved state
    // alone. Checking both against one reference tells a failed save run from a failed restore.
    expectRenderMatches (first, expected);
    expectRenderMatches (second, expected);
    // Guards against an empty success: if the edited settings sounded like the defaults, a load
    // that restored nothing would match too.
    EXPECT_GT (maxAbsDifference (expected, renderInProcess (*inputSignal, { "defaults", -1, {}, 512 })), 0.01f);
}

TEST_F (Lv2Bundle, PluginsOwnBypassWorksWhileTheHostSwitchIsOn)
{
    // The switch in the plug-in's window sets "bypass" as a patch:Set does; the host's
    // "enabled" port stays on and must not switch it back.
    const auto output = workFolder->getChildFile ("own-bypass.wav");
    const auto run = runHost ({ "--verbose", "--set", "bypass=1", publishedUri,
                                juce::String (path (inputFile())), juce::String (path (output)) });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    // Bypassed audio is expected to equal the input itself, so the input signal serves as the
    // reference.
    expectRenderMatches (output, *inputSignal);
    // A report of "bypass" would mean that the value moved after the host had set it, for instance
    // because the "enabled" port had pushed it back.
    EXPECT_EQ (run.output.find ("plug-in reports bypass"), std::string::npos) << run.output;
}

TEST_F (Lv2Bundle, HostSwitchMovesThePluginsSwitch)
{
    // With the host's switch off the audio passes through, and a session saved then
    // holds the plug-in's switch on; restored with the host's switch on, the plug-in
    // stays bypassed by its own switch until someone turns it off.
    const auto stateFile = workFolder->getChildFile ("host-switch-state.ttl");
    const auto first = workFolder->getChildFile ("host-switch-first.wav");
    const auto second = workFolder->getChildFile ("host-switch-second.wav");
    const auto in = juce::String (path (inputFile()));

    const auto save = runHost ({ "--control", "enabled=0", "--save-state", stateFile.getFullPathName(),
                                 publishedUri, in, first.getFullPathName() });
    ASSERT_EQ (save.exitCode, 0) << save.output;
    // The run that saves the state must already be passing audio through; otherwise the saved file
    // would say nothing about the switch.
    expectRenderMatches (first, *inputSignal);

    // The saved session holds the port too; this host turns its switch back on.
    const auto load = runHost ({ "--state", stateFile.getFullPathName(), "--control", "enabled=1",
                                 publishedUri, in, second.getFullPathName() });
    ASSERT_EQ (load.exitCode, 0) << load.output;
    expectRenderMatches (second, *inputSignal);

    // Without the saved switch the same host would compress.
    EXPECT_GT (maxAbsDifference (renderInProcess (*inputSignal, { "defaults", -1, {}, 512 }), *inputSignal), 0.01f);
}

//==============================================================================
class Lv2Render : public Lv2Bundle, public ::testing::WithParamInterface<Render>
{
};

TEST_P (Lv2Render, HostOutputMatchesTheProcessorInProcess)
{
    const auto& render = GetParam();
    const auto output = workFolder->getChildFile (juce::String ("render-") + render.label + ".wav");

    juce::StringArray arguments { "--block", juce::String (render.blockLength) };

    // The program number becomes a name here because the host selects presets by name.
    if (render.program >= 0)
        arguments.addArray ({ "--preset", factoryProgramNames[(size_t) render.program] });

    // The port has the opposite sense of the parameter, so a bypass value of 1 is sent as
    // "enabled=0" and a value of 0 as "enabled=1". All other entries go out as plain values.
    for (const auto& [id, value] : render.sets)
    {
        // Here "bypass" is switched with the host's own switch, the "enabled" port.
        if (juce::String (id) == vexalt::parameters::spec (vexalt::parameters::bypass).id)
            arguments.addArray ({ "--control", "enabled=" + juce::String (value > 0.5f ? 0 : 1) });
        else
            arguments.addArray ({ "--set", juce::String (id) + "=" + juce::String (value) });
    }

    arguments.addArray ({ publishedUri, juce::String (path (inputFile())), juce::String (path (output)) });

    const auto run = runHost (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto expected = renderInProcess (*inputSignal, render);
    expectRenderMatches (output, expected);

    // The comparison only proves something if these settings sound different from the
    // defaults (or, for the defaults, from the untouched input).
    const auto baseline = render.program < 0 && render.sets.empty()
                              ? *inputSignal
                              : renderInProcess (*inputSignal, { "defaults", -1, {}, render.blockLength });
    // The defaults are rendered at the same block length, so only the settings can make the
    // difference. Despite its label, "DefaultInitialization" is held to this as well: program 19
    // must sound different from an instance with no program chosen.
    EXPECT_GT (maxAbsDifference (expected, baseline), 0.01f);
}

// Block lengths run from 64 to 1024 and include 333 and 480, which are not powers of two. The sets
// cover programs alone, values alone, values on top of a program, and the host's switch. The
// lambda names each test after its label in place of a number.
INSTANTIATE_TEST_SUITE_P (
    Renders, Lv2Render,
    ::testing::Values (
        Render { "Defaults", -1, {}, 512 },
        Render { "PunchyDrumBuss", 2, {}, 256 },
        Render { "ParallelVocalCrusher", 4, {}, 480 },
        Render { "LoFiGritAndSmash", 16, {}, 1024 },
        Render { "DefaultInitialization", 19, {}, 64 },
        Render { "PatchSet", -1, { { "threshold", -25.0f }, { "ratio", 8.0f }, { "hpf", 0.0f } }, 333 },
        Render { "PresetThenPatchSet", 9, { { "mix", 0.6f }, { "output", 4.5f } }, 512 },
        Render { "HostBypass", -1, { { "bypass", 1.0f } }, 512 }),
    [] (const ::testing::TestParamInfo<Render>& paramInfo) { return std::string (paramInfo.param.label); });

//==============================================================================
// The sidechain key, and the saves an earlier build's hosts made (tests/fixtures/legacy),
// through the LV2 host here and through the framework's VST3 host (vexalt-vst3run).
const juce::File legacyFolder (VEXALT_LEGACY_FIXTURE_DIR);

ToolRun runVst3 (const juce::StringArray& arguments)
{
    // Goes through runTool like the LV2 host, so the time limit and the capture of both output
    // streams are the same.
    juce::StringArray command { VEXALT_VST3RUN_PATH };
    command.addArray (arguments);
    return runTool (command);
}

juce::String vst3Bundle() { return VEXALT_VST3_BUNDLE; }

/** The audio in a WAV file, as it is stored (header fields such as the date aside). */
juce::AudioBuffer<float> audioOf (const juce::File& file)
{
    // Both values are read only because readWav asks for them, and then dropped: two files with
    // equal samples count as equal here even if their rate or format differs.
    double sampleRate = 0.0;
    bool isFloat = false;
    return readWav (file, sampleRate, isFloat);
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Two empty buffers do not count as equal. Otherwise two unreadable files would pass as a
    // perfect match.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples() || a.getNumSamples() == 0)
        return false;

    // Compares the stored bytes and not the float values, so 0.0 and -0.0 are different and a
    // rounding change in the last bit is found.
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

TEST_F (Lv2Bundle, SidechainPortsAreMarkedInTheirOwnGroupAndTheOthersKeepTheirSymbols)
{
    const auto run = runHost ({ "--list-ports", publishedUri });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    std::map<std::string, std::vector<std::string>> bySymbol;
    // Lines with fewer than five columns, such as blank ones, are not port entries and are
    // skipped.
    for (const auto& line : splitLines (run.output))
        if (const auto fields = splitTabs (line); fields.size() >= 5)
            bySymbol[fields[1]] = fields;

    // index, symbol, direction, kind, group, properties
    for (const auto* symbol : { "audio_in_3", "audio_in_4" })
    {
        ASSERT_EQ (bySymbol.count (symbol), 1u) << symbol << "\n" << run.output;
        EXPECT_EQ (bySymbol[symbol][2], "in");
        EXPECT_EQ (bySymbol[symbol][3], "audio");
        EXPECT_EQ (bySymbol[symbol][4], "input_group_2");
        // Not optional: the framework's wrapper reads every audio input port.
        EXPECT_EQ (trimmed (bySymbol[symbol].size() > 5 ? bySymbol[symbol][5] : ""), "sidechain") << symbol;
    }

    // Every port today's sessions name is still there by its symbol; only the sidechain
    // ports are marked.
    for (const auto* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency",
                                "freeWheeling", "enabled" })
    {
        ASSERT_EQ (bySymbol.count (symbol), 1u) << symbol << "\n" << run.output;
        // A line without a properties column is given npos directly, which counts as not marked;
        // otherwise the column is searched for the word.
        EXPECT_EQ (bySymbol[symbol].size() > 5 ? bySymbol[symbol][5].find ("sidechain") : std::string::npos, std::string::npos)
            << symbol;
    }

    EXPECT_EQ (bySymbol["audio_in_1"][4], "input_group_1");
    // The two sidechain ports and the nine others checked above make 11, so an added port fails
    // here even if no symbol was lost.
    EXPECT_EQ (bySymbol.size(), 11u) << run.output;

    // Hosts list the key's ports by the bus they belong to.
    ASSERT_GE (bySymbol["audio_in_3"].size(), 7u);
    EXPECT_EQ (bySymbol["audio_in_3"][6], "Sidechain L");
    EXPECT_EQ (bySymbol["audio_in_4"][6], "Sidechain R");
    EXPECT_EQ (bySymbol["audio_in_1"][6], "Audio In 1");
}

TEST_F (Lv2Bundle, SessionsSavedByTheEarlierBuildReloadAndSoundTheSame)
{
    // The stored renders belong to this stored input, not to the signal the fixture generates, so
    // the two must be replaced together.
    const auto in = legacyFolder.getChildFile ("input.wav").getFullPathName();

    for (const auto* name : { "lv2-default", "lv2-program-07", "lv2-moved" })
    {
        const auto output = workFolder->getChildFile (juce::String (name) + "-replayed.wav");
        const auto run = runHost ({ "--state", legacyFolder.getChildFile (juce::String (name) + ".ttl").getFullPathName(),
                                    publishedUri, in, output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << name << "\n" << run.output;
        // No tolerance here: a processing change too small to hear, or to pass sampleTolerance,
        // still fails.
        EXPECT_TRUE (sameBits (audioOf (output), audioOf (legacyFolder.getChildFile (juce::String (name) + ".wav")))) << name;
    }
}

/** A quiet input (-30 dBFS, under the threshold) and a loud key, through a host: the
    gain reduction must follow the key. Returns the settled output peaks with the key fed
    and with silence on the key ports. */
template <typename Runner>
std::pair<float, float> keyedPeaks (const juce::File& folder, Runner&& runWith)
{
    // Half a second at 48 kHz. The key has one channel, so this also feeds a mono key to a stereo
    // sidechain.
    juce::AudioBuffer<float> quiet (2, 24000), key (1, 24000);
    for (int i = 0; i < 24000; ++i)
    {
        const auto phase = 2.0 * juce::MathConstants<double>::pi * 440.0 * i / testSampleRate;
        quiet.setSample (0, i, 0.03f * (float) std::sin (phase));
        quiet.setSample (1, i, 0.03f * (float) std::sin (phase));
        // A quarter of the phase step makes the key a 110 Hz tone, well above the threshold, while
        // the 440 Hz input stays under it. Any clear gain reduction must therefore come from the
        // key.
        key.setSample (0, i, 0.9f * (float) std::sin (phase * 0.25));
    }

    const auto in = folder.getChildFile ("quiet.wav"), keyFile = folder.getChildFile ("key.wav");
    // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in
    // a function that has one.
    EXPECT_TRUE (writeFloatWav (in, quiet));
    EXPECT_TRUE (writeFloatWav (keyFile, key));

    // "key=1" is set for both runs, so the only difference between them is whether a key signal
    // arrives.
    const juce::StringArray sets { "threshold=-20", "ratio=4", "attack=0.1", "release=50", "hpf=0", "drive=0", "key=1" };
    const auto keyed = folder.getChildFile ("keyed.wav"), unkeyed = folder.getChildFile ("unkeyed.wav");
    EXPECT_TRUE (runWith (sets, in, keyFile, keyed));
    // The default-constructed File means that no key is fed; hostRunner then leaves "--key" out.
    EXPECT_TRUE (runWith (sets, in, juce::File(), unkeyed));

    // Measures the last 6000 samples, from 375 to 500 ms, when the 0.1 ms attack is long over and
    // the level has settled.
    const auto settled = [] (const juce::AudioBuffer<float>& b) { return b.getMagnitude (0, 18000, 6000); };
    return { settled (audioOf (keyed)), settled (audioOf (unkeyed)) };
}

/** Both hosts take "--set ID=VALUE", "--key FILE" and then the plug-in, IN and OUT. */
template <typename Tool>
auto hostRunner (Tool tool, juce::String plugin)
{
    // The tool and the plug-in are captured by value, since the returned lambda outlives this
    // call's parameters.
    return [tool, plugin] (const juce::StringArray& sets, const juce::File& in, const juce::File& key, const juce::File& out)
    {
        juce::StringArray arguments;
        for (const auto& s : sets)
            arguments.addArray ({ "--set", s });
        if (key != juce::File())
            arguments.addArray ({ "--key", key.getFullPathName() });
        arguments.addArray ({ plugin, in.getFullPathName(), out.getFullPathName() });
        const auto run = tool (arguments);
        // The expectation puts the tool's output into the test report, and the returned flag lets
        // the caller decide whether to go on.
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return run.exitCode == 0;
    };
}

TEST_F (Lv2Bundle, KeyPortsDriveTheGainReduction)
{
    const auto [keyed, unkeyed] = keyedPeaks (*workFolder, hostRunner (runHost, publishedUri));

    // Under silence the quiet input passes at its level; the loud key takes about 12.8 dB off.
    EXPECT_NEAR (unkeyed, std::tanh (0.03f), 1.0e-3f);
    // The key's peak of 0.9 reaches the detector as tanh (0.9), about 0.716 or -2.9 dB. That is
    // 17.1 dB over the threshold of -20, and a ratio of 4 removes three quarters of it, about 12.8
    // dB. The margin of 1 dB leaves room for ripple in the detector.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (keyed / unkeyed), -12.8f, 1.0f);
}

//==============================================================================
class Vst3Host : public Lv2Bundle
{
};

TEST_F (Vst3Host, SidechainBusIsOffUntilEnabledAndTakesAMonoOrStereoKey)
{
    const auto run = runVst3 ({ "--list-buses", vst3Bundle() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lines = splitLines (run.output);
    // Matches a whole line with its tabs, so a changed bus name, layout or state fails.
    const auto has = [&] (const std::string& line) { return std::find (lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE (has ("input 0\tInput\tStereo\tenabled")) << run.output;
    EXPECT_TRUE (has ("output 0\tOutput\tStereo\tenabled")) << run.output;
    EXPECT_TRUE (has ("key Mono\ttaken")) << run.output;
    EXPECT_TRUE (has ("key Stereo\ttaken")) << run.output;
    // Only the start of the sidechain's line is fixed, which leaves the layout it shows open. The
    // word "disabled" is looked for in the whole report.
    EXPECT_NE (run.output.find ("input 1\tSidechain\t"), std::string::npos) << run.output;
    EXPECT_NE (run.output.find ("\tdisabled"), std::string::npos) << run.output;
}

TEST_F (Vst3Host, StateBlobsSavedByTheEarlierBuildReloadAndSoundTheSame)
{
    const auto in = legacyFolder.getChildFile ("input.wav").getFullPathName();

    for (const auto* name : { "vst3-default", "vst3-moved" })
    {
        const auto output = workFolder->getChildFile (juce::String (name) + "-replayed.wav");
        // Follows the same pattern as the LV2 session test, with the VST3 host and its own state
        // files.
        const auto run = runVst3 ({ "--state", legacyFolder.getChildFile (juce::String (name) + ".vststate").getFullPathName(),
                                    vst3Bundle(), in, output.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << name << "\n" << run.output;
        EXPECT_TRUE (sameBits (audioOf (output), audioOf (legacyFolder.getChildFile (juce::String (name) + ".wav")))) << name;
    }
}

TEST_F (Vst3Host, EnabledAuxBusKeyDrivesTheGainReduction)
{
    const auto [keyed, unkeyed] = keyedPeaks (*workFolder, hostRunner (runVst3, vst3Bundle()));

    // Without the bus enabled the key switch has nothing to hear: the input passes at its level.
    EXPECT_NEAR (unkeyed, std::tanh (0.03f), 1.0e-3f);
    // The same figure as in the LV2 test, since keyedPeaks gives both hosts the same signals and
    // settings.
    EXPECT_NEAR (juce::Decibels::gainToDecibels (keyed / unkeyed), -12.8f, 1.0f);
}

// The soft knee as a host hears it: a rising staircase of steady levels through the VST3
// (12 dB knee, threshold -20 dB, ratio 4) lands on the gain law's curve at every level,
// below, through and above the knee. Drive 0 and the high-pass off: the detector hears
// tanh (x), steady on each step, so its level is known exactly.
TEST_F (Vst3Host, KneeFollowsTheGainLawAtEveryLevel)
{
    constexpr int stepLength = 2400;   // 50 ms: the 0.1 ms attack settles well within it
    // Steps of 1 dB from -40 to -3 give 38 levels. Whole numbers add up exactly in a double, so -3
    // is included.
    std::vector<double> levelsDb;
    for (double db = -40.0; db <= -3.0; db += 1.0)
        levelsDb.push_back (db);

    juce::AudioBuffer<float> staircase (2, stepLength * (int) levelsDb.size());
    // Each step is a constant value and not a tone, so the detector sees no ripple; a high-pass
    // would remove such a signal. The levels only rise, so each step waits for the attack alone
    // and the release time does not matter.
    for (size_t step = 0; step < levelsDb.size(); ++step)
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < stepLength; ++i)
                staircase.setSample (ch, (int) step * stepLength + i, (float) std::pow (10.0, levelsDb[step] / 20.0));

    const auto in = workFolder->getChildFile ("staircase.wav"), out = workFolder->getChildFile ("kneed.wav");
    ASSERT_TRUE (writeFloatWav (in, staircase));
    ASSERT_TRUE (hostRunner (runVst3, vst3Bundle()) (
        { "threshold=-20", "ratio=4", "knee=12", "attack=0.1", "hpf=0", "drive=0" }, in, juce::File(), out));

    const auto result = audioOf (out);
    // Must hold before the loop, which reads up to the very last sample of the staircase.
    ASSERT_EQ (result.getNumSamples(), staircase.getNumSamples());

    for (size_t step = 0; step < levelsDb.size(); ++step)
    {
        // The curve is entered with the level after tanh, not with the input level. At -20 dB the
        // two hardly differ (-20.03), but at -3 dB the detector hears about -4.3, more than the
        // tolerance below.
        const auto detectorDb = 20.0 * std::log10 (std::tanh (std::pow (10.0, levelsDb[step] / 20.0)));
        // Threshold, ratio and knee repeat the values passed to the host above; change them
        // together.
        const auto expectedDb = vexalt::gainlaw::outputLevelDb (detectorDb, -20.0, 4.0, 12.0);
        // Takes the last sample of the step, 2399 for the first one, where the gain has had the
        // longest time to settle.
        const auto heardDb = 20.0 * std::log10 (std::abs (result.getSample (0, (int) (step + 1) * stepLength - 1)));
        EXPECT_NEAR (heardDb, expectedDb, 0.5) << "input " << levelsDb[step] << " dB";
    }
}

} // namespace
