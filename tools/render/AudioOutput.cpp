/*
 * Picks the container and sample format of a rendered file and writes it through libsndfile. The
 * extension gives the container, chooseOutputFormat adds the bit depth from the input, and
 * AudioFileWriter opens the file with both. Each write() interleaves a block and passes it on as
 * floats or, for whole-number formats, through the SampleQuantiser, whose generator state carries
 * over from block to block. finish() must follow the last write(): it closes the file and opens it
 * again to compare the length.
 */
#include "AudioOutput.h"

#include "SndFile.h"

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace vexalt::render
{
namespace
{
int sndFileFormatOf (const OutputFormat& format)
{
    // WAV stores 8-bit samples unsigned, AIFF and FLAC signed.
    const auto eightBit = format.container == OutputContainer::wav ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    const auto subtype = format.isFloat ? SF_FORMAT_FLOAT
                       : format.bitsPerSample == 8 ? eightBit
                       : format.bitsPerSample == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;

    switch (format.container)
    {
        case OutputContainer::aiff: return SF_FORMAT_AIFF | subtype;
        case OutputContainer::flac: return SF_FORMAT_FLAC | subtype;
        case OutputContainer::wav: break;
    }

    // RF64 that libsndfile writes as a plain WAV file unless the data outgrows one.
    return SF_FORMAT_RF64 | subtype;
}

RenderError cannotWrite (const juce::File& target, const juce::String& why)
{
    return RenderError ("cannot write " + quoted (target.getFullPathName()) + ": " + why.toStdString());
}
} // namespace

juce::String OutputFormat::containerName() const
{
    return container == OutputContainer::wav ? "WAV" : container == OutputContainer::aiff ? "AIFF" : "FLAC";
}

OutputContainer outputContainerFor (const juce::File& output, bool floatWanted)
{
    if (output.isDirectory())
        throw cannotWrite (output, "it is a folder");

    if (output.hasFileExtension ("wav;wave"))
        return OutputContainer::wav;

    if (output.hasFileExtension ("aif;aiff;aifc"))
        return OutputContainer::aiff;

    if (output.hasFileExtension ("flac"))
    {
        if (floatWanted)
            throw UsageError ("--float cannot be written as FLAC, which holds whole-number samples only: "
                              "name a .wav or .aif output, or leave out --float");

        return OutputContainer::flac;
    }

    throw UsageError ("cannot tell the output format from the name " + quoted (output.getFileName())
                      + ": end it in .wav, .aif, .aiff or .flac");
}

OutputFormat chooseOutputFormat (OutputContainer container, const InputFile& input, bool floatWanted)
{
    OutputFormat format;
    format.container = container;

    const auto bits = input.bitsPerSample;
    const auto keepsBits = ! input.isFloat && (bits == 8 || bits == 16 || bits == 24);
    // An MP3 has 0 bits, so it fails both the keepsBits and the 32-bit test and ends at 24. A
    // 64-bit float WAV passes the second and becomes 32-bit float, or 24-bit in FLAC.
    format.isFloat = (floatWanted && container != OutputContainer::flac) || (! keepsBits && bits >= 32 && container != OutputContainer::flac);
    format.bitsPerSample = format.isFloat ? 32 : keepsBits ? bits : 24;
    return format;
}

//==============================================================================
SampleQuantiser::SampleQuantiser (int bitsPerSample, bool shouldDither)
    : bits (bitsPerSample), dither (shouldDither),
      scale (std::ldexp (1.0, bitsPerSample - 1)), lowest (-scale), highest (scale - 1.0),
      state (0x9e3779b97f4a7c15ull) // any fixed seed: renders must come out the same each time
{
    // For 16 bits the initialisers give a scale of 32768 and a range of -32768 to 32767. They run
    // in the order of declaration, so scale must stay declared ahead of the limits worked out from
    // it.
    jassert (bits >= 8 && bits <= 24);
}

// The state must never be 0, or it would stay 0 for good; the seed is not, and these shifts cannot
// turn a nonzero state into 0.
double SampleQuantiser::nextDither()
{
    // xorshift64*: fast, and plenty random for dither. Two 24-bit uniform numbers from one
    // draw; their difference has the triangular distribution, -1 to +1 step.
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    // The two numbers come from separate bits of r: the top 24, and bits 16 to 39. The low 16 are
    // unused.
    const auto r = state * 0x2545f4914f6cdd1dull;
    constexpr double unit = 1.0 / (double) (1 << 24);
    return (double) (r >> 40) * unit - (double) ((r >> 16) & 0xffffff) * unit;
}

void SampleQuantiser::quantise (const float* source, int* dest, size_t numSamples)
{
    // Samples already on the grid lose nothing to rounding; dithering them would only add noise
    // (and turn digital silence into hiss).
    bool needsRequantising = false;

    // One sample off the grid settles it for the whole call, so silent samples in the same block
    // are dithered too. A block left undithered draws nothing from the generator.
    for (size_t i = 0; i < numSamples && ! needsRequantising; ++i)
    {
        const auto v = (double) source[i] * scale;
        // At 16 bits 0.5 becomes 16384 and is on the grid; 1.0 becomes 32768, above highest, and
        // counts as off it. A NaN equals nothing, so it does as well.
        needsRequantising = ! std::equal_to<double>() (v, std::floor (v)) || v < lowest || v > highest;
    }

    const auto ditherThis = dither && needsRequantising;
    const auto shift = 32 - bits;

    for (size_t i = 0; i < numSamples; ++i)
    {
        auto v = (double) source[i] * scale;

        if (ditherThis)
            v += nextDither();

        // Halves go up: 2.5 gives 3 and -2.5 gives -2. A NaN must become 0 here, since it would
        // slip through both comparisons of the clip and reach the cast to int.
        v = std::isnan (v) ? 0.0 : std::floor (v + 0.5);
        v = v < lowest ? lowest : v > highest ? highest : v;

        // Left-justified through an unsigned shift: shifting a negative number is not defined
        // until C++20.
        dest[i] = (int) ((juce::uint32) (juce::int32) v << shift);
    }
}

//==============================================================================
struct AudioFileWriter::Impl
{
    juce::File file, target;
    int numChannels = 0;
    SndFileHandle handle;
    std::vector<float> interleaved;
    std::vector<int> whole;
    std::optional<SampleQuantiser> quantiser;
};

AudioFileWriter::AudioFileWriter (const juce::File& file, const juce::File& target, const OutputFormat& format,
                                  double sampleRate, int numChannels)
    : impl (std::make_unique<Impl>())
{
    impl->file = file;
    impl->target = target;
    impl->numChannels = numChannels;

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = numChannels;
    info.format = sndFileFormatOf (format);
    impl->handle.reset (sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info));

    if (impl->handle == nullptr)
        throw RenderError ("cannot write " + quoted (target.getFullPathName()) + " as " + format.containerName().toStdString()
                           + " at " + juce::String (sampleRate, 0).toStdString() + " Hz: "
                           + sndFileErrorText (nullptr).toLowerCase().toStdString());

    // Whole-number samples are made here (SampleQuantiser): libsndfile's own conversion from
    // float rounds toward minus infinity, an offset of half a step.
    if (! format.isFloat)
        impl->quantiser.emplace (format.bitsPerSample, format.dither);

    // Has to be set before the first samples are written.
    if (format.container == OutputContainer::wav)
        sf_command (impl->handle.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
AudioFileWriter::~AudioFileWriter() = default;

bool AudioFileWriter::write (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto numChannels = impl->numChannels;
    auto& interleaved = impl->interleaved;
    interleaved.resize ((size_t) numSamples * (size_t) numChannels);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto* source = block.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * numChannels + ch)] = source[i];
    }

    // finish() releases the handle, so a write after it ends here.
    if (impl->handle == nullptr)
        return false;

    if (! impl->quantiser.has_value())
        return sf_writef_float (impl->handle.get(), interleaved.data(), numSamples) == numSamples;

    impl->whole.resize (interleaved.size());
    impl->quantiser->quantise (interleaved.data(), impl->whole.data(), interleaved.size());
    // libsndfile takes the high bits of each int, which is why the quantiser left-justifies. A
    // short count, as from a full disk, gives false.
    return sf_writef_int (impl->handle.get(), impl->whole.data(), numSamples) == numSamples;
}

void AudioFileWriter::finish (juce::int64 expectedFrames)
{
    // Closing can still write the header and buffered data, so its result counts. release() gives
    // the handle up to sf_close, so it is closed once, and a second finish() throws.
    if (impl->handle == nullptr || sf_close (impl->handle.release()) != 0)
        throw cannotWrite (impl->target, "the file could not be completed (disk full?)");

    SF_INFO info {};
    const SndFileHandle written (sf_open (impl->file.getFullPathName().toRawUTF8(), SFM_READ, &info));

    // The count must match exactly, so expectedFrames has to be the total of numSamples over the
    // write() calls.
    if (written == nullptr || info.frames != expectedFrames || info.channels != impl->numChannels)
        throw cannotWrite (impl->target, "the file came out incomplete (disk full?)");
}

} // namespace vexalt::render
