// Replays the renderer's stored inputs (hand-made ones, real files, and what its fuzz targets
// found) through the same checks the fuzz targets make (tests/fuzz/RenderChecks.h). A file's
// name says what must become of it: render-* opens and renders completely, short-* opens with
// a header that claims more than the file holds and renders what is there, unfinished-* has a
// header that claims less (never filled in) and renders all the file holds (the number of
// frames in "holds-N-frames", where its name has one), each of the two with a warning;
// refuse-* is refused with an error; accept-* and refuse-* command lines parse or fail as a
// usage error.

#include "RenderChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace vexalt::render;

namespace
{
const juce::File renderFixtures (VEXALT_RENDER_FIXTURE_DIR);
const juce::File stateFixtures (VEXALT_STATE_FIXTURE_DIR);

juce::Array<juce::File> filesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*");
    files.sort();
    return files;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

TEST (RenderFixtures, EveryStoredAudioFileOpensAndRendersAllItHolds)
{
    const auto files = filesIn (renderFixtures.getChildFile ("audio"));
    ASSERT_GE (files.size(), 10) << "the audio fixtures are missing";

    RenderSession session;
    int rendered = 0, cutShort = 0, unfinished = 0, refused = 0;

    for (const auto& file : files)
    {
        const auto name = file.getFileName();
        const auto bytes = bytesOf (file);

        // A worker with a deadline: a parser that loops fails the test instead of hanging it.
        auto work = std::async (std::launch::async, [&]
        {
            return checks::renderAudioBytes (session, bytes.getData(), bytes.getSize(), 100);
        });

        if (work.wait_for (std::chrono::seconds (30)) != std::future_status::ready)
        {
            ADD_FAILURE() << name << ": opening or rendering did not finish";
            std::abort(); // the worker still uses the session; nothing else can run safely
        }

        const auto outcome = work.get();
        EXPECT_EQ (outcome.broken, "") << name;

        if (name.startsWith ("refuse-"))
        {
            EXPECT_FALSE (outcome.opened) << name;
            refused += outcome.opened ? 0 : 1;
            continue;
        }

        EXPECT_TRUE (outcome.opened) << name;
        EXPECT_GT (outcome.framesRendered, 0) << name;

        if (! outcome.opened)
            continue;

        const auto warned = outcome.warning.isNotEmpty();
        const auto declared = outcome.declaredFrames.value_or (-1);

        if (name.startsWith ("short-"))
        {
            EXPECT_TRUE (warned) << name;
            EXPECT_GT (declared, outcome.framesRendered) << name;
            cutShort += warned ? 1 : 0;
        }
        else if (name.startsWith ("unfinished-"))
        {
            EXPECT_TRUE (warned) << name;
            EXPECT_TRUE (outcome.declaredFrames.has_value() && declared < outcome.framesRendered) << name;

            if (const auto holds = name.fromFirstOccurrenceOf ("holds-", false, false); holds.isNotEmpty())
            {
                EXPECT_EQ (outcome.framesRendered, holds.getLargeIntValue()) << name;
            }

            unfinished += warned ? 1 : 0;
        }
        else
        {
            EXPECT_TRUE (name.startsWith ("render-")) << name << ": the name must say what becomes of it";
            EXPECT_FALSE (warned) << name << ": " << outcome.warning;
            rendered += warned ? 0 : 1;
        }
    }

    EXPECT_GT (rendered, 0);
    EXPECT_GT (cutShort, 0);
    EXPECT_GT (unfinished, 0);
    EXPECT_GT (refused, 0);
}

// A source that hands out fewer frames than asked for before its end (as a decoder may): the
// render asks again, and every frame reaches the output in full blocks.
TEST (RenderStreaming, ShortReadsLoseNoFrames)
{
    class TrickleSource : public FrameSource
    {
    public:
        explicit TrickleSource (juce::int64 total) : left (total) {}

        int read (float* const* channels, int numFrames) override
        {
            const auto count = (int) juce::jmin ((juce::int64) juce::jmin (numFrames, 100), left);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < count; ++i)
                    channels[ch][i] = 0.25f;

            left -= count;
            return count;
        }

    private:
        juce::int64 left;
    };

    constexpr juce::int64 total = 48000 + 17;
    constexpr int blockSize = 512;
    InputFile input;
    input.name = "trickle";
    input.sampleRate = 48000.0;
    input.numChannels = 2;
    input.expectedFrames = total;
    input.source = std::make_unique<TrickleSource> (total);

    RenderSession session;
    checks::CountingSink sink;
    const auto summary = session.render (input, sink, blockSize, nullptr);

    EXPECT_EQ (summary.framesRendered, total);
    EXPECT_EQ (sink.framesWritten, total);
    EXPECT_EQ (summary.numBlocks, (total + blockSize - 1) / blockSize);
    EXPECT_FLOAT_EQ (summary.inputPeak, 0.25f);
}

TEST (RenderFixtures, EveryStoredCommandLineParsesOrFailsAsAUsageError)
{
    const auto files = filesIn (renderFixtures.getChildFile ("options"));
    ASSERT_GE (files.size(), 10) << "the command-line fixtures are missing";
    const juce::File workingDirectory ("/nonexistent/working/folder");

    for (const auto& file : files)
    {
        const auto name = file.getFileName();
        const auto bytes = bytesOf (file);
        const auto decoded = checks::argumentsFromBytes (static_cast<const char*> (bytes.getData()), bytes.getSize());

        if (! decoded.has_value())
        {
            EXPECT_TRUE (name.startsWith ("refuse-")) << name << ": not valid UTF-8";
            continue;
        }

        const auto& args = *decoded;
        EXPECT_EQ (checks::parseArguments (args, workingDirectory), "") << name;

        for (const auto& arg : args)
            EXPECT_EQ (checks::parseNumbers (arg), "") << name << ": " << arg;

        bool parsed = true;

        try
        {
            parseCommandLine (args, workingDirectory);
        }
        catch (const UsageError&)
        {
            parsed = false;
        }

        if (name.startsWith ("accept-"))
        {
            EXPECT_TRUE (parsed) << name;
        }
        else
        {
            EXPECT_TRUE (name.startsWith ("refuse-") && ! parsed) << name;
        }
    }
}

// The plug-in's stored state blocks as --state files: the renderer takes exactly the blocks the
// plug-in takes, and a refused one changes nothing.
TEST (RenderFixtures, EveryStoredStateBlockIsTakenOrRefusedAsThePluginDoes)
{
    const auto files = stateFixtures.findChildFiles (juce::File::findFiles, false, "*.bin");
    ASSERT_GE (files.size(), 10) << "the state fixtures are missing";

    for (const auto& file : files)
    {
        EXPECT_EQ (checks::loadStateFile (file, bytesOf (file)), "") << file.getFileName();

        RenderSession session;
        bool taken = true;

        try
        {
            session.loadState (file);
        }
        catch (const RenderError&)
        {
            taken = false;
        }

        if (file.getFileName().startsWith ("accept-"))
        {
            EXPECT_TRUE (taken) << file.getFileName();
        }
        else if (file.getFileName().startsWith ("reject-"))
        {
            EXPECT_FALSE (taken) << file.getFileName();
        }
    }
}
} // namespace
