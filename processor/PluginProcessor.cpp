#include "PluginProcessor.h"
#include "VectorMath.h"

#include <cmath>

//==============================================================================
VexaltAudioProcessor::VexaltAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      bypassParameter (parameter (vexalt::parameters::bypass))
{
    using namespace vexalt::parameters;
    thresholdParam = rawParameterValue (threshold);
    ratioParam = rawParameterValue (ratio);
    attackParam = rawParameterValue (attack);
    releaseParam = rawParameterValue (release);
    hpfParam = rawParameterValue (hpf);
    driveParam = rawParameterValue (drive);
    mixParam = rawParameterValue (mix);
    outputParam = rawParameterValue (output);
    bypassParam = rawParameterValue (bypass);
    qualityParam = rawParameterValue (quality);

    if (wrapperType == wrapperType_LV2)
        hostBypass = std::make_unique<HostBypassFollower> (bypassParameter, *bypassParam);

    apvts.addParameterListener (spec (quality).id, this);
    startTimerHz (10);
}

VexaltAudioProcessor::~VexaltAudioProcessor()
{
    stopTimer();
    apvts.removeParameterListener (vexalt::parameters::spec (vexalt::parameters::quality).id, this);
}

int VexaltAudioProcessor::chosenQuality() const noexcept
{
    return juce::jlimit (0, vexalt::OversampledDrive::numModes - 1, (int) std::lround (qualityParam->load()));
}

void VexaltAudioProcessor::announceLatency()
{
    // setLatencySamples tells the host only when the number changes.
    setLatencySamples (driveStage.latencyOf (chosenQuality()));
}

void VexaltAudioProcessor::parameterChanged (const juce::String&, float)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        announceLatency();
}

void VexaltAudioProcessor::timerCallback()
{
    announceLatency();
}

const juce::String VexaltAudioProcessor::getName() const { return "Vexalt"; }

double VexaltAudioProcessor::getTailLengthSeconds() const { return 0.2; }
bool VexaltAudioProcessor::acceptsMidi() const { return false; }
bool VexaltAudioProcessor::producesMidi() const { return false; }
bool VexaltAudioProcessor::isMidiEffect() const { return false; }

//==============================================================================
void VexaltAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    compressor.prepare (sampleRate);
    // Start from the parameters' defaults; processBlock moves the settings from there.
    using vexalt::parameters::spec;
    compressor.setThreshold (spec (vexalt::parameters::threshold).defaultValue);
    compressor.setRatio (spec (vexalt::parameters::ratio).defaultValue);
    compressor.setAttack (spec (vexalt::parameters::attack).defaultValue);
    compressor.setRelease (spec (vexalt::parameters::release).defaultValue);
    const auto defaultHighPassHz = spec (vexalt::parameters::hpf).defaultValue;

    hpfCoefficients = new juce::dsp::IIR::Coefficients<float> (
        juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (sampleRate, defaultHighPassHz));
    lastHighPassHz = defaultHighPassHz;
    hpfFilters.reset();
    hpfFilters.setCoefficients (hpfCoefficients->getRawCoefficients());

    // Two channels are always prepared, so a mono or stereo block never reaches past
    // what exists here, whatever layout the host prepared us for.
    preparedBlockSize = juce::jmax (1, samplesPerBlock);
    constexpr int channels = vexalt::SidechainCompressor::maxChannels;
    wetBuffer.setSize (channels, preparedBlockSize, false, true, false);
    sidechainBuffer.setSize (channels, preparedBlockSize, false, true, false);
    gainBuffer.setSize (channels, preparedBlockSize, false, true, false);

    // Every mode's filters are made here, so a mode change while playing never allocates.
    driveStage.setMode (chosenQuality());
    driveStage.prepare (sampleRate, preparedBlockSize);
    announceLatency();
}

void VexaltAudioProcessor::releaseResources() {}

void VexaltAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numSamples < 1 || numChannels < 1)
        return;

    const auto bypassed = hostBypass != nullptr ? hostBypass->isBypassed (false)
                                                : bypassParam->load() > vexalt::parameters::bypassOnAbove;

    if (preparedBlockSize == 0)
        return;

    driveStage.setMode (chosenQuality());

    if (bypassed)
        return passThrough (buffer);

    const auto threshold = thresholdParam->load();
    const auto ratio = ratioParam->load();
    const auto attack = attackParam->load();
    const auto release = releaseParam->load();
    const auto hpf = hpfParam->load();
    const auto drive = driveParam->load();
    const auto mix = mixParam->load();
    const auto output = outputParam->load();

    if (! std::equal_to<float>() (output, lastOutputDb))
    {
        lastOutputDb = output;
        outputGain = juce::Decibels::decibelsToGain (output);
    }

    compressor.setThreshold (threshold);
    compressor.setRatio (ratio);
    compressor.setAttack (attack);
    compressor.setRelease (release);

    // The shared coefficient object is rewritten in place (its storage already
    // exists), and only when the cut-off moved.
    if (hpf > 0.0f && ! std::equal_to<float>() (hpf, lastHighPassHz))
    {
        *hpfCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (getSampleRate(), hpf);
        hpfFilters.setCoefficients (hpfCoefficients->getRawCoefficients());
        lastHighPassHz = hpf;
    }

    const ChunkSettings settings { hpf > 0.0f, 1.0f + 5.0f * drive, mix };
    const auto channelsToProcess = juce::jmin (numChannels, vexalt::SidechainCompressor::maxChannels);

    // Both peaks are taken in the mix; channels past the second pass through untouched
    // and count for both levels.
    vexalt::vecmath::Peaks peaks;
    for (int ch = channelsToProcess; ch < numChannels; ++ch)
        peaks.input = peaks.output = vexalt::vecmath::peakMagnitude (buffer.getReadPointer (ch), numSamples, peaks.input);

    const juce::dsp::AudioBlock<float> processed (buffer.getArrayOfWritePointers(), (size_t) channelsToProcess,
                                                  (size_t) numSamples);

    for (int start = 0; start < numSamples; start += preparedBlockSize)
        peaks = processChunk (processed.getSubBlock ((size_t) start, (size_t) juce::jmin (preparedBlockSize, numSamples - start)),
                              settings, peaks);

    resetNonFiniteState();

    inputLevelDb.storePeak (peaks.input);
    outputLevelDb.storePeak (peaks.output);
}

void VexaltAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (hostBypass != nullptr)
        hostBypass->isBypassed (true);

    if (preparedBlockSize > 0)
    {
        driveStage.setMode (chosenQuality());
        passThrough (buffer);
    }
}

void VexaltAudioProcessor::passThrough (juce::AudioBuffer<float>& buffer) noexcept
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = vexalt::vecmath::peakMagnitude (buffer.getReadPointer (ch), buffer.getNumSamples(), peak);

    // Bypassed audio keeps the latency, so switching bypass does not move it in time.
    driveStage.delayOnly (buffer.getArrayOfWritePointers(),
                     juce::jmin (buffer.getNumChannels(), vexalt::OversampledDrive::maxChannels),
                     buffer.getNumSamples());

    inputLevelDb.storePeak (peak);
    outputLevelDb.copyFrom (inputLevelDb);
}

vexalt::vecmath::Peaks VexaltAudioProcessor::processChunk (juce::dsp::AudioBlock<float> chunk, const ChunkSettings& settings,
                                                           vexalt::vecmath::Peaks peaks) noexcept
{
    const auto numChannels = (int) chunk.getNumChannels();
    const auto numSamples = (int) chunk.getNumSamples();

    // The block itself stays dry until the mix writes the result into it, so no copy
    // of it is needed; the drive delays it by its own latency.
    float* samples[2] {};
    float* wet[2] {};
    float* side[2] {};
    float* gain[2] {};

    for (int ch = 0; ch < numChannels; ++ch)
    {
        samples[ch] = chunk.getChannelPointer ((size_t) ch);
        wet[ch] = wetBuffer.getWritePointer (ch);
        side[ch] = sidechainBuffer.getWritePointer (ch);
        gain[ch] = gainBuffer.getWritePointer (ch);
    }

    driveStage.process (samples, wet, numChannels, numSamples, settings.driveGain);
    const float* const* dry = samples;

    // The detector hears the driven signal, or with the sidechain high-pass on, the
    // driven high-passed input, so low end pumps the gain less.
    if (settings.highPass)
        compressor.processWithHighPass (wet, dry, hpfFilters, settings.driveGain, side, gain, numChannels, numSamples);
    else
        compressor.process (wet, wet, gain, numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        peaks = vexalt::vecmath::mixWithPeaks (samples[ch], wet[ch], 1.0f - settings.mix, settings.mix, outputGain,
                                               numSamples, peaks);

    return peaks;
}

void VexaltAudioProcessor::resetNonFiniteState() noexcept
{
    // A NaN or infinity may spoil the block it arrived in, never the ones after it.
    compressor.resetNonFiniteState();
    hpfFilters.resetNonFiniteState();
}

//==============================================================================
bool VexaltAudioProcessor::hasEditor() const { return true; }

//==============================================================================
bool VexaltAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (in != out)
        return false;

    if (out == juce::AudioChannelSet::mono())
        return true;

    return out == juce::AudioChannelSet::stereo();
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VexaltAudioProcessor();
}
