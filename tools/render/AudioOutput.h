#pragma once

#include "AudioInput.h"
#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace vexalt::render
{

/** Takes the rendered blocks, in order. */
class FrameSink
{
public:
    virtual ~FrameSink() = default;

    /** Takes the first numSamples frames of the block; false when they could not be kept. */
    virtual bool write (const juce::AudioBuffer<float>& block, int numSamples) = 0;
};

enum class OutputContainer { wav, aiff, flac };

struct OutputFormat
{
    OutputContainer container = OutputContainer::wav;
    int bitsPerSample = 24;
    bool isFloat = false;
    bool dither = true;  // TPDF dither ahead of the rounding to whole-number samples; float is never dithered

    juce::String containerName() const;
};

/** The container the output's extension names: .wav or .wave, .aif, .aiff or .aifc, .flac.
    Throws RenderError when the output is a folder, and UsageError for any other name and for
    float samples in FLAC, which holds whole numbers only. */
OutputContainer outputContainerFor (const juce::File& output, bool floatWanted);

/** The sample format written: 32-bit float when asked for, else the input's 8, 16 or 24 bits; 32-bit float for inputs of 32 bits or
    float ones (24 bits in FLAC), and 24 bits for lossy inputs, which have no bit depth. */
OutputFormat chooseOutputFormat (OutputContainer container, const InputFile& input, bool floatWanted);

/** Turns float samples (full scale at 1) into whole-number samples of a bit depth: scaled by
    2^(bits-1), with triangular (TPDF) dither of +-1 step added when asked for, rounded to the
    nearest step and clipped to the integer range. The dither comes from a fixed-seed generator,
    so the same render gives the same bits every time. A block whose samples all sit on the
    grid already (digital silence, a bypassed render at the input's bit depth) needs no
    requantising and is written as it is, undithered. */
class SampleQuantiser
{
public:
    SampleQuantiser (int bitsPerSample, bool dither);

    /** Quantises numSamples interleaved samples into dest, as left-justified 32-bit integers
        (the value times 2^(32-bits)), the form libsndfile's integer writer takes. */
    void quantise (const float* source, int* dest, size_t numSamples);

private:
    double nextDither();

    int bits;
    bool dither;
    double scale, lowest, highest;
    juce::uint64 state;
};

/** Writes an audio file through libsndfile: float samples as they are, whole-number formats
    through a SampleQuantiser. */
class AudioFileWriter : public FrameSink
{
public:
    /** Creates `file` (the temporary file of `target`, which messages name). Throws RenderError. */
    AudioFileWriter (const juce::File& file, const juce::File& target, const OutputFormat& format,
                     double sampleRate, int numChannels);
    ~AudioFileWriter() override;

    bool write (const juce::AudioBuffer<float>& block, int numSamples) override;

    /** Completes the file, then reads it back and checks that all of it reached the disk. */
    void finish (juce::int64 expectedFrames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace vexalt::render
