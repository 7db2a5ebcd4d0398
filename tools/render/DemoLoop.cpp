/*
 * Builds a four-bar stereo drum loop in memory. The drum and bass functions describe a sound as a
 * function of time; a writer turns it into samples and adds them to a shared buffer. The sequencer
 * places these voices on a grid of sixteenth steps and finally scales the mix to a fixed peak. One
 * random generator runs through the drum voices in turn, so the order of the calls is part of the
 * sound.
 */
#include "DemoLoop.h"

#include <cmath>

namespace vexalt::render
{
namespace
{
constexpr double tempoBpm = 174.0;
constexpr int stepsPerBar = 16;
constexpr int numBars = 4;
constexpr double tailSeconds = 0.25;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Writes one voice into the loop: the voice maps the time since its onset in seconds to a mono
// sample, which is spread over the stereo field with an equal-power pan.
class LoopWriter
{
public:
    LoopWriter (juce::AudioBuffer<float>& b, double rate) : buffer (b), sampleRate (rate) {}

    // The start is not clamped, so onsets must not be negative; a voice running past the buffer is
    // cut off. Calls come once per sample, in order, which lets a voice keep a phase or filter
    // state.
    template <typename Voice>
    void add (double onsetSeconds, double lengthSeconds, float pan, Voice&& voice)
    {
        // Pan -1 gives gains of 1 and 0, pan 0 about 0.707 on both sides. With two gains, the
        // buffer may have two channels at most.
        const auto angle = (pan + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
        const float gains[] = { std::cos (angle), std::sin (angle) };
        const auto start = (int) std::lround (onsetSeconds * sampleRate);
        const auto end = juce::jmin (buffer.getNumSamples(), start + (int) std::lround (lengthSeconds * sampleRate));

        for (int i = start; i < end; ++i)
        {
            const auto sample = voice ((double) (i - start) / sampleRate);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.addSample (ch, i, gains[ch] * sample);
        }
    }

    double getSampleRate() const { return sampleRate; }

private:
    juce::AudioBuffer<float>& buffer;
    double sampleRate;
};

// A one-pole low-pass; high-passed signals are the input minus its output.
struct OnePole
{
    float state = 0.0f;
    float coefficient = 0.0f;

    OnePole (double cutoffHz, double sampleRate)
        : coefficient ((float) (1.0 - std::exp (-twoPi * cutoffHz / sampleRate))) {}

