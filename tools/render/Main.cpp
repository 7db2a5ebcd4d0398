// vexalt-render: runs audio files through the Vexalt processor offline.

#include "DemoLoop.h"
#include "RenderOptions.h"
#include "RenderSession.h"

#include "ParameterTable.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

using namespace vexalt::render;

namespace
{
constexpr const char* toolName = "vexalt-render";
// The help text prints this cast to int, so a fraction would be lost there.
constexpr double progressBarMinSeconds = 5.0;
const char* const demoFileName = "vexalt-demo.wav";

// Set by the signal handler, read between blocks: a lock-free atomic is safe to touch there.
std::atomic<bool> interruptRequested { false };
// Stops the build where the flag would need a lock: a handler that interrupts the lock's holder
// would wait for it forever.
static_assert (std::atomic<bool>::is_always_lock_free);

// Does no cleanup or printing itself, as little else is allowed in a handler. The progress
// callback in run() sees the flag and ends the render.
void requestInterrupt (int) { interruptRequested.store (true); }

// A one-line bar on standard error, drawn only for a person watching a terminal. When the
// input's length is unknown (some compressed streams) it counts the seconds rendered instead.
class ProgressBar
{
public:
    ProgressBar (bool shouldShow, juce::int64 expectedFrames, double sampleRate)
        : visible (shouldShow), expected (expectedFrames), rate (sampleRate) {}

    // Also runs when an exception leaves run(), so the error printed in main() starts on an empty
    // line.
    ~ProgressBar() { clear(); }

    // Takes the total so far, not the size of the latest block.
    void update (juce::int64 framesDone)
    {
        if (! visible)
            return;

        // Zero or less means the length is unknown. 120000 frames at 48000 Hz show as 2 s.
        if (expected <= 0)
        {
            const auto seconds = (int) ((double) framesDone / rate);

            // Blocks are far shorter than a second (512 frames at 48000 Hz come about 94 times a
            // second), so the line is redrawn just when its number changes.
            if (seconds != lastShown)
            {
                std::fprintf (stderr, "\rrendering %d s", seconds);
                std::fflush (stderr);
            }

            lastShown = seconds;
            return;
        }

        // The clamp matters when the input holds more frames than its header claims, which would
        // push the result past 100.
        const auto percent = juce::jlimit (0, 100, (int) ((double) framesDone * 100.0 / (double) expected));

        if (percent == lastShown)
            return;

        lastShown = percent;
        constexpr int width = 40;
        // Rounds down, so 25 percent fills 10 of the 40 places and 99 percent fills 39: the bar is
        // full at 100 and not before.
        const auto filled = percent * width / 100;
        std::fprintf (stderr, "\rrendering [%s%s] %3d%%",
                      std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '-').c_str(), percent);
        std::fflush (stderr);
    }

    void clear()
    {
        // The bar line is 57 characters long, so 60 blanks cover it; the second carriage return
        // puts the cursor back at the start.
        if (visible && lastShown >= 0)
            std::fprintf (stderr, "\r%60s\r", "");

        // Makes a repeated call print nothing, such as the destructor's after the one in run().
        lastShown = -1;
    }

private:
    bool visible;
    juce::int64 expected;
    double rate;
    // Holds whole seconds or a percentage, depending on whether the length is known; -1 means
    // nothing is on the screen.
    int lastShown = -1;
};

// Any count but 1 reads as stereo, so callers must pass 1 or 2.
juce::String channelName (int numChannels) { return numChannels == 1 ? "mono" : "stereo"; }

juce::String bitDepthName (int bits, bool isFloat)
{
    return juce::String (bits) + "-bit" + (isFloat ? " float" : "");
}

// A peak of 0.5 gives "-6.02 dBFS". The floor of -1000 dB lies below the smallest positive float
// (about -897 dB), so very quiet peaks keep their real value; zero has no logarithm and gets its
// own text.
juce::String peakText (float peak)
{
    return peak > 0.0f ? juce::String (juce::Decibels::gainToDecibels (peak, -1000.0f), 2) + " dBFS" : "-inf dBFS";
}

