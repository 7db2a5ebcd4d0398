#include "RenderSession.h"

#include "JuceCompat.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vexalt::render
{
namespace
{
std::string quoted (const juce::String& text) { return "'" + text.toStdString() + "'"; }
std::string quoted (const juce::File& file) { return quoted (file.getFullPathName()); }

// JUCE's float-to-integer path scales by 2^31 - 1 and truncates when it narrows, so a sample read
// from a 16- or 24-bit file can come back one step lower. Rounding at the file's own resolution
// gives every sample that was not changed back exactly as it was read.
class QuantisingWriter
{
public:
    QuantisingWriter (juce::AudioFormatWriter& w, int numChannels, int maxBlockSize)
        : writer (w),
          bits (w.getBitsPerSample()),
          scratch ((size_t) numChannels, std::vector<int> ((size_t) maxBlockSize)),
          channelPointers ((size_t) numChannels + 1, nullptr)
    {
        for (size_t ch = 0; ch < scratch.size(); ++ch)
            channelPointers[ch] = scratch[ch].data();
    }

    bool write (const juce::AudioBuffer<float>& block, int numSamples)
    {
        if (writer.isFloatingPoint())
            return writer.writeFromAudioSampleBuffer (block, 0, numSamples);

        const auto fullScale = (double) (1LL << (bits - 1));
        const auto largest = fullScale - 1.0;
        const auto toInt32 = (double) (1LL << (32 - bits)); // the writer takes left-justified 32-bit samples

        for (size_t ch = 0; ch < scratch.size(); ++ch)
        {
            const auto* source = block.getReadPointer ((int) ch);
            auto* dest = scratch[ch].data();

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = (double) source[i];
                const auto code = std::isnan (x) ? 0.0 : juce::jlimit (-fullScale, largest, std::nearbyint (x * fullScale));
                dest[i] = (int) (code * toInt32);
            }
        }

        return writer.write (channelPointers.data(), numSamples);
    }

private:
    juce::AudioFormatWriter& writer;
    int bits;
    std::vector<std::vector<int>> scratch;
    std::vector<const int*> channelPointers; // null-terminated, as the writer expects
};

} // namespace

//==============================================================================
RenderSession::RenderSession() = default;

void RenderSession::loadState (const juce::File& stateFile)
{
    if (stateFile.isDirectory())
        throw RenderError ("cannot read state file " + quoted (stateFile) + ": it is a folder");

    if (! stateFile.existsAsFile())
        throw RenderError ("cannot read state file " + quoted (stateFile) + ": no such file");

    // A saved state is a few hundred bytes; anything near this size is not one.
    constexpr juce::int64 maxStateBytes = 16 * 1024 * 1024;

    if (stateFile.getSize() > maxStateBytes)
        throw RenderError ("state file " + quoted (stateFile) + " was rejected by the plug-in: far too large for a state block");

    juce::MemoryBlock data;

    if (! stateFile.loadFileAsData (data))
        throw RenderError ("cannot read state file " + quoted (stateFile));

    loadStateBlock (data, stateFile.getFullPathName());
}

void RenderSession::loadStateBlock (const juce::MemoryBlock& block, const juce::String& name)
{
    // The plug-in's own acceptance check, the one a host's restore goes through: the block is
    // never parsed here. A refused block leaves every setting as it was and becomes an error
    // instead of a render with the wrong settings.
    const auto result = processor.applyStateBlock (block.getData(), (int) block.getSize());

    if (result.failed())
        throw RenderError ("state file " + quoted (name) + " was rejected by the plug-in: "
                           + result.getErrorMessage().toStdString());
}

void RenderSession::selectProgram (const juce::String& numberOrName)
{
    const auto numPrograms = processor.getNumPrograms();
    const auto badProgram = [&]
    {
        return RenderError ("unknown program " + quoted (numberOrName) + ": use a number from 0 to "
                            + std::to_string (numPrograms - 1) + " or a program name (see --help)");
    };

    if (const auto number = parseInteger (numberOrName))
    {
        if (*number < 0 || *number >= numPrograms)
            throw badProgram();

        processor.setCurrentProgram ((int) *number);
        return;
    }

    for (int index = 0; index < numPrograms; ++index)
    {
        if (processor.getProgramName (index).equalsIgnoreCase (numberOrName.trim()))
        {
            processor.setCurrentProgram (index);
            return;
        }
    }

    throw badProgram();
}

void RenderSession::applySetting (const ParameterSetting& setting,
                                  const std::function<void (const juce::String&)>& warn)
{
    auto* parameter = processor.apvts.getParameter (setting.id);

    if (parameter == nullptr)
        throw RenderError ("unknown parameter " + quoted (setting.id) + ": expected one of "
                           + getParameterIds().joinIntoString (", ").toStdString());

    const auto value = parseNumber (setting.valueText);

    if (! value.has_value())
        throw RenderError ("bad value " + quoted (setting.valueText) + " for " + setting.id.toStdString()
                           + ": expected a number");

    const auto range = processor.apvts.getParameterRange (setting.id);
    const auto plain = (float) *value;

    if (plain < range.start || plain > range.end)
        warn ("warning: " + setting.id + "=" + setting.valueText + " is outside " + juce::String (range.start)
              + " to " + juce::String (range.end) + ", using " + juce::String (range.snapToLegalValue (plain)));

    parameter->setValueNotifyingHost (range.convertTo0to1 (plain));
}

