/*
 * Turns the command line into a checked set of options. Raw arguments are first decoded from
 * UTF-8; the parser then sorts them into lists of text, and small helpers convert each entry or
 * throw a UsageError that quotes the bad value. Nothing is opened or applied here: program names
 * and parameter ids stay text for the session to resolve.
 */
#include "RenderOptions.h"

#include "CommandLine.h"
#include "JuceCompat.h"

#include <string>
#include <vector>

namespace vexalt::render
{

// Spaces around the number are dropped first, so " 12 " is accepted.
std::optional<long long> parseInteger (const juce::String& text)
{
    return cli::parseInteger (text.trim().toStdString());
}

std::optional<double> parseNumber (const juce::String& text)
{
    return cli::parseNumber (text.trim().toStdString());
}

juce::String decodeArgument (const char* bytes, size_t numBytes)
{
    if (auto text = vexalt::compat::textFromUtf8 (bytes, numBytes))
        return *text;

    throw UsageError ("an argument is not valid UTF-8 text");
}

namespace
{
// The parser hands back pieces of arguments already checked as UTF-8; they still become
// strings only through the same check.
juce::String textOf (const std::string& bytes)
{
    return decodeArgument (bytes.data(), bytes.size());
}

// An empty path would resolve to the working directory itself, so it is refused. An absolute path
// ignores the working directory.
juce::File resolvePath (const juce::String& path, const juce::File& workingDirectory, const char* what)
{
    if (path.isEmpty())
        throw UsageError (std::string ("empty file name for ") + what);

    return workingDirectory.getChildFile (path);
}

int parseBlockSize (const juce::String& text)
{
    const auto value = parseInteger (text);

    if (! value.has_value() || *value < 1 || *value > RenderOptions::maxBlockSize)
        throw UsageError ("bad --block value '" + text.toStdString() + "': expected a whole number of samples from 1 to "
                          + std::to_string (RenderOptions::maxBlockSize));

    // The range check above guarantees that the value fits an int.
    return (int) *value;
}

ParameterSetting parseSetting (const juce::String& text)
{
    // Splits at the first equals sign, so any later one stays in the value. Without one the index
    // is -1, which jmax lifts to 0 to keep the substring valid until the check below.
    const auto equals = text.indexOfChar ('=');
    const auto id = text.substring (0, juce::jmax (0, equals)).trim();

    if (equals <= 0 || id.isEmpty())
        throw UsageError ("bad --set '" + text.toStdString() + "': expected id=value, for example threshold=-12");

    return { id, text.substring (equals + 1).trim() };
}
} // namespace

RenderOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory)
{
    RenderOptions options;

    if (args.isEmpty())
    {
        options.renderDemo = true;
        return options;
    }

    CLI::App app;
    cli::setUp (app);
    // Lists let an option be repeated: every entry is checked, and for all but --set the last one
    // wins.
    std::vector<std::string> programs, settings, blocks, statesToLoad, statesToSave, files;
    cli::addSwitch (app, "-h,--help", options.showHelp);
    cli::addSwitch (app, "--float", options.floatOutput);
    bool noDither = false;
    cli::addSwitch (app, "--no-dither", noDither);
    cli::addValues (app, "--program", programs);
    cli::addValues (app, "--set", settings);
    cli::addValues (app, "--block", blocks);
    cli::addValues (app, "--state", statesToLoad);
    cli::addValues (app, "--save-state", statesToSave);
    app.add_option ("files", files);

    std::vector<std::string> arguments;

    for (const auto& arg : args)
        arguments.push_back (arg.toStdString());

    if (const auto mistake = cli::parse (app, arguments))
        throw UsageError (*mistake);

    options.dither = ! noDither;

    for (const auto& program : programs)
        options.program = textOf (program);

    for (const auto& setting : settings)
        options.settings.push_back (parseSetting (textOf (setting)));

    for (const auto& block : blocks)
        options.blockSize = parseBlockSize (textOf (block));

    for (const auto& state : statesToLoad)
        options.stateToLoad = resolvePath (textOf (state), workingDirectory, "--state");

    for (const auto& state : statesToSave)
        options.stateToSave = resolvePath (textOf (state), workingDirectory, "--save-state");

    // Help needs no file names, so it returns before they are counted. Option values were
    // converted above, so a bad one is reported even with --help.
    if (options.showHelp)
        return options;

    if (files.size() != 2)
        throw UsageError ("expected an input and an output file, got " + std::to_string (files.size())
                          + " file name" + (files.size() == 1 ? "" : "s"));

    options.input = resolvePath (textOf (files[0]), workingDirectory, "the input");
    options.output = resolvePath (textOf (files[1]), workingDirectory, "the output");
    return options;
}

} // namespace vexalt::render
