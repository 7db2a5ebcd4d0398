// vexalt-snapshot: renders the whole editor window to a PNG without a display.
//
//   vexalt-snapshot OUT.png [--size WxH] [--scale S] [--program N] [--input-db X --output-db Y]
//
// The size is set as a host sets it, and the editor corrects a height off its aspect ratio. The levels
// are published on the processor and fed through the editor's refresh timer for a second
// of ticks, so needle, bars and peak markers show where they settle.

#include "JuceCompat.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cstdio>
#include <cstring>
#include <memory>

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

bool parse (const juce::StringArray& args, Options& options)
{
    bool inputGiven = false, outputGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const bool hasValue = i + 1 < args.size();

        if (arg == "--size" && hasValue)
        {
            const auto size = args[++i];
            options.width = size.upToFirstOccurrenceOf ("x", false, true).getIntValue();
            options.height = size.fromFirstOccurrenceOf ("x", false, true).getIntValue();

            if (options.width <= 0 || options.height <= 0)
                return false;
        }
        else if (arg == "--scale" && hasValue)
        {
            options.scale = args[++i].getFloatValue();

            if (options.scale <= 0.0f || options.scale > 4.0f)
                return false;
        }
        else if (arg == "--program" && hasValue)
        {
            options.program = args[++i].getIntValue();
        }
        else if (arg == "--input-db" && hasValue)
        {
            options.inputDb = args[++i].getFloatValue();
            inputGiven = true;
        }
        else if (arg == "--output-db" && hasValue)
        {
            options.outputDb = args[++i].getFloatValue();
            outputGiven = true;
        }
        else if (! arg.startsWith ("--") && options.output == juce::File())
        {
            options.output = juce::File::getCurrentWorkingDirectory().getChildFile (arg);
        }
        else
        {
            return false;
        }
    }

    // The levels come as a pair: one alone would leave the needle reading against silence.
    if (inputGiven != outputGiven)
        return false;

    options.levelsGiven = inputGiven;
    return options.output != juce::File();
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
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
    {
        const auto text = vexalt::compat::textFromUtf8 (argv[i], std::strlen (argv[i]));

        if (! text.has_value())
        {
            std::fprintf (stderr, "an argument is not valid UTF-8 text\n");
            return 2;
        }

        args.add (*text);
    }

    Options options;

    if (! parse (args, options))
    {
        printUsage();
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