    // Each call advances the state, so filter a sample once, through one of the two methods. At
    // 48000 Hz a 900 Hz cutoff gives a coefficient of about 0.111.
    float lowPass (float x) noexcept { return state += coefficient * (x - state); }
    float highPass (float x) noexcept { return x - lowPass (x); }
};

float noise (juce::Random& random) { return random.nextFloat() * 2.0f - 1.0f; }

void addKick (LoopWriter& loop, double onset, juce::Random& random)
{
    double phase = 0.0;
    loop.add (onset, 0.35, 0.0f, [&, rate = loop.getSampleRate()] (double t)
    {
        const auto frequency = 45.0 + 110.0 * std::exp (-t / 0.03);
        // The frequency falls from 155 Hz towards 45 Hz, so the phase is summed step by step;
        // multiplying the current frequency by t would bend the pitch differently.
        phase += twoPi * frequency / rate;
        const auto body = std::sin (phase) * std::exp (-t / 0.18);
        const auto click = 0.3 * noise (random) * std::exp (-t / 0.002);
        return (float) (0.95 * body + click);
    });
}

void addSnare (LoopWriter& loop, double onset, float level, juce::Random& random)
{
    // The voice takes a copy and changes it, so each hit starts from a filter at rest.
    OnePole brightness (900.0, loop.getSampleRate());
    loop.add (onset, 0.25, -0.05f, [&, brightness] (double t) mutable
    {
        const auto tone = 0.4 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.05);
        const auto rattle = 0.7 * brightness.highPass (noise (random)) * std::exp (-t / 0.09);
        return (float) (level * (tone + rattle));
    });
}

void addHat (LoopWriter& loop, double onset, float level, bool open, float pan, juce::Random& random)
{
    OnePole first (6000.0, loop.getSampleRate()), second (6000.0, loop.getSampleRate());
    const auto decay = open ? 0.08 : 0.015;
    loop.add (onset, open ? 0.3 : 0.08, pan, [&, first, second, decay] (double t) mutable
    {
        return level * second.highPass (first.highPass (noise (random))) * (float) std::exp (-t / decay);
    });
}

void addBassNote (LoopWriter& loop, double onset, double lengthSeconds, int midiNote)
{
    // Note 69 is 440 Hz and 12 notes double it: note 28 gives about 41.2 Hz.
    const auto frequency = 440.0 * std::pow (2.0, (midiNote - 69) / 12.0);
    const auto detune = std::pow (2.0, 7.0 / 1200.0);
    OnePole filter (420.0, loop.getSampleRate());

    loop.add (onset, lengthSeconds, 0.0f, [=] (double t) mutable
    {
        auto saw = [t] (double f) { const auto x = t * f; return 2.0 * (x - std::floor (x)) - 1.0; };
        const auto reese = 0.5 * (saw (frequency * detune) + saw (frequency / detune));
        const auto sub = std::sin (twoPi * frequency * t);
        // The fades stop clicks at the onset and the cut. They come after the tanh, so they change
        // the level and not the distortion.
        const auto fadeIn = juce::jmin (1.0, t / 0.005);
        const auto fadeOut = juce::jlimit (0.0, 1.0, (lengthSeconds - t) / 0.02);
        const auto shaped = std::tanh (1.8 * (filter.lowPass ((float) reese) + 0.6 * sub));
        return (float) (0.55 * shaped * fadeIn * fadeOut);
    });
}

struct BassEvent
{
    int step, semitones, lengthInSteps;
};
} // namespace

juce::AudioBuffer<float> synthesiseDemoLoop (double sampleRate)
{
    const auto stepSeconds = 60.0 / tempoBpm / 4.0;
    const auto numSteps = stepsPerBar * numBars;
    // 64 steps of about 0.0862 s plus the tail give 276828 samples at 48000 Hz. The tail leaves
    // room for the last snare, which ends at about 5.68 s.
    const auto numSamples = (int) std::ceil ((numSteps * stepSeconds + tailSeconds) * sampleRate);

    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();
    LoopWriter loop (buffer, sampleRate);
    juce::Random random (0x5eed);

    // E minor: E, E, C, D as roots, one bar each.
    constexpr int barRoots[numBars] = { 28, 28, 24, 26 };
    // No event overlaps the next or crosses the bar line, so one bass note sounds at a time.
    constexpr BassEvent bassLine[] = { { 0, 0, 3 }, { 3, 0, 2 }, { 6, 12, 1 }, { 8, 0, 2 }, { 10, 0, 3 }, { 14, 3, 2 } };

    for (int bar = 0; bar < numBars; ++bar)
    {
        const auto barStart = bar * stepsPerBar;
        const auto variation = bar % 2 == 1;
        auto at = [&] (int step) { return (barStart + step) * stepSeconds; };

        addKick (loop, at (0), random);
        addKick (loop, at (10), random);

        if (variation)
            addKick (loop, at (13), random);

        addSnare (loop, at (4), 1.0f, random);
        addSnare (loop, at (12), 1.0f, random);
        addSnare (loop, at (7), 0.25f, random);

        if (variation)
            addSnare (loop, at (15), 0.3f, random);

        for (int step = 0; step < stepsPerBar; ++step)
        {
            const auto open = bar == numBars - 1 && step == 14;
            const auto accented = step % 2 == 0;
            addHat (loop, at (step), accented ? 0.3f : 0.12f, open, accented ? 0.35f : -0.35f, random);
        }

        for (const auto& note : bassLine)
            addBassNote (loop, at (note.step), note.lengthInSteps * stepSeconds, barRoots[bar] + note.semitones);
    }

    const auto peak = buffer.getMagnitude (0, numSamples);

    // A silent buffer would otherwise divide by zero. A peak of 2.0 gives a gain of about 0.446.
    if (peak > 0.0f)
        buffer.applyGain (juce::Decibels::decibelsToGain (-1.0f) / peak);

    return buffer;
}

} // namespace vexalt::render
