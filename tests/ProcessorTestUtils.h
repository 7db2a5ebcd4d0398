#pragma once

#include "PluginProcessor.h"

#include <functional>
#include <memory>

// Small helpers shared by the processor tests: building a prepared processor,
// setting parameters as a host does, and making loud, varied test signals.
namespace vexalt::test
{
inline void setParameter (VexaltAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (p.apvts.getParameterRange (id).convertTo0to1 (plainValue));
}

inline float rawValue (VexaltAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Main buses of numChannels (1 or 2); the sidechain off, or of keyChannels (1 or 2). */
inline bool setLayout (VexaltAudioProcessor& p, int numChannels, int keyChannels = 0)
{
    const auto setOf = [] (int n)
    {
        return n == 0 ? juce::AudioChannelSet::disabled()
                      : (n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (setOf (numChannels));
    layout.inputBuses.add (setOf (keyChannels));
    layout.outputBuses.add (setOf (numChannels));
    return p.setBusesLayout (layout);
}

inline void prepare (VexaltAudioProcessor& p, double sampleRate = 48000.0, int blockSize = 512, int numChannels = 2,
                     int keyChannels = 0)
{
    setLayout (p, numChannels, keyChannels);
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

/** A processor made as the LV2 wrapper makes it: its host switch is the "enabled" port,
    which reaches the processor as processBlockBypassed instead of processBlock. */
inline std::unique_ptr<VexaltAudioProcessor> makeAsLv2Wrapper()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<VexaltAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

/** Noise, a low tone, a mid tone and bursts: the compressor works on most samples.
    Peaks reach a little above full scale. */
inline juce::AudioBuffer<float> makeLoudSignal (int numChannels, int numSamples, double sampleRate, int seed = 7)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (seed);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* d = buffer.getWritePointer (ch);
        const double phase = 0.3 * ch;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            const auto burst = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.7 * t + phase);
            const auto tones = 0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * t + phase)
                             + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * t);
            const auto noise = 0.4 * (random.nextFloat() * 2.0f - 1.0f);
            d[i] = (float) (burst * (tones + noise) * 1.1);
        }
    }

    return buffer;
}

inline juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double sampleRate, double hz, float amplitude)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (ch, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / sampleRate));

    return buffer;
}

/** Runs `signal` through the processor in place, in blocks of blockSize.
    beforeBlock (blockIndex) may change parameters between blocks. */
inline void processInBlocks (VexaltAudioProcessor& p, juce::AudioBuffer<float>& signal, int blockSize,
                             const std::function<void (int)>& beforeBlock = {})
{
    juce::MidiBuffer midi;
    int index = 0;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize, ++index)
    {
        const auto n = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);

        if (beforeBlock)
            beforeBlock (index);

        p.processBlock (block, midi);
    }
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                               int startSample = 0)
{
    float worst = 0.0f;

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = startSample; i < a.getNumSamples(); ++i)
            worst = juce::jmax (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return worst;
}

/** Where the channel's largest magnitude is (the first, when it repeats). */
inline int indexOfPeak (const juce::AudioBuffer<float>& b, int channel)
{
    int best = 0;
    for (int i = 1; i < b.getNumSamples(); ++i)
        if (std::abs (b.getSample (channel, i)) > std::abs (b.getSample (channel, best)))
            best = i;
    return best;
}

inline float peakOf (const juce::AudioBuffer<float>& b, int channel, int startSample, int numSamples)
{
    return b.getMagnitude (channel, startSample, numSamples);
}
}
