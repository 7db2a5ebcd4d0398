// Feeds arbitrary bytes to the renderer as an input file (WAV and AIFF headers, chunks and
// samples) and renders what opens in memory. Besides crashes, sanitizer reports and hangs it
// stops on any broken rule of RenderChecks.h: nothing opens with more frames than the bytes can
// carry or than its header claims, and exactly the frames held are rendered.

#include "RenderChecks.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Kept to the end of the process, as in the state fuzzer: libFuzzer leaves through exit().
juce::ScopedJuceInitialiser_GUI* runtime = nullptr;
vexalt::render::RenderSession* session = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    runtime = new juce::ScopedJuceInitialiser_GUI();
    session = new vexalt::render::RenderSession();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    // The last byte picks the block size, so short and odd last blocks are covered too.
    const auto blockSize = size > 0 ? 1 + (int) data[size - 1] * 3 : 512;
    const auto outcome = vexalt::render::checks::renderAudioBytes (*session, data, size, blockSize);

    if (outcome.broken.isNotEmpty())
    {
        std::fprintf (stderr, "render audio fuzzer: %s\n", outcome.broken.toRawUTF8());
        std::abort();
    }

    return 0;
}
