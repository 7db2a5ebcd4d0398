// Feeds arbitrary bytes to the renderer as a --state file, through the same path the command
// line takes (a file on disk, read and handed to the plug-in), and stops when the renderer
// takes or refuses a block differently from the plug-in, ends with another state, or lets a
// refused file change a setting (RenderChecks.h), besides crashes and sanitizer reports.

#include "FuzzEntryPoints.h"
#include "RenderChecks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace
{
juce::ScopedJuceInitialiser_GUI* runtime = nullptr;
juce::File* stateFile = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    runtime = new juce::ScopedJuceInitialiser_GUI();
    stateFile = new juce::File (juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("vexalt-render-state-fuzz-" + juce::String ((int) getpid()) + ".state"));
    std::atexit ([] { stateFile->deleteFile(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);

    // Written directly: the framework's replaceWithData deletes the file for empty data.
    auto* out = std::fopen (stateFile->getFullPathName().toRawUTF8(), "wb");

    if (out == nullptr || std::fwrite (data, 1, size, out) != size || std::fclose (out) != 0)
    {
        std::fprintf (stderr, "render state fuzzer: cannot write %s\n", stateFile->getFullPathName().toRawUTF8());
        std::abort();
    }

    if (const auto broken = vexalt::render::checks::loadStateFile (*stateFile, bytes); broken.isNotEmpty())
    {
        std::fprintf (stderr, "render state fuzzer: %s\n", broken.toRawUTF8());
        std::abort();
    }

    return 0;
}
