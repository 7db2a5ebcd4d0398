#pragma once

// What the renderer's reading and writing share about libsndfile.

#include <sndfile.h>

#include <juce_core/juce_core.h>

#include <memory>

namespace vexalt::render
{

struct SndFileCloser
{
    void operator() (SNDFILE* file) const noexcept { sf_close (file); }
};

/** An open libsndfile handle, closed when it goes. */
using SndFileHandle = std::unique_ptr<SNDFILE, SndFileCloser>;

/** libsndfile's description of the last error on `file` (or of the last failed open, given
    nullptr), as the tail of one of the renderer's messages: without its "Error : " label or
    its closing full stop. */
inline juce::String sndFileErrorText (SNDFILE* file)
{
    auto text = juce::String (sf_strerror (file)).trim().trimCharactersAtEnd (".");

    if (text.startsWithIgnoreCase ("error : "))
        text = text.substring (8);

    return text;
}

inline std::string quoted (const juce::String& text) { return "'" + text.toStdString() + "'"; }

} // namespace vexalt::render
