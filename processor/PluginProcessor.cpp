#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "StateText.h"
#include "VectorMath.h"

#include <cmath>
#include <cstring>

namespace
{
struct Preset
{
    float threshold, ratio, attack, release, hpf, drive, mix;
};

// Factory programs: seven values each; "output" and "bypass" are never touched.
constexpr Preset presets[VexaltAudioProcessor::numFactoryPrograms] = {
    { -10.0f,  2.0f, 30.0f, 600.0f,  80.0f, 0.10f, 1.00f },
    { -14.0f,  4.0f, 10.0f, 600.0f, 120.0f, 0.08f, 1.00f },
    { -16.0f,  4.0f, 10.0f, 100.0f,  60.0f, 0.18f, 0.85f },
    {  -6.0f,  1.5f, 30.0f, 600.0f, 100.0f, 0.02f, 1.00f },
    { -22.0f, 10.0f,  0.1f, 100.0f, 150.0f, 0.30f, 0.35f },
    { -15.0f,  4.0f, 10.0f, 300.0f,  90.0f, 0.15f, 0.90f },
    { -12.0f,  2.0f, 30.0f, 600.0f,  70.0f, 0.25f, 1.00f },
    { -18.0f,  2.0f,  3.0f, 600.0f, 140.0f, 0.06f, 1.00f },
    {  -8.0f,  2.0f, 30.0f, 300.0f, 110.0f, 0.05f, 1.00f },
    { -20.0f, 10.0f,  1.0f, 100.0f,  80.0f, 0.22f, 1.00f },
    { -14.0f,  4.0f,  3.0f, 100.0f,  50.0f, 0.12f, 1.00f },
    { -12.0f,  3.0f, 10.0f, 600.0f,  90.0f, 0.04f, 1.00f },
    { -15.0f,  4.0f, 30.0f, 100.0f, 100.0f, 0.10f, 0.80f },
    {  -7.0f,  1.5f, 30.0f, 600.0f, 130.0f, 0.02f, 1.00f },
    {  -5.0f,  2.0f, 30.0f, 600.0f,  60.0f, 0.02f, 1.00f },
    { -14.0f,  4.0f, 10.0f, 600.0f,  40.0f, 0.08f, 1.00f },
    { -24.0f, 10.0f,  0.1f, 100.0f, 200.0f, 0.35f, 0.50f },
    {  -9.0f,  2.0f, 30.0f, 600.0f, 100.0f, 0.03f, 1.00f },
    { -10.0f,  2.0f, 10.0f, 600.0f,  90.0f, 0.02f, 1.00f },
    {   0.0f,  2.0f, 30.0f, 600.0f,   0.0f, 0.00f, 1.00f },
};

const char* const presetNames[VexaltAudioProcessor::numFactoryPrograms] = {
    "Master Bus Classic Glue",
    "Pop Lead Vocal Glue",
    "Punchy Drum Buss",
    "Transparent Mastering",
    "Parallel Vocal Crusher",
    "Hip-Hop Beat Anchor",
    "Warm Analog Tape Bus",
    "Silky Vocal Stack",
    "Acoustic Guitar Glue",
    "Aggressive Rock Wall",
    "Synthwave Pump",
    "Broadcaster Voiceover",
    "Snare Punch & Snap",
    "Intimate Singer-Songwriter",
    "Orchestral Hall Glue",
    "R&B Bassline Tightener",
    "Lo-Fi Grit & Smash",
    "Keys & Piano Leveler",
    "Zero-Latency Live Stream",
    "Default Initialization",
};

int clampProgramIndex (int index) noexcept
{
    return juce::jlimit (0, VexaltAudioProcessor::numFactoryPrograms - 1, index);
}

// The state block's magic number: "VC2!" read as a little-endian 32-bit integer.
constexpr juce::uint32 stateMagic = 0x21324356;

// Start settings of the DSP after prepareToPlay: the parameters' defaults.
constexpr float defaultThresholdDb = -10.0f;
constexpr float defaultRatio = 2.0f;
constexpr float defaultAttackMs = 30.0f;
constexpr float defaultReleaseMs = 600.0f;
constexpr float defaultHighPassHz = 80.0f;

}

//==============================================================================
VexaltAudioProcessor::VexaltAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout())
{
    thresholdParam = apvts.getRawParameterValue ("threshold");
    ratioParam = apvts.getRawParameterValue ("ratio");
    attackParam = apvts.getRawParameterValue ("attack");
    releaseParam = apvts.getRawParameterValue ("release");
    hpfParam = apvts.getRawParameterValue ("hpf");
    driveParam = apvts.getRawParameterValue ("drive");
    mixParam = apvts.getRawParameterValue ("mix");
    outputParam = apvts.getRawParameterValue ("output");
    bypassParam = apvts.getRawParameterValue ("bypass");
}

