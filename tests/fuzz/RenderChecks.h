#pragma once

// Rules the renderer keeps whatever bytes reach it, checked by its fuzz targets and by the
// tests that replay the stored inputs. Every check returns an empty string when its rule
// holds, else what broke.

#include "AudioInput.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include <limits>
#include <memory>
#include <optional>

namespace vexalt::render::checks
{

/** Stands in for the output file: counts the frames it is given. */
class CountingSink : public FrameSink
{
public:
    bool write (const juce::AudioBuffer<float>& block, int numSamples) override
    {
        if (numSamples < 0 || numSamples > block.getNumSamples())
            return false;

        framesWritten += numSamples;
        return true;
    }

    juce::int64 framesWritten = 0;
};

struct AudioOutcome
{
    bool opened = false;
    bool stopped = false;                      // decoded past maxFramesToRender: not checked to the end
    juce::int64 framesRendered = 0;
    std::optional<juce::int64> declaredFrames; // what the header claims, where it says
    juce::String warning;                      // the renderer's warning about the header, if any
    juce::String broken;
};

/** Counts the frames a fresh decoder gives for the same bytes, up to `limit`. */
inline juce::int64 countDecodedFrames (const void* data, size_t size, juce::int64 limit)
{
    auto input = openInputStream (std::make_unique<juce::MemoryInputStream> (data, size, false), "input");
    juce::AudioBuffer<float> scratch (input.numChannels, 4096);
    juce::int64 total = 0;

    for (int got; total <= limit && (got = input.source->read (scratch.getArrayOfWritePointers(), 4096)) > 0;)
        total += got;

    return total;
}

/** Opens `size` bytes as an input file and renders them through the session into a counting
    sink. Refusing them with a RenderError is fine. What opens is rendered to the last frame its
    decoder gives, whatever the header claims: exactly the frames a fresh decoder gives for the
    same bytes, in blocks of blockSize, and no more than the bytes can carry when its samples are
    stored uncompressed. The header warning is given exactly when the header claims another
    number of frames than were rendered. Compressed inputs can decode to far more frames than
    they have bytes: the render of one stops after maxFramesToRender, checked that far. */
inline AudioOutcome renderAudioBytes (RenderSession& session, const void* data, size_t size, int blockSize,
                                      juce::int64 maxFramesToRender = std::numeric_limits<juce::int64>::max())
{
    AudioOutcome outcome;
    InputFile input;

    try
    {
        input = openInputStream (std::make_unique<juce::MemoryInputStream> (data, size, false), "input");
    }
    catch (const RenderError&)
    {
        return outcome;
    }

    outcome.opened = true;
    outcome.declaredFrames = input.declaredFrames;

    if (input.numChannels < 1 || input.numChannels > 2 || input.source == nullptr)
    {
        outcome.broken << "opened with " << input.numChannels << " channels; ";
        return outcome;
    }

    CountingSink sink;
    RenderSummary summary;

    try
    {
        summary = session.render (input, sink, blockSize, [&] (juce::int64 framesDone)
        {
            outcome.stopped = framesDone > maxFramesToRender;
            return ! outcome.stopped;
        });
    }
    catch (const RenderError& e)
    {
        if (! outcome.stopped)
            outcome.broken << "render failed: " << e.what();

        return outcome;
    }

    outcome.framesRendered = sink.framesWritten;
    outcome.warning = describeHeaderMismatch (input, summary.framesRendered);

    if (sink.framesWritten != summary.framesRendered)
        outcome.broken << "wrote " << sink.framesWritten << " frames of the " << summary.framesRendered << " read; ";

    if (input.bytesPerFrame > 0 && summary.framesRendered * input.bytesPerFrame > (juce::int64) size)
        outcome.broken << "rendered " << summary.framesRendered << " frames of " << input.bytesPerFrame << " bytes from "
                       << (juce::int64) size << " bytes; ";

    if (const auto decoded = countDecodedFrames (data, size, maxFramesToRender); decoded != summary.framesRendered)
        outcome.broken << "rendered " << summary.framesRendered << " frames where the decoder gives " << decoded << "; ";

    const auto headerDisagrees = input.declaredFrames.has_value() && *input.declaredFrames != summary.framesRendered;

    if (outcome.warning.isEmpty() == headerDisagrees)
        outcome.broken << "the header warning does not match the frame counts; ";

    if (summary.numBlocks != (summary.framesRendered + blockSize - 1) / blockSize)
        outcome.broken << "rendered in " << summary.numBlocks << " blocks; ";

    return outcome;
}

/** Splits bytes at zero bytes into command-line arguments, as the shell hands them over, and
    decodes them as the program's main() does. Empty when one of them is refused (a UsageError). */
inline std::optional<juce::StringArray> argumentsFromBytes (const char* data, size_t size)
{
    juce::StringArray args;
    size_t start = 0;

    try
    {
        for (size_t i = 0; i <= size; ++i)
        {
            if (i == size || data[i] == '\0')
            {
                if (i < size || i > start)
                    args.add (decodeArgument (data + start, i - start));

                start = i + 1;
            }
        }
    }
    catch (const UsageError&)
    {
        return std::nullopt;
    }

    return args;
}

/** Parses a command line. A UsageError is fine; any other exception, or a result that breaks
    the options' own limits, is not. */
inline juce::String parseArguments (const juce::StringArray& args, const juce::File& workingDirectory)
{
    RenderOptions options;

    try
    {
        options = parseCommandLine (args, workingDirectory);
    }
    catch (const UsageError&)
    {
        return {};
    }
    catch (const std::exception& e)
    {
        return juce::String ("parsing threw something other than a usage error: ") + e.what();
    }

    if (options.blockSize < 1 || options.blockSize > RenderOptions::maxBlockSize)
        return "block size " + juce::String (options.blockSize) + " taken";

    if (options.renderDemo != args.isEmpty())
        return "the demo is rendered only without arguments";

    for (const auto& setting : options.settings)
        if (setting.id.isEmpty())
            return "a setting without a parameter name was taken";

    if (! options.showHelp && ! options.renderDemo
        && (options.input == juce::File() || options.output == juce::File()))
        return "a render without input or output file was taken";

    return {};
}

/** What parseNumber and parseInteger give for any text: nothing, or a finite number (and a
    whole one for parseInteger) that says the same as the text. */
inline juce::String parseNumbers (const juce::String& text)
{
    if (const auto number = parseNumber (text); number.has_value() && ! std::isfinite (*number))
        return "parseNumber gave a number that is not finite for '" + text + "'";

    if (const auto whole = parseInteger (text); whole.has_value())
    {
        const auto asNumber = parseNumber (text);

        if (! asNumber.has_value())
            return "parseInteger took '" + text + "', which parseNumber refuses";

        if (std::abs (*asNumber - (double) *whole) > std::abs (*asNumber) * 1.0e-15)
            return "parseInteger and parseNumber disagree about '" + text + "'";
    }

    return {};
}

/** Restores a state file through the renderer's own path, and compares what it does with what
    the plug-in's acceptance function does with the same bytes in a fresh instance: the renderer
    takes exactly the blocks the plug-in takes, ends with the same state, and a refused block
    leaves every setting as it was. */
inline juce::String loadStateFile (const juce::File& stateFile, const juce::MemoryBlock& bytes)
{
    // The settings before the restore come from a twin session: saving the session under test
    // first would change what the plug-in writes into its next save.
    const auto setUp = [] (RenderSession& s)
    {
        s.selectProgram ("7");
        s.applySetting ({ "mix", "0.37" }, [] (const juce::String&) {});
    };

    RenderSession session, twin;
    setUp (session);
    setUp (twin);
    const auto before = twin.saveState();

    bool taken = true;
    juce::String refusal;

    try
    {
        session.loadState (stateFile);
    }
    catch (const RenderError& e)
    {
        taken = false;
        refusal = e.what();
    }

    VexaltAudioProcessor reference;
    reference.setCurrentProgram (7);
    reference.apvts.getParameter ("mix")->setValueNotifyingHost (
        reference.apvts.getParameterRange ("mix").convertTo0to1 (0.37f));
    const auto referenceResult = reference.applyStateBlock (bytes.getData(), (int) bytes.getSize());

    if (taken != referenceResult.wasOk())
        return taken ? "the renderer took a block the plug-in refuses"
                     : "the renderer refused a block the plug-in takes: " + refusal;

    juce::MemoryBlock referenceState;
    reference.getStateInformation (referenceState);

    if (const auto saved = session.saveState(); saved != referenceState)
        return "the renderer ended with another state than the plug-in: "
               + juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 9)
               + " against " + juce::String::fromUTF8 (static_cast<const char*> (referenceState.getData()) + 8,
                                                      (int) referenceState.getSize() - 9);

    if (! taken && session.saveState() != before)
        return "a refused state file changed the settings";

    if (! taken && ! refusal.contains ("rejected"))
        return "the refusal does not say the block was rejected: " + refusal;

    return {};
}

} // namespace vexalt::render::checks
