#include "RenderOptions.h"

#include "JuceCompat.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vexalt::render
{

std::optional<long long> parseInteger (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    errno = 0;
    const auto value = std::strtoll (start, &end, 10);

    if (end == start || *end != '\0' || errno == ERANGE)
        return std::nullopt;

    return value;
}

std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return std::nullopt;

    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const auto value = std::strtod (start, &end);

    if (end == start || *end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

juce::String decodeArgument (const char* bytes, size_t numBytes)
{
    if (auto text = vexalt::compat::textFromUtf8 (bytes, numBytes))
        return *text;

    throw UsageError ("an argument is not valid UTF-8 text");
}

namespace
{
// Walks the arguments, handing out option values given either as "--name value" or "--name=value".
class ArgumentReader
{
public:
    explicit ArgumentReader (const juce::StringArray& a) : args (a) {}

    bool atEnd() const { return index >= args.size(); }

    juce::String next() { return args[index++]; }

    juce::String valueFor (const juce::String& option, const std::optional<juce::String>& inlineValue)
    {
        if (inlineValue.has_value())
            return *inlineValue;

        if (atEnd())
            throw UsageError ("option " + option.toStdString() + " needs a value");

        return next();
    }

private:
    const juce::StringArray& args;
    int index = 0;
};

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

    return (int) *value;
}

ParameterSetting parseSetting (const juce::String& text)
{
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

    juce::StringArray positional;
    ArgumentReader reader (args);
    bool optionsEnded = false;

    while (! reader.atEnd())
    {
        const auto arg = reader.next();

        if (optionsEnded || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        auto name = arg;
        std::optional<juce::String> inlineValue;

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        if (name == "--help" || name == "-h")
            options.showHelp = true;
        else if (name == "--float" && ! inlineValue.has_value())
            options.floatOutput = true;
        else if (name == "--program")
            options.program = reader.valueFor (name, inlineValue);
        else if (name == "--set")
            options.settings.push_back (parseSetting (reader.valueFor (name, inlineValue)));
        else if (name == "--block")
            options.blockSize = parseBlockSize (reader.valueFor (name, inlineValue));
        else if (name == "--state")
            options.stateToLoad = resolvePath (reader.valueFor (name, inlineValue), workingDirectory, "--state");
        else if (name == "--save-state")
            options.stateToSave = resolvePath (reader.valueFor (name, inlineValue), workingDirectory, "--save-state");
        else
            throw UsageError ("unknown option '" + arg.toStdString() + "'");
    }

    if (options.showHelp)
        return options;

    if (positional.size() != 2)
        throw UsageError ("expected an input and an output file, got " + std::to_string (positional.size())
                          + " file name" + (positional.size() == 1 ? "" : "s"));

    options.input = resolvePath (positional[0], workingDirectory, "the input");
    options.output = resolvePath (positional[1], workingDirectory, "the output");
    return options;
}

} // namespace vexalt::render