juce::MemoryBlock RenderSession::saveState()
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

juce::StringArray RenderSession::getProgramNames()
{
    juce::StringArray names;

    for (int index = 0; index < processor.getNumPrograms(); ++index)
        names.add (processor.getProgramName (index));

    return names;
}

juce::StringArray RenderSession::getParameterIds() const
{
    juce::StringArray ids;

    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->paramID);

    return ids;
}

juce::NormalisableRange<float> RenderSession::getParameterRange (const juce::String& id) const
{
    return processor.apvts.getParameterRange (id);
}

RenderSummary RenderSession::render (const InputFile& input, juce::AudioFormatWriter& writer,
                                     int blockSize, const ProgressCallback& progress)
{
    auto& reader = *input.reader;
    const auto numChannels = (int) reader.numChannels;
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    layout.outputBuses.add (channelSet);

    if (! processor.setBusesLayout (layout))
        throw RenderError ("the plug-in does not accept " + std::to_string (numChannels) + " channels");

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (reader.sampleRate, blockSize);
    processor.prepareToPlay (reader.sampleRate, blockSize);

    juce::AudioBuffer<float> storage (numChannels, blockSize);
    QuantisingWriter output (writer, numChannels, blockSize);
    juce::MidiBuffer midi;
    RenderSummary summary;
    const auto totalSamples = input.numFrames;

    for (juce::int64 position = 0; position < totalSamples; position += blockSize)
    {
        const auto numSamples = (int) juce::jmin ((juce::int64) blockSize, totalSamples - position);

        // The last block may be short, as a host's can be; it works on the same memory.
        juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, numSamples);

        if (! reader.read (block.getArrayOfWritePointers(), numChannels, position, numSamples))
            throw RenderError ("reading the input failed at sample " + std::to_string (position));

        summary.inputPeak = juce::jmax (summary.inputPeak, block.getMagnitude (0, numSamples));
        processor.processBlock (block, midi);

        const auto blockPeak = block.getMagnitude (0, numSamples);
        summary.outputPeak = juce::jmax (summary.outputPeak, blockPeak);
        ++summary.numBlocks;

        if (blockPeak > 1.0f)
            ++summary.blocksAboveFullScale;

        if (! output.write (block, numSamples))
            throw RenderError ("writing the output failed at sample " + std::to_string (position));

        if (progress && ! progress ((double) (position + numSamples) / (double) totalSamples))
            throw RenderError ("interrupted, nothing written");
    }

    processor.releaseResources();
    return summary;
}

//==============================================================================
PendingFile::PendingFile (const juce::File& targetFile)
    : target (targetFile), temporary (targetFile, juce::TemporaryFile::useHiddenFile)
{
}

std::unique_ptr<juce::FileOutputStream> PendingFile::createStream() const
{
    if (target.isDirectory())
        throw RenderError ("cannot write " + quoted (target) + ": it is a folder");

    if (! target.getParentDirectory().isDirectory())
        throw RenderError ("cannot write " + quoted (target) + ": the folder does not exist");

    auto stream = std::make_unique<juce::FileOutputStream> (getTemporaryFile());

    if (stream->failedToOpen())
        throw RenderError ("cannot write " + quoted (target) + ": " + stream->getStatus().getErrorMessage().toStdString());

    return stream;
}

void PendingFile::commit()
{
    // rename() swaps the name in one step: readers of the target never see half a file.
    if (std::rename (getTemporaryFile().getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
        throw RenderError ("cannot write " + quoted (target) + ": " + std::strerror (errno));
}

void writeData (PendingFile& file, const juce::MemoryBlock& data)
{
    auto stream = file.createStream();
    stream->write (data.getData(), data.getSize());
    stream->flush();

    if (stream->getStatus().failed())
        throw RenderError ("cannot write " + quoted (file.getTarget()) + ": "
                           + stream->getStatus().getErrorMessage().toStdString());
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const PendingFile& file, double sampleRate,
                                                          int numChannels, int bitsPerSample)
{
    std::unique_ptr<juce::OutputStream> stream = file.createStream();
    juce::WavAudioFormat wav;
    auto writer = vexalt::compat::createWriter (wav, stream, sampleRate, numChannels, bitsPerSample);

    if (writer == nullptr)
        throw RenderError ("cannot write " + quoted (file.getTarget()) + " as a " + std::to_string (bitsPerSample)
                           + "-bit WAV file");

    return writer;
}

void verifyWrittenWav (const PendingFile& file, juce::int64 expectedLength, int expectedChannels)
{
    std::unique_ptr<juce::AudioFormatReader> reader (
        juce::WavAudioFormat().createReaderFor (file.getTemporaryFile().createInputStream().release(), true));

    if (reader == nullptr || reader->lengthInSamples != expectedLength || (int) reader->numChannels != expectedChannels)
        throw RenderError ("cannot write " + quoted (file.getTarget()) + ": the file came out incomplete (disk full?)");
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat statA, statB;

    if (::stat (a.getFullPathName().toRawUTF8(), &statA) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &statB) != 0)
        return a == b; // one of them does not exist yet: only the same name can make them one

    return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

} // namespace vexalt::render
