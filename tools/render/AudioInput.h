#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

namespace vexalt::render
{

/** Hands out an input's sample frames in order, as floats (full scale at 1). */
class FrameSource
{
public:
    virtual ~FrameSource() = default;

    /** Reads the next numFrames frames into one array per channel. Returns how many it read:
        fewer only where the input ends or fails. */
    virtual int read (float* const* channels, int numFrames) = 0;
};

/** An opened input with what the summary says about it. Its frames are decoded once, block by
    block, as they are rendered: how many it really holds is known only at its end. */
struct InputFile
{
    std::unique_ptr<FrameSource> source;
    juce::String formatName;        // "WAV", "RF64", "AIFF", "FLAC", "Ogg Vorbis", "Ogg Opus", "MP3"...
    juce::String name;              // what messages call it
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;          // of its samples as stored; 0 for a lossy encoding, which has none
    bool isFloat = false;
    int bytesPerFrame = 0;          // as stored, for uncompressed samples; 0 for compressed ones
    juce::int64 expectedFrames = 0; // what libsndfile expects to decode, for progress; -1 when it cannot tell
    std::optional<juce::int64> declaredFrames; // what the header claims, where it says
};

/** Opens a WAV (RIFF or RF64), AIFF/AIFF-C, FLAC, Ogg (Vorbis, Opus, FLAC) or MP3 file with one or
    two channels, through libsndfile. Throws RenderError naming the problem. */
InputFile openInputFile (const juce::File& file);

/** The same for a file already opened as a seekable stream. */
InputFile openInputStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name);

/** Wraps samples already in memory (the built-in demo) as an input of 32-bit float samples. */
InputFile openInputBuffer (juce::AudioBuffer<float> samples, double sampleRate, const juce::String& name);

/** The input formats this build of libsndfile reads, as the help text lists them. */
juce::StringArray readableFormatNames();

/** A one-line warning when the header claims another length than the file held (framesHeld,
    the frames decoded from it): more when the file was cut short or is still being recorded,
    less when the header was never finished. Empty when they agree or the header claims none. */
juce::String describeHeaderMismatch (const InputFile& input, juce::int64 framesHeld);

} // namespace vexalt::render
