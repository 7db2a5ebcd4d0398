#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace vexalt::render
{

/** A failure the user can fix; the message is one line, without the program name. */
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** A command line that does not make sense: reported like a RenderError, with a hint to --help. */
struct UsageError : RenderError
{
    using RenderError::RenderError;
};

struct ParameterSetting
{
    juce::String id;
    juce::String valueText;
};

struct RenderOptions
{
    static constexpr int defaultBlockSize = 512;
    static constexpr int maxBlockSize = 65536;

    bool showHelp = false;
    bool renderDemo = false;  // no arguments at all: render the built-in loop

    juce::File input, output;
    std::optional<juce::String> program;      // number or name, resolved against the plug-in later
    std::vector<ParameterSetting> settings;   // applied in command-line order
    int blockSize = defaultBlockSize;
    std::optional<juce::File> stateToLoad;
    std::optional<juce::File> stateToSave;
    bool floatOutput = false;
    bool dither = true;       // TPDF dither ahead of rounding to whole-number samples
};

/** Decodes one command-line argument. Throws UsageError when it is not strict UTF-8, which the
    framework's strings cannot hold safely (their operations would read past it). */
juce::String decodeArgument (const char* bytes, size_t numBytes);

/** Parses the arguments after the program name. Relative paths are resolved against workingDirectory.
    Throws UsageError for anything it cannot make sense of. */
RenderOptions parseCommandLine (const juce::StringArray& args, const juce::File& workingDirectory);

/** Parses a whole decimal number; nothing else may follow it. */
std::optional<long long> parseInteger (const juce::String& text);

/** Parses a finite decimal number; nothing else may follow it. */
std::optional<double> parseNumber (const juce::String& text);

} // namespace vexalt::render