// The parameter's unit from the parameter table, with a word on the two that have none.
juce::String unitOf (const juce::String& id)
{
    namespace params = vexalt::parameters;

    if (id == params::spec (params::mix).id)
        return "(wet share)";

    if (id == params::spec (params::bypass).id || id == params::spec (params::autoRelease).id)
        return "(on above " + juce::String (params::switchOnAbove) + ")";

    if (id == params::spec (params::stereoMode).id)
        return juce::String ("(0 ") + params::stereoModeChoices[0] + ", 1 " + params::stereoModeChoices[1] + ")";

    // A file has no key to listen to: the sidechain stays off whatever the switch says.
    if (id == params::spec (params::key).id)
        return "(on above " + juce::String (params::switchOnAbove) + "; no effect here: no key input)";

    for (const auto& p : params::table)
        if (id == p.id)
            return p.unit;

    // An id outside the table gets no unit; printHelp trims the space this leaves at the end of
    // the line.
    return {};
}

// The ranges and program names come from the session and follow the plug-in. The program numbers
// 0-19 in the usage text are typed in and must be kept in step by hand.
void printHelp (RenderSession& session)
{
    // Every line here is in the man page too (packaging/vexalt-render.1): the build's man-page
    // check (cmake/CheckManPage.cmake) fails when one is missing there.
    std::cout << "usage: " << toolName << " IN OUT [options]\n"
              << "       " << toolName << "\n\n"
              << "Runs an audio file (mono or stereo) through Vexalt and writes OUT with the input's\n"
              << "sample rate and channels, as WAV, AIFF or FLAC by OUT's extension (.wav, .aif or .aiff,\n"
              << ".flac). OUT keeps the input's bit depth where it can: 8, 16 or 24 bits; 32-bit float\n"
              << "for 32-bit and float inputs (24 bits in FLAC); 24 bits for lossy inputs.\n"
              << "Inputs read: " << readableFormatNames().joinIntoString (", ") << ".\n"
              << "Without arguments it renders a built-in drum-and-bass loop through program 0 to\n"
              << "./" << demoFileName << ".\n\n"
              << "options:\n"
              << "  --program N|NAME   factory program by number (0-19) or by name\n"
              << "  --set ID=VALUE     set a parameter, in its own units; repeat for more\n"
              << "  --block N          block size in samples, 1 to " << RenderOptions::maxBlockSize
              << " (default " << RenderOptions::defaultBlockSize << ")\n"
              << "  --state FILE       restore a state block saved by the plug-in or by --save-state\n"
              << "  --save-state FILE  write the plug-in's state once all settings are applied\n"
              << "  --float            write 32-bit float samples whatever the input's bit depth\n"
              << "                     (WAV and AIFF only)\n"
              << "  --no-dither        round whole-number samples to the nearest step, without dither\n"
              << "  -h, --help         show the usage, the parameters and the programs, and exit\n\n"
              << "Settings apply in this order: --state, then --program, then each --set.\n"
              << "Values outside a parameter's range are clamped to it.\n"
              << "A mistake in the settings is reported before the input is opened.\n"
              << "Whole-number samples are rounded to the nearest step, with triangular (TPDF) dither\n"
              << "of +-1 step unless --no-dither is given; the dither is the same on every run.\n"
              << "Blocks that are on the output's steps already (digital silence, or a bypassed render\n"
              << "at the input's bit depth) are written as they are. Float output is never dithered.\n"
              << "The input is decoded once, block by block, as it is rendered: memory use stays\n"
              << "the same however long the file.\n"
              << "Every frame the input holds is rendered. When its header claims another length\n"
              << "(a file cut short or still being recorded, or a header never finished) a warning\n"
              << "says so.\n"
              << "On a terminal, standard error shows the progress of renders longer than "
              << (int) progressBarMinSeconds << " seconds.\n"
              << "On an error, or when stopped by SIGINT, SIGTERM or SIGHUP, the render stops after\n"
              << "the block in progress, nothing is written and no temporary file is left.\n"
              << "A SIGKILL cannot be cleaned up after and may leave a hidden temporary file\n"
              << "(." << "NAME_temp...) beside OUT or the --save-state file.\n\n"
              << "parameters:\n";

    for (const auto& id : session.getParameterIds())
    {
        const auto range = session.getParameterRange (id);
        const auto line = "  " + id.paddedRight (' ', 11) + " " + juce::String (range.start) + " to "
                          + juce::String (range.end) + " " + unitOf (id);
        std::cout << line.trimEnd().toStdString() << "\n";
    }

    std::cout << "\nprograms:\n";
    const auto names = session.getProgramNames();

    // The index printed here is the number that --program accepts.
    for (int index = 0; index < names.size(); ++index)
        std::cout << "  " << juce::String (index).paddedLeft (' ', 2).toStdString() << "  " << names[index].toStdString() << "\n";
}

