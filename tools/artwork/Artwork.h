#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artwork
{
/** The maker's crest: a black disc with yellow line art on a transparent 860 x 1024 field. */
juce::Image drawLogo();

/** The 1408 x 739 faceplate picture, without alpha. */
juce::Image drawBackground();
} // namespace artwork
