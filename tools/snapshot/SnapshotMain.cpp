// vexalt-snapshot: renders the whole editor window to a PNG without a display.
//
//   vexalt-snapshot OUT.png [--size WxH] [--scale S] [--program N] [--input-db X --output-db Y]
//
// The size is set as a host sets it, and the editor corrects a height off its aspect ratio. The levels
// are published on the processor and fed through the editor's refresh timer for the history's
// five seconds of ticks, so needle, bars, peak markers and history show where they settle.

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

bool readSize (const std::string& text, Options& options)
{
    const auto x = text.find ('x');
    const auto width = wholeNumberIn (text.substr (0, x), 1, 16384);
    const auto height = x == std::string::npos ? std::nullopt : wholeNumberIn (text.substr (x + 1), 1, 16384);

    if (! width.has_value() || ! height.has_value())
        return false;

    options.width = *width;
    options.height = *height;
    return true;
}

bool readScale (const std::string& text, Options& options)
{
    const auto value = vexalt::cli::parseNumber (text);

    if (! value.has_value() || *value <= 0.0 || *value > 4.0)
        return false;

    options.scale = (float) *value;
    return true;
}

bool readProgram (const std::string& text, Options& options)
{
    const auto value = wholeNumberIn (text, 0, std::numeric_limits<int>::max());
    options.program = value.value_or (-1);
    return value.has_value();
}

bool readLevel (const std::string& text, float& level)
{
    const auto value = vexalt::cli::parseNumber (text);
    level = (float) value.value_or (0.0);
    return value.has_value();
}

/** Parses the arguments after the program name; an empty result is a usage error. The
    arguments are UTF-8 (main checks them). Every value given is checked; the last one counts. */
std::optional<Options> parse (const std::vector<std::string>& args)
{
    CLI::App app;
    vexalt::cli::setUp (app);
    std::vector<std::string> sizes, scales, programs, inputDbs, outputDbs, files;
    vexalt::cli::addValues (app, "--size", sizes);
    vexalt::cli::addValues (app, "--scale", scales);
    vexalt::cli::addValues (app, "--program", programs);
    vexalt::cli::addValues (app, "--input-db", inputDbs);
    vexalt::cli::addValues (app, "--output-db", outputDbs);
    app.add_option ("files", files);

    // The levels come as a pair: one alone would leave the needle reading against silence.
    if (vexalt::cli::parse (app, args).has_value() || files.size() != 1 || inputDbs.empty() != outputDbs.empty())
        return std::nullopt;

    const auto outputName = vexalt::compat::textFromUtf8 (files[0].data(), files[0].size());

    if (! outputName.has_value() || outputName->isEmpty())
        return std::nullopt;

    Options options;
    options.output = juce::File::getCurrentWorkingDirectory().getChildFile (*outputName);
    options.levelsGiven = ! inputDbs.empty();

    for (const auto& size : sizes)
        if (! readSize (size, options))
            return std::nullopt;

    for (const auto& scale : scales)
        if (! readScale (scale, options))
            return std::nullopt;

    for (const auto& program : programs)
        if (! readProgram (program, options))
            return std::nullopt;

    for (const auto& level : inputDbs)
        if (! readLevel (level, options.inputDb))
            return std::nullopt;

    for (const auto& level : outputDbs)
        if (! readLevel (level, options.outputDb))
            return std::nullopt;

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

    // The history's length in refresh ticks: the needle's smoothing settles, the peak holds
    // fill and the history holds the levels all across.
    for (int tick = 0; tick < VexaltAudioProcessorEditor::Visualizer::History::capacity; ++tick)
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
