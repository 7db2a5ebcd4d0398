#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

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

/** An opened input with what the summary says about it. */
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
    juce::int64 numFrames = 0;      // sample frames the file really holds: what is rendered
    juce::int64 declaredFrames = 0; // sample frames its header claims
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

/** A one-line warning when the header claims more audio than the file holds; empty otherwise. */
juce::String describeMissingAudio (const InputFile& input);

} // namespace vexalt::render
