#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "FactoryPrograms.h"
#include "ParameterTable.h"
#include "SidechainCompressor.h"
#include "SidechainHighPass.h"

#include <array>
#include <atomic>

/**
    The audio side of Vexalt: tanh drive, a peak compressor whose detector can listen
    through a sidechain high-pass, a linear dry/wet mix and an output gain.

    Real-time rules kept by processBlock: no allocation, no lock, no I/O. Everything
    it touches is sized in prepareToPlay; longer blocks are processed in pieces.
*/
class VexaltAudioProcessor : public juce::AudioProcessor
{
public:
    VexaltAudioProcessor();
    ~VexaltAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** The one rule for saved state: restores the block when it is acceptable, otherwise
        leaves every parameter as it was and says why. setStateInformation uses it, and so
        does any tool that loads a state block and must know whether it was taken. */
    juce::Result applyStateBlock (const void* data, int sizeInBytes);

    /** The "bypass" parameter, offered to hosts as their own bypass switch. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Peak level of a block in dBFS: 20 log10 (peak + 1e-5), floored at -100. */
    static float measureLevelDb (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    juce::AudioProcessorValueTreeState apvts;

private:
    // Written by the host's threads, read by the editor's timer.
    std::atomic<int> currentProgram { vexalt::programs::initialProgram };
    vexalt::SidechainCompressor compressor;
    vexalt::SidechainHighPass hpfFilters;    // channel 0 (left) and channel 1 (right)
    juce::dsp::IIR::Coefficients<float>::Ptr hpfCoefficients;

public:
    // Block peak levels for the editor, written once per processed block.
    std::atomic<float> inputLevelDb { 0.0f };
    std::atomic<float> outputLevelDb { 0.0f };

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    std::atomic<float>* rawParameterValue (vexalt::parameters::Index) const;
    juce::RangedAudioParameter& parameter (vexalt::parameters::Index) const;

    void processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples,
                       int numChannels, float hpf, float driveGain, float mix) noexcept;
    void resetNonFiniteState() noexcept;

    // Prepared in prepareToPlay so that processBlock never allocates.
    juce::AudioBuffer<float> dryBuffer;      // untouched copy of the block for the mix
    juce::AudioBuffer<float> sidechainBuffer; // high-passed, driven detector signal
    juce::AudioBuffer<float> gainBuffer;      // envelope, then gain, per sample
    int preparedBlockSize = 0;
    float lastHighPassHz = -1.0f;
    float lastOutputDb = 0.0f;
    float outputGain = 1.0f;     // decibelsToGain (lastOutputDb), recomputed only on change

    // Raw parameter values, looked up once by ID.
    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* ratioParam = nullptr;
    std::atomic<float>* attackParam = nullptr;
    std::atomic<float>* releaseParam = nullptr;
    std::atomic<float>* hpfParam = nullptr;
    std::atomic<float>* driveParam = nullptr;
    std::atomic<float>* mixParam = nullptr;
    std::atomic<float>* outputParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexaltAudioProcessor)
};