// Goes to standard error, so the summary on standard output stays free of warnings.
void warn (const juce::String& message) { std::cerr << message.toStdString() << std::endl; }

// Returns 0 or throws; main() turns exceptions into messages and exit codes. The steps run from
// cheap checks to the long render, and the renames that make results visible come last.
int run (const RenderOptions& options)
{
    RenderSession session;

    // Help needs the session for its lists but touches no files, so it leaves before the signal
    // handlers are installed.
    if (options.showHelp)
    {
        printHelp (session);
        return 0;
    }

    // From here on temporary files may exist: an interrupt stops the render at the next block
    // and the normal way out removes them.
    std::signal (SIGINT, requestInterrupt);
    std::signal (SIGTERM, requestInterrupt);
    std::signal (SIGHUP, requestInterrupt);

    const auto output = options.renderDemo
                            ? juce::File::getCurrentWorkingDirectory().getChildFile (demoFileName)
                            : options.output;

    const auto container = outputContainerFor (output, options.floatOutput);

    // Both files are renamed into place at the end, the state last, so with one shared name the
    // state would replace the audio.
    if (options.stateToSave.has_value() && isSameFile (output, *options.stateToSave))
        throw UsageError ("--save-state and the output name the same file");

    // The settings first: a mistake in them is reported before the input is even opened.
    if (options.stateToLoad.has_value())
        session.loadState (*options.stateToLoad);

    // Comes after the state and before the single settings, so a program overrides the state and
    // --set adjusts the program.
    if (options.program.has_value())
        session.selectProgram (*options.program);
    else if (options.renderDemo)
        session.selectProgram ("0");

    // Applied in order, so when an id is repeated its last value stands.
    for (const auto& setting : options.settings)
        session.applySetting (setting, warn);

    if (! options.renderDemo)
    {
        // Compares the files themselves where both exist, not just their names, so a link to the
        // input is caught too. Without this the commit would replace the input with its render.
        if (isSameFile (options.input, output))
            throw RenderError ("refusing to overwrite the input file " + output.getFullPathName().toStdString()
                               + ": choose another output name");

        if (options.stateToSave.has_value() && isSameFile (options.input, *options.stateToSave))
            throw RenderError ("refusing to overwrite the input file with --save-state");
    }

    auto input = options.renderDemo
                     ? openInputBuffer (synthesiseDemoLoop (demoSampleRate), demoSampleRate, "built-in demo loop")
                     : openInputFile (options.input);

    // The state goes to its temporary file first, so a bad path fails before a long render.
    std::optional<PendingFile> pendingState;

    if (options.stateToSave.has_value())
    {
        pendingState.emplace (*options.stateToSave);
        // Taken after all settings are applied and before any audio is processed, so it holds
        // exactly what the render starts from.
        writeData (*pendingState, session.saveState());
    }

    const auto numChannels = input.numChannels;
    auto format = chooseOutputFormat (container, input, options.floatOutput);

    // Replaces the whole format, which is why the dither choice is set afterwards.
    if (options.renderDemo)
        format = { container, demoBitsPerSample, false };

    format.dither = options.dither;

    // Declared before the writer so that it is destroyed after it: the writer is gone by the time
    // the temporary file is removed.
    PendingFile pendingOutput (output);
    pendingOutput.checkTarget();
    AudioFileWriter writer (pendingOutput.getTemporaryFile(), output, format, input.sampleRate, numChannels);

    const auto expectedSeconds = (double) input.expectedFrames / input.sampleRate;
    // Ten seconds of audio gets a bar and four seconds does not; a negative length is unknown, so
    // it gets the counter in case the file is long.
    ProgressBar progressBar (::isatty (STDERR_FILENO) != 0 && (input.expectedFrames < 0 || expectedSeconds > progressBarMinSeconds),
                             input.expectedFrames, input.sampleRate);

    // The callback runs after each block. When it returns false, render() throws, and leaving
    // run() removes the temporary files.
    const auto summary = session.render (input, writer, options.blockSize, [&] (juce::int64 framesDone)
    {
        progressBar.update (framesDone);
        return ! interruptRequested.load();
    });

    progressBar.clear();
    writer.finish (summary.framesRendered);

    // Catches a signal that arrived after the last callback, for example during finish(). This is
    // the last look at the flag; a later signal no longer stops the commit.
    if (interruptRequested.load())
        throw RenderError ("interrupted, nothing written");

    // The audio goes first: if its rename fails, the exception skips the state's, so no state file
    // appears without its render.
    pendingOutput.commit();

    if (pendingState.has_value())
        pendingState->commit();

    // A mismatch is a warning and leaves the exit code at 0, since every frame found was rendered.
    if (const auto mismatch = describeHeaderMismatch (input, summary.framesRendered); mismatch.isNotEmpty())
        warn (mismatch);

    // Counts the frames really rendered, not the length the header claims.
    const auto durationSeconds = (double) summary.framesRendered / input.sampleRate;
    // A depth of zero or less leaves this part out of the summary.
    const auto inputDepth = input.bitsPerSample > 0 ? ", " + bitDepthName (input.bitsPerSample, input.isFloat) : juce::String();
    const auto rate = juce::String (input.sampleRate, 0) + " Hz";

    std::cout << "input:  " << input.name << " (" << input.formatName << ", " << channelName (numChannels) << ", "
              << rate << inputDepth << ", " << juce::String (durationSeconds, 2) << " s)\n"
              << "output: " << output.getFullPathName() << " (" << format.containerName() << ", "
              << channelName (numChannels) << ", " << rate << ", " << bitDepthName (format.bitsPerSample, format.isFloat) << ")\n"
              << "input peak:  " << peakText (summary.inputPeak) << "\n"
              << "output peak: " << peakText (summary.outputPeak) << "\n"
              << "blocks above full scale: " << summary.blocksAboveFullScale << " of " << summary.numBlocks << "\n";

    if (options.renderDemo)
        std::cout << "wrote the demo render to " << output.getFullPathName() << "\n";

    // Whole-number samples cannot hold values above full scale, while float samples can. FLAC has
    // no float form, so its hint names another container as well.
    if (summary.blocksAboveFullScale > 0 && ! format.isFloat)
        warn ("note: samples above full scale were clipped in the " + juce::String (format.bitsPerSample) + "-bit output; "
              + (container == OutputContainer::flac ? "a WAV or AIFF output with --float keeps them" : "--float keeps them"));

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Stands outside the try block so that it outlives the session and its processor, which run()
    // creates and destroys.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    try
    {
        juce::StringArray args;

        // Starts at 1 to skip the program name. Decoding can throw a UsageError, so it has to
        // happen inside the try block.
        for (int i = 1; i < argc; ++i)
            args.add (decodeArgument (argv[i], std::strlen (argv[i])));

        return run (parseCommandLine (args, juce::File::getCurrentWorkingDirectory()));
    }
    catch (const UsageError& e)
    {
        // UsageError is also a std::exception, so this handler must come first; otherwise bad
        // command lines would exit with 1 and lose the hint.
        std::cerr << toolName << ": error: " << e.what() << " (see --help)" << std::endl;
        return 2;
    }
    catch (const std::exception& e)
    {
        // Takes RenderError and also standard library failures, such as running out of memory.
        std::cerr << toolName << ": error: " << e.what() << std::endl;
        return 1;
    }
}
