#include "RenderSession.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vexalt::render
{
namespace
{
std::string quoted (const juce::String& text) { return "'" + text.toStdString() + "'"; }
std::string quoted (const juce::File& file) { return quoted (file.getFullPathName()); }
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

RenderSummary RenderSession::render (InputFile& input, FrameSink& output, int blockSize, const ProgressCallback& progress)
{
    const auto numChannels = input.numChannels;
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    if (processor.getBusCount (true) > 1)
        layout.inputBuses.add (juce::AudioChannelSet::disabled()); // no key: the sidechain stays off
    layout.outputBuses.add (channelSet);

    if (! processor.setBusesLayout (layout))
        throw RenderError ("the plug-in does not accept " + std::to_string (numChannels) + " channels");

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (input.sampleRate, blockSize);
    processor.prepareToPlay (input.sampleRate, blockSize);

    juce::AudioBuffer<float> storage (numChannels, blockSize);
    juce::MidiBuffer midi;
    RenderSummary summary;

    // Above 1x the drive delays the sound by its latency: the file is run on by that many
    // samples of silence and the same number dropped from the start, so the output lines
    // up with the input sample for sample, as a host's delay compensation would have it.
    const auto latency = (juce::int64) juce::jmax (0, processor.getLatencySamples());
    auto tailLeft = latency;
    juce::int64 processed = 0;
    bool inputEnded = false;

    auto* const* channels = storage.getArrayOfWritePointers();
    std::vector<float*> unfilled ((size_t) numChannels);

    for (;;)
    {
        // The input is read until its source has nothing more to give: its end. A source that
        // gives fewer frames than asked for is asked again for the rest of the block, so no
        // frame is lost to a short read. The block where the input ends, and what follows,
        // carry the latency's silence; the last block may be short, as a host's can be, and
        // works on the same memory.
        int got = 0;

        while (! inputEnded && got < blockSize)
        {
            for (int ch = 0; ch < numChannels; ++ch)
                unfilled[(size_t) ch] = channels[ch] + got;

            const auto read = input.source->read (unfilled.data(), blockSize - got);
            inputEnded = read <= 0;
            got += juce::jmax (0, read);
        }

        summary.framesRendered += got;

        const auto padding = inputEnded ? (int) juce::jmin ((juce::int64) (blockSize - got), tailLeft) : 0;
        tailLeft -= padding;
        const auto numSamples = got + padding;

        if (numSamples == 0)
            break;

        juce::AudioBuffer<float> block (channels, numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            block.clear (ch, got, padding);

        summary.inputPeak = juce::jmax (summary.inputPeak, block.getMagnitude (0, numSamples));
        processor.processBlock (block, midi);
        ++summary.numBlocks;

        // What the latency delayed past the file's start is dropped.
        const auto skip = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numSamples, latency - processed);
        const juce::AudioBuffer<float> kept (block.getArrayOfWritePointers(), numChannels, skip, numSamples - skip);
        const auto keptSamples = numSamples - skip;

        if (keptSamples > 0)
        {
            const auto blockPeak = kept.getMagnitude (0, keptSamples);
            summary.outputPeak = juce::jmax (summary.outputPeak, blockPeak);

            if (blockPeak > 1.0f)
                ++summary.blocksAboveFullScale;

            if (! output.write (kept, keptSamples))
                throw RenderError ("writing the output failed at sample " + std::to_string (processed + skip - latency));
        }

        processed += numSamples;

        if (progress && ! progress (summary.framesRendered))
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

void PendingFile::checkTarget() const
{
    if (target.isDirectory())
        throw RenderError ("cannot write " + quoted (target) + ": it is a folder");

    if (! target.getParentDirectory().isDirectory())
        throw RenderError ("cannot write " + quoted (target) + ": the folder does not exist");
}

std::unique_ptr<juce::FileOutputStream> PendingFile::createStream() const
{
    checkTarget();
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

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat statA, statB;

    if (::stat (a.getFullPathName().toRawUTF8(), &statA) != 0 || ::stat (b.getFullPathName().toRawUTF8(), &statB) != 0)
        return a == b; // one of them does not exist yet: only the same name can make them one

    return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

} // namespace vexalt::render
