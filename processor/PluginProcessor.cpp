#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "VectorMath.h"

#include <cmath>

//==============================================================================
VexaltAudioProcessor::VexaltAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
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
}

VexaltAudioProcessor::~VexaltAudioProcessor() = default;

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
    dryBuffer.setSize (channels, preparedBlockSize, false, true, false);
    sidechainBuffer.setSize (channels, preparedBlockSize, false, true, false);
    gainBuffer.setSize (channels, preparedBlockSize, false, true, false);
}

void VexaltAudioProcessor::releaseResources() {}

float VexaltAudioProcessor::measureLevelDb (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const auto peak = buffer.getMagnitude (0, numSamples);
    return juce::Decibels::gainToDecibels (peak + 0.00001f);
}

void VexaltAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numSamples < 1 || numChannels < 1)
        return;

    inputLevelDb.store (measureLevelDb (buffer, numSamples));

    if (bypassParam->load() > vexalt::parameters::bypassOnAbove || preparedBlockSize == 0)
    {
        outputLevelDb.store (inputLevelDb.load());
        return;
    }

    const auto threshold = thresholdParam->load();
    const auto ratio = ratioParam->load();
    const auto attack = attackParam->load();
    const auto release = releaseParam->load();
    const auto hpf = hpfParam->load();
    const auto drive = driveParam->load();
    const auto mix = mixParam->load();
    const auto output = outputParam->load();

    if (output != lastOutputDb)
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
    if (hpf > 0.0f && hpf != lastHighPassHz)
    {
        *hpfCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (getSampleRate(), hpf);
        hpfFilters.setCoefficients (hpfCoefficients->getRawCoefficients());
        lastHighPassHz = hpf;
    }

    const auto driveGain = 1.0f + 5.0f * drive;
    const auto channelsToProcess = juce::jmin (numChannels, vexalt::SidechainCompressor::maxChannels);

    for (int start = 0; start < numSamples; start += preparedBlockSize)
        processChunk (buffer, start, juce::jmin (preparedBlockSize, numSamples - start),
                      channelsToProcess, hpf, driveGain, mix);

    resetNonFiniteState();

    outputLevelDb.store (measureLevelDb (buffer, numSamples));
}

void VexaltAudioProcessor::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                                         int numChannels, float hpf, float driveGain, float mix) noexcept
{
    float* samples[2] {};
    float* dry[2] {};
    float* side[2] {};
    float* gain[2] {};

    for (int ch = 0; ch < numChannels; ++ch)
    {
        samples[ch] = buffer.getWritePointer (ch, startSample);
        dry[ch] = dryBuffer.getWritePointer (ch);
        side[ch] = sidechainBuffer.getWritePointer (ch);
        gain[ch] = gainBuffer.getWritePointer (ch);
        juce::FloatVectorOperations::copy (dry[ch], samples[ch], numSamples);
    }

    // The detector hears the driven signal, or with the sidechain high-pass on, the
    // driven high-passed input, so low end pumps the gain less.
    const float* const* detector = samples;

    if (hpf > 0.0f)
    {
        hpfFilters.process (dry, side, numChannels, numSamples);

        for (int ch = 0; ch < numChannels; ++ch)
            vexalt::vecmath::scaledTanh (side[ch], side[ch], driveGain, numSamples);

        detector = side;
    }

    for (int ch = 0; ch < numChannels; ++ch)
        vexalt::vecmath::scaledTanh (samples[ch], samples[ch], driveGain, numSamples);

    compressor.process (samples, detector, gain, numChannels, numSamples);

    const auto dryShare = 1.0f - mix;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = samples[ch];
        const auto* d = dry[ch];

        for (int i = 0; i < numSamples; ++i)
            out[i] = outputGain * (d[i] * dryShare + out[i] * mix);
    }
}

void VexaltAudioProcessor::resetNonFiniteState() noexcept
{
    // A NaN or infinity may spoil the block it arrived in, never the ones after it.
    compressor.resetNonFiniteState();
    hpfFilters.resetNonFiniteState();
}

//==============================================================================
juce::AudioProcessorEditor* VexaltAudioProcessor::createEditor()
{
    return new VexaltAudioProcessorEditor (*this);
}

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
