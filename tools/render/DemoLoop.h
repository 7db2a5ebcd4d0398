#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace vexalt::render
{

/** A few bars of a drum-and-bass loop (kick, snare, hats and a bass line), synthesised the same
    way on every run so that renders of it can be compared. Stereo, peaking at -1 dBFS. */
juce::AudioBuffer<float> synthesiseDemoLoop (double sampleRate);

constexpr double demoSampleRate = 48000.0;
constexpr int demoBitsPerSample = 24;

} // namespace vexalt::render