VexaltAudioProcessor::~VexaltAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout VexaltAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto add = [&layout] (const char* id, const char* name, float min, float max, float interval, float def)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name,
                                                                 juce::NormalisableRange<float> (min, max, interval, 1.0f),
                                                                 def));
    };

    add ("threshold", "Threshold",     -30.0f,   10.0f, 0.1f,  -10.0f);
    add ("ratio",     "Ratio",           1.5f,   10.0f, 0.1f,    2.0f);
    add ("attack",    "Attack",          0.1f,   30.0f, 0.1f,   30.0f);
    add ("release",   "Release",        50.0f, 1200.0f, 1.0f,  600.0f);
    add ("hpf",       "Sidechain HPF",   0.0f,  250.0f, 0.1f,   80.0f);
    add ("drive",     "Drive",           0.0f,    1.0f, 0.01f,   0.1f);
    add ("mix",       "Mix",             0.0f,    1.0f, 0.01f,   1.0f);
    add ("output",    "Output",        -12.0f,   12.0f, 0.1f,    0.0f);
    add ("bypass",    "Bypass",          0.0f,    1.0f, 0.01f,   0.0f);

    return layout;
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
    compressor.setThreshold (defaultThresholdDb);
    compressor.setRatio (defaultRatio);
    compressor.setAttack (defaultAttackMs);
    compressor.setRelease (defaultReleaseMs);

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

    if (bypassParam->load() > 0.5f || preparedBlockSize == 0)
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
int VexaltAudioProcessor::getNumPrograms() { return numFactoryPrograms; }

int VexaltAudioProcessor::getCurrentProgram() { return currentProgram; }

void VexaltAudioProcessor::setCurrentProgram (int index)
{
    currentProgram = clampProgramIndex (index);
    const auto& preset = presets[currentProgram];

    const std::pair<const char*, float> ranged[] = {
        { "threshold", preset.threshold },
        { "ratio",     preset.ratio },
        { "attack",    preset.attack },
        { "release",   preset.release },
        { "hpf",       preset.hpf },
    };

    for (const auto& [id, value] : ranged)
        if (auto* param = apvts.getParameter (id))
            param->setValueNotifyingHost (apvts.getParameterRange (id).convertTo0to1 (value));

    // Drive and mix run from 0 to 1: the plain value is the normalised one.
    if (auto* param = apvts.getParameter ("drive"))
        param->setValueNotifyingHost (preset.drive);

    if (auto* param = apvts.getParameter ("mix"))
        param->setValueNotifyingHost (preset.mix);
}

const juce::String VexaltAudioProcessor::getProgramName (int index)
{
    return presetNames[clampProgramIndex (index)];
}

void VexaltAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void VexaltAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VexaltAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The block: magic, text length, the text (UTF-8, ending early at a zero byte), a zero.
    if (data == nullptr || sizeInBytes < 9)
        return;

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength < 1)
        return;

    const auto* text = bytes + 8;
    const auto available = (size_t) juce::jmin (sizeInBytes - 8, declaredLength);
    const auto textLength = (int) strnlen (text, available);

    // Saved state may come from a damaged or hostile project file: text that is not valid
    // UTF-8, or not the plain XML a state holds, is refused before the framework's parser
    // can read past the data, loop or run out of stack.
    if (! vexalt::statetext::isValidUtf8 (text, textLength) || ! vexalt::statetext::isPlainMarkup (text, textLength))
        return;

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));

    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType()))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);

    // A value that is not a number would pass the range's clamp and leave the parameter
    // NaN, poisoning the audio path; it counts as a missing value, i.e. the default.
    for (auto child : restored)
        if (child.hasProperty ("value") && std::isnan ((double) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    // A parameter the block does not mention keeps its current value. The framework would
    // give such a parameter a fresh child without a value, which resets it to its default,
    // so the child is added here, carrying the current value.
    for (auto* param : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& id = ranged->getParameterID();

            if (! restored.getChildWithProperty ("id", id).isValid())
            {
                juce::ValueTree child ("PARAM");
                child.setProperty ("id", id, nullptr);
                child.setProperty ("value", ranged->convertFrom0to1 (ranged->getValue()), nullptr);
                restored.appendChild (child, nullptr);
            }
        }
    }

    apvts.replaceState (restored);
}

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
