#include "AudioOutput.h"

#include "SndFile.h"

#include <vector>

namespace vexalt::render
{
namespace
{
int sndFileFormatOf (const OutputFormat& format)
{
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
    format.isFloat = (floatWanted && container != OutputContainer::flac) || (! keepsBits && bits >= 32 && container != OutputContainer::flac);
    format.bitsPerSample = format.isFloat ? 32 : keepsBits ? bits : 24;
    return format;
}

//==============================================================================
struct AudioFileWriter::Impl
{
    juce::File file, target;
    int numChannels = 0;
    SndFileHandle handle;
    std::vector<float> interleaved;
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

    sf_command (impl->handle.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    if (format.container == OutputContainer::wav)
        sf_command (impl->handle.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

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

    return impl->handle != nullptr && sf_writef_float (impl->handle.get(), interleaved.data(), numSamples) == numSamples;
}

void AudioFileWriter::finish (juce::int64 expectedFrames)
{
    if (impl->handle == nullptr || sf_close (impl->handle.release()) != 0)
        throw cannotWrite (impl->target, "the file could not be completed (disk full?)");

    SF_INFO info {};
    const SndFileHandle written (sf_open (impl->file.getFullPathName().toRawUTF8(), SFM_READ, &info));

    if (written == nullptr || info.frames != expectedFrames || info.channels != impl->numChannels)
        throw cannotWrite (impl->target, "the file came out incomplete (disk full?)");
}

} // namespace vexalt::render
