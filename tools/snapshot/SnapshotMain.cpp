// vexalt-snapshot: renders the whole editor window to a PNG without a display.
//
//   vexalt-snapshot OUT.png [--size WxH] [--scale S] [--program N] [--input-db X --output-db Y]
//
// The size is set as a host sets it, and the editor corrects a height off its aspect ratio. The levels
// are published on the processor and fed through the editor's refresh timer for a second
// of ticks, so needle, bars and peak markers show where they settle.

#include "CommandLine.h"
#include "JuceCompat.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct Options
{
    juce::File output;
    int width = 1056, height = 554;
    float scale = 1.0f;
    int program = -1;
    float inputDb = -100.0f, outputDb = -100.0f;
    bool levelsGiven = false;
};

void printUsage()
{
    std::fprintf (stderr, "usage: vexalt-snapshot OUT.png [--size WxH] [--scale S] [--program N] "
                          "[--input-db X --output-db Y]\n");
}

// Strict numbers: "1x" or "2.5x" is refused, not read as 1 or 2.5.
std::optional<int> wholeNumberIn (const std::string& text, long long low, long long high)
{
    const auto value = vexalt::cli::parseInteger (text);

    if (! value.has_value() || *value < low || *value > high)
        return std::nullopt;

    return (int) *value;
}

/** Parses the arguments after the program name; an empty result is a usage error. The
    arguments are UTF-8 (main checks them). */
std::optional<Options> parse (const std::vector<std::string>& args)
{
    CLI::App app;
    vexalt::cli::setUp (app);
    std::string size, scale, program, inputDb, outputDb;
    std::vector<std::string> files;
    vexalt::cli::addValue (app, "--size", size);
    vexalt::cli::addValue (app, "--scale", scale);
    vexalt::cli::addValue (app, "--program", program);
    vexalt::cli::addValue (app, "--input-db", inputDb);
    vexalt::cli::addValue (app, "--output-db", outputDb);
    app.add_option ("files", files);

    if (vexalt::cli::parse (app, args).has_value() || files.size() != 1)
        return std::nullopt;

    const auto outputName = vexalt::compat::textFromUtf8 (files[0].data(), files[0].size());

    if (! outputName.has_value() || outputName->isEmpty())
        return std::nullopt;

    Options options;
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (*outputName);

    if (app.count ("--size") > 0)
    {
        const auto x = size.find ('x');
        const auto width = wholeNumberIn (size.substr (0, x), 1, 16384);
        const auto height = x == std::string::npos ? std::nullopt : wholeNumberIn (size.substr (x + 1), 1, 16384);

        if (! width.has_value() || ! height.has_value())
            return std::nullopt;

        options.width = *width;
        options.height = *height;
    }

    if (app.count ("--scale") > 0)
    {
        const auto value = vexalt::cli::parseNumber (scale);

        if (! value.has_value() || *value <= 0.0 || *value > 4.0)
            return std::nullopt;

        options.scale = (float) *value;
    }

    if (app.count ("--program") > 0)
    {
        const auto value = wholeNumberIn (program, 0, std::numeric_limits<int>::max());

        if (! value.has_value())
            return std::nullopt;

        options.program = *value;
    }

    // The levels come as a pair: one alone would leave the needle reading against silence.
    const bool inputGiven = app.count ("--input-db") > 0, outputGiven = app.count ("--output-db") > 0;

    if (inputGiven != outputGiven)
        return std::nullopt;

    if (inputGiven)
    {
        const auto input = vexalt::cli::parseNumber (inputDb), output = vexalt::cli::parseNumber (outputDb);

        if (! input.has_value() || ! output.has_value())
            return std::nullopt;

        options.inputDb = (float) *input;
        options.outputDb = (float) *output;
        options.levelsGiven = true;
    }

    return options;
}

int run (const Options& options)
{
    VexaltAudioProcessor processor;

    if (options.program >= 0)
        processor.setCurrentProgram (options.program);

    auto editor = vexalt::compat::openEditor (processor);
    auto* vexaltEditor = dynamic_cast<VexaltAudioProcessorEditor*> (editor.get());

    if (vexaltEditor == nullptr)
        return 1;

    // Set as a host sets it; the editor snaps a height that is off its aspect ratio.
    editor->setSize (options.width, options.height);

    if (options.levelsGiven)
    {
        processor.inputLevelDb.store (options.inputDb);
        processor.outputLevelDb.store (options.outputDb);
    }

    // One second of refresh ticks: the needle's smoothing settles and the peak holds fill.
    for (int tick = 0; tick < 30; ++tick)
        vexaltEditor->timerCallback();

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, options.scale);

    options.output.deleteFile();
    juce::FileOutputStream stream (options.output);
    juce::PNGImageFormat png;

    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "cannot write %s\n", options.output.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%s: %d x %d (editor %d x %d)\n", options.output.getFullPathName().toRawUTF8(),
                 image.getWidth(), image.getHeight(), editor->getWidth(), editor->getHeight());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<std::string> args;

    for (int i = 1; i < argc; ++i)
    {
        if (! vexalt::compat::textFromUtf8 (argv[i], std::strlen (argv[i])).has_value())
        {
            std::fprintf (stderr, "an argument is not valid UTF-8 text\n");
            return 2;
        }

        args.emplace_back (argv[i]);
    }

    const auto options = parse (args);

    if (! options.has_value())
    {
        printUsage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return run (*options);
}
