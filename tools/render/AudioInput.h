#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace vexalt::render
{

/** An opened audio file with what the summary says about it.

    The file's header is read here, not by the framework: the reader is handed a clean header
    of its own (format and length only) followed by the file's sample data, so neither a length
    that promises more than the file holds nor a damaged metadata chunk reaches it. */
struct InputFile
{
    std::unique_ptr<juce::AudioFormatReader> reader; // holds exactly numFrames frames
    juce::String formatName;        // "WAV" or "AIFF"
    juce::String name;              // what messages call it
    juce::int64 numFrames = 0;      // sample frames the file really holds: what is rendered
    juce::int64 declaredFrames = 0; // sample frames its header claims
};

/** Opens a WAV (RIFF or RF64) or AIFF/AIFF-C file with one or two channels of 8-, 16-, 24- or
    32-bit PCM or 32-bit float. Throws RenderError naming the problem. */
InputFile openInputFile (const juce::File& file);

/** The same for a file already opened as a seekable stream. */
InputFile openInputStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name);

/** Wraps an in-memory WAV image (the built-in demo) as an input. */
InputFile openInputMemory (juce::MemoryBlock wavData, const juce::String& name);

/** A one-line warning when the header claims more audio than the file holds; empty otherwise. */
juce::String describeMissingAudio (const InputFile& input);

} // namespace vexalt::render
