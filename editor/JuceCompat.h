#pragma once

// The few places where JUCE 7, 8 and 9 want different calls, kept together so the rest
// of the code reads the same on each. Used by the editor, the tools and the tests.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include "StateText.h"

#include <climits>
#include <cstddef>
#include <memory>
#include <optional>

/** The framework's version as one number, 9.0.0 = 90000, for the switches below. */
#define VEXALT_JUCE_VERSION (JUCE_MAJOR_VERSION * 10000 + JUCE_MINOR_VERSION * 100 + JUCE_BUILDNUMBER)

namespace vexalt::compat
{
/** Opens the processor's editor as a host does, so the processor knows it as its active
    editor. The caller owns it and deletes it before the processor. 8.0.13 made
    createEditor() private to the processor and renamed the host's call. */
inline std::unique_ptr<juce::AudioProcessorEditor> openEditor (juce::AudioProcessor& processor)
{
#if VEXALT_JUCE_VERSION >= 80013
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorAndMakeActive());
#else
    return std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditorIfNeeded());
#endif
}

/** Text from bytes that came from outside (command-line arguments, names, host strings) as
    a juce::String, or nothing when they are not strict UTF-8. Outside bytes go through here,
    never straight into juce::String: 9.0.0's UTF-8 decoder writes past its buffer on
    overlong forms, and earlier versions quietly decode them to other characters. */
inline std::optional<juce::String> textFromUtf8 (const char* bytes, std::size_t numBytes)
{
    if (numBytes > (std::size_t) INT_MAX || ! vexalt::statetext::isValidUtf8 (bytes, (int) numBytes))
        return std::nullopt;

    return juce::String::fromUTF8 (bytes, (int) numBytes);
}

/** A font of the given height and style flags (juce::Font::bold, ...). On JUCE 8 it is made
    from juce::FontOptions with the framework's legacy metrics, which size text as JUCE 7
    does, so the panel's lettering has the same extent on both. */
inline juce::Font font (float height, int styleFlags = juce::Font::plain)
{
#if VEXALT_JUCE_VERSION >= 80000
    return juce::Font (juce::FontOptions (height, styleFlags)
                           .withName (juce::Font::getDefaultSansSerifFontName())
                           .withMetricsKind (juce::TypefaceMetricsKind::legacy));
#else
    return juce::Font (height, styleFlags);
#endif
}

/** Width of a line of text in the given font, unrounded. */
inline float stringWidth (const juce::Font& f, const juce::String& text)
{
#if VEXALT_JUCE_VERSION >= 80000
    return juce::GlyphArrangement::getStringWidth (f, text);
#else
    return f.getStringWidthFloat (text);
#endif
}

/** A writer of the given format on the stream. On success the writer owns the stream and
    `stream` is left empty; on failure the stream stays with the caller. */
inline std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::AudioFormat& format,
                                                              std::unique_ptr<juce::OutputStream>& stream,
                                                              double sampleRate, int numChannels, int bitsPerSample)
{
#if VEXALT_JUCE_VERSION >= 80000
    return format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                               .withSampleRate (sampleRate)
                                               .withNumChannels (numChannels)
                                               .withBitsPerSample (bitsPerSample));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));

    if (writer != nullptr)
        (void) stream.release();

    return writer;
#endif
}
} // namespace vexalt::compat
