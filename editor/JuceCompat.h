#pragma once

// The few places where JUCE 7 and JUCE 8 want different calls, kept together so the rest
// of the code reads the same on both. Used by the editor, the tools and the tests.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace vexalt::compat
{
/** A font of the given height and style flags (juce::Font::bold, ...). On JUCE 8 it is made
    from juce::FontOptions with the framework's legacy metrics, which size text as JUCE 7
    does, so the panel's lettering has the same extent on both. */
inline juce::Font font (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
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
#if JUCE_MAJOR_VERSION >= 8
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
#if JUCE_MAJOR_VERSION >= 8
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
