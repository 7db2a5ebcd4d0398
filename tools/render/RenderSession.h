#pragma once

#include "AudioInput.h"
#include "AudioOutput.h"
#include "PluginProcessor.h"
#include "RenderOptions.h"

#include <functional>
#include <memory>

namespace vexalt::render
{

struct RenderSummary
{
    juce::int64 framesRendered = 0; // the input's frames as decoded, and so the output's
    float inputPeak = 0.0f;    // linear, over the whole input
    float outputPeak = 0.0f;   // linear, before the output is quantised
    juce::int64 numBlocks = 0;
    juce::int64 blocksAboveFullScale = 0;
};

/** Receives the number of input frames rendered so far after every block; returning false stops
    the render. */
using ProgressCallback = std::function<bool (juce::int64 framesDone)>;

/** One instance of the plug-in, set up the way a host would, that renders files offline. */
class RenderSession
{
public:
    RenderSession();

    /** Restores a saved state file. Throws RenderError when the file cannot be read or the
        plug-in would not accept the block; then every setting stays as it was. */
    void loadState (const juce::File& stateFile);

    /** The same for a block already in memory; `name` is what the error message calls it. */
    void loadStateBlock (const juce::MemoryBlock& block, const juce::String& name);

    /** Selects a factory program by number or by name (letter case ignored). */
    void selectProgram (const juce::String& numberOrName);

    /** Sets a parameter to a plain value through its normalised form, as a host does. Values outside
        the range are clamped by it; the warning callback is told so. */
    void applySetting (const ParameterSetting& setting, const std::function<void (const juce::String&)>& warn);

    juce::MemoryBlock saveState();

    /** Processes the input into the output block by block, decoding it once as it goes, until its
        source runs out: every frame the file holds, whatever its header claims. Memory stays the
        same however long the input. Throws RenderError on a write failure or when the progress
        callback asks to stop. */
    RenderSummary render (InputFile& input, FrameSink& output, int blockSize, const ProgressCallback& progress);

    juce::StringArray getProgramNames();
    juce::StringArray getParameterIds() const;
    juce::NormalisableRange<float> getParameterRange (const juce::String& id) const;

private:
    VexaltAudioProcessor processor;
};

/** A file written under a temporary name beside its target and moved into place by commit(),
    so the target is either untouched or complete. An uncommitted temporary is deleted. */
class PendingFile
{
public:
    explicit PendingFile (const juce::File& target);

    const juce::File& getTemporaryFile() const { return temporary.getFile(); }
    const juce::File& getTarget() const { return target; }

    /** Throws RenderError naming the target when it is a folder or its folder does not exist. */
    void checkTarget() const;

    /** Creates the temporary file for writing. Throws RenderError naming the target if it cannot. */
    std::unique_ptr<juce::FileOutputStream> createStream() const;

    /** Replaces the target with the temporary in one step. Throws RenderError on failure. */
    void commit();

private:
    juce::File target;
    juce::TemporaryFile temporary;
};

/** Writes a block of bytes through a PendingFile (not yet committed). */
void writeData (PendingFile& file, const juce::MemoryBlock& data);

/** True when both names lead to the same file on disk (after links and relative parts). */
bool isSameFile (const juce::File& a, const juce::File& b);

} // namespace vexalt::render
