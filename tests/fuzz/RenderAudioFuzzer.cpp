// Feeds arbitrary bytes to the renderer as an input file (WAV, AIFF, FLAC, Ogg and MP3 as
// libsndfile reads them: headers, chunks, frames and samples) and renders what opens in
// memory. Besides crashes, sanitizer reports and hangs it stops on any broken rule of
// RenderChecks.h: every frame the decoder gives is rendered, whatever the header claims (and,
// stored uncompressed, no more than the bytes can carry), with the warning exactly when the
// header claims another length.
//
// A few kilobytes of FLAC or Ogg can decode to minutes of silence: the render stops after
// maxFramesToRender (about six seconds at 44.1 kHz), to keep every run well inside the time
// limit.

#include "FuzzEntryPoints.h"
#include "RenderChecks.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// Kept to the end of the process, as in the state fuzzer: libFuzzer leaves through exit().
juce::ScopedJuceInitialiser_GUI* runtime = nullptr;
vexalt::render::RenderSession* session = nullptr;
constexpr juce::int64 maxFramesToRender = 1 << 18;
} // namespace

// Leaks inside the codec libraries that libsndfile drives are theirs and libsndfile's to fix,
// not the renderer's: libsndfile 1.2.0 leaves libvorbis's header block behind when an Ogg
// Vorbis header turns out malformed (refuse-found-ogg-vorbis-malformed.ogg). A handle the
// renderer forgets to close still shows, through libsndfile's own allocations.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbis.so\nleak:libogg.so\nleak:libFLAC.so\nleak:libmpg123.so\nleak:libopus.so\n";
}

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
    const auto outcome = vexalt::render::checks::renderAudioBytes (*session, data, size, blockSize, maxFramesToRender);

    if (outcome.broken.isNotEmpty())
    {
        std::fprintf (stderr, "render audio fuzzer: %s\n", outcome.broken.toRawUTF8());
        std::abort();
    }

    return 0;
}
