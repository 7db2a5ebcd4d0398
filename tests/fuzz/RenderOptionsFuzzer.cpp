// Feeds arbitrary bytes to the renderer's command-line parser as arguments (split at zero
// bytes, decoded as the program's main() decodes them, text that is not UTF-8 refused) and to its number parsers. Stops on
// crashes, sanitizer reports, exceptions other than a usage error, and options that break
// their own limits (RenderChecks.h).

#include "FuzzEntryPoints.h"
#include "RenderChecks.h"

#include <cstdio>
#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* runtime = nullptr;

void check (const juce::String& broken)
{
    if (broken.isNotEmpty())
    {
        std::fprintf (stderr, "render options fuzzer: %s\n", broken.toRawUTF8());
        std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    runtime = new juce::ScopedJuceInitialiser_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    using namespace vexalt::render::checks;
    const auto* text = reinterpret_cast<const char*> (data);

    const auto args = argumentsFromBytes (text, size);

    if (! args.has_value())
        return 0; // refused as main() refuses it

    check (parseArguments (*args, juce::File ("/nonexistent/working/folder")));

    for (const auto& arg : *args)
        check (parseNumbers (arg));

    return 0;
}
