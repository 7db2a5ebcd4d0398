#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "BusChain.h"
#include "FactoryPrograms.h"
#include "HostBypassFollower.h"
#include "MessageThreadTask.h"
#include "ParameterTable.h"
#include "VectorMath.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

/**
    The audio side of Vexalt: the parameters and buses mapped onto the signal chain
    (vexalt::BusChain: tanh drive, a peak compressor whose detector can listen through a
    sidechain high-pass or to a key, a linear dry/wet mix and an output gain), the
    latency the host is told, and the meters.

    Bypassing, by the "bypass" parameter or a host's own switch, crossfades over
    bypassFadeSeconds both ways; once bypassed, the output is the input itself.

    Real-time rules kept by processBlock: no allocation, no lock, no I/O. Everything
    it touches is sized in prepareToPlay; longer blocks are processed in pieces.
*/
class VexaltAudioProcessor : public juce::AudioProcessor,
                             private juce::AudioProcessorValueTreeState::Listener
{
public:
    VexaltAudioProcessor();
    ~VexaltAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void reset() override;

    /** The LV2 and VST3 wrappers call this before every block; the framework's flag is an
        atomic whose every store is a locked instruction, a full barrier that short blocks
        feel, so it is written only when it changes. */
    void setNonRealtime (bool isNonRealtime) noexcept override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    /** Called instead of processBlock while a host's own switch (one that is not the
        bypass parameter) bypasses the plug-in: the audio fades to the input, then passes
        through, metered, as with the bypass parameter. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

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

    /** The "bypass" parameter, offered to hosts as their own bypass switch. In LV2, whose
        host switch is the "enabled" port, none is offered: a HostBypassFollower links
        the port to the parameter instead. */
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** How long "drive", "mix", "output", "threshold" and "ratio" take to reach a new value. */
    static constexpr double parameterRampSeconds = vexalt::BusChain::parameterRampSeconds;

    /** How long bypassing, or ending a bypass, crossfades. */
    static constexpr double bypassFadeSeconds = vexalt::BusChain::bypassFadeSeconds;

    /** How long a change of the lookahead crossfades between the two delays. */
    static constexpr double lookaheadFadeSeconds = vexalt::BusChain::lookaheadFadeSeconds;

    /** The lookahead in whole samples at this rate, as the host is told and the audio
        plays it. */
    static int lookaheadSamples (float milliseconds, double sampleRate) noexcept;

    /** The chain's settings at the parameters' defaults (at 1x, no lookahead), which it is
        prepared with. */
    static vexalt::BusChain::Settings defaultChainSettings() noexcept;

    juce::AudioProcessorValueTreeState apvts;

    /** The block maths for the whole chain: the best this processor runs unless told
        otherwise. For tests and benchmarks that compare kernel sets; not while processing. */
    void setVectorKernels (const vexalt::vecmath::Kernels& k) noexcept;

private:
    // Written by the host's threads, read by the editor's timer.
    std::atomic<int> currentProgram { vexalt::programs::initialProgram };
    vexalt::BusChain chain;

public:
    /** A level in dBFS for the editor. The audio thread stores block peaks, which become
        decibels (20 log10 (peak + 1e-5), floored at -100) only when read, a few dozen
        times a second rather than once per block; store() takes decibels directly.
        Lock-free. Reads the floor until the first block, so meters show silence before
        any audio arrives. */
    class LevelMeter
    {
    public:
        static constexpr float floorDb = -100.0f;

        void store (float db) noexcept { word.store (pack (db, false), std::memory_order_relaxed); }
        void storePeak (float peak) noexcept { word.store (pack (peak, true), std::memory_order_relaxed); }
        void copyFrom (const LevelMeter& other) noexcept { word.store (other.word.load (std::memory_order_relaxed), std::memory_order_relaxed); }

        float load() const noexcept
        {
            const auto w = word.load (std::memory_order_relaxed);
            float value;
            const auto low = static_cast<juce::uint32> (w);
            std::memcpy (&value, &low, sizeof value);
            return (w >> 32) != 0 ? juce::Decibels::gainToDecibels (value + 0.00001f) : value;
        }

    private:
        static juce::uint64 pack (float value, bool isPeak) noexcept
        {
            juce::uint32 bits;
            std::memcpy (&bits, &value, sizeof bits);
            return (static_cast<juce::uint64> (isPeak ? 1 : 0) << 32) | bits;
        }

        std::atomic<juce::uint64> word { pack (floorDb, false) };
    };

    // Block peak levels for the editor, written once per processed block.
    LevelMeter inputLevelDb;
    LevelMeter outputLevelDb;

    // Whether the last block's detector listened to the key, and the key's level then.
    std::atomic<bool> keyInUse { false };
    LevelMeter keyLevelDb;

private:
    // Hosts open the editor through the framework (createEditorAndMakeActive), which keeps
    // track of it; defined with the editor, so the processor does not depend on it.
    juce::AudioProcessorEditor* createEditor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
    std::atomic<float>* rawParameterValue (vexalt::parameters::Index) const;
    juce::RangedAudioParameter& parameter (vexalt::parameters::Index) const;

    /** The chain's settings: the parameters as they stand, and the quality and lookahead
        the host has been told of. */
    vexalt::BusChain::Settings currentSettings (bool bypassed) const noexcept;

    /** The block's main channels and, where the sidechain bus is enabled, the key's. */
    vexalt::BusChain::Buses busesOf (juce::AudioBuffer<float>& buffer) const noexcept;
    int mainChannelsIn (const juce::AudioBuffer<float>& buffer) const noexcept;

    // The buses' channel counts, taken whenever the layout changes (never while the
    // audio thread runs), so that a block does not ask the buses for them again.
    void processorLayoutsChanged() override;
    std::atomic<int> mainBusChannels { 0 };
    std::atomic<int> keyBusChannels { 0 };   // 0 while the sidechain bus is disabled

    // The latency of the chosen quality reaches the host from the message thread only
    // (notifying the host's listeners takes locks, and a VST3 host expects the news there):
    // at once when "quality" moves on the message thread, otherwise (a move from the audio
    // thread, a restore on a host's thread) from latencyAnnouncer a moment later. The audio
    // thread changes the drive's latency only once the host has been told, so the host
    // never compensates for a latency the audio does not have yet.
    int chosenQuality() const noexcept;
    void announceLatency();
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    /** The lookahead chosen now, in samples at the prepared rate. */
    int chosenLookahead() const noexcept;

    // What the host was last told: the quality and the lookahead (in samples) that make up
    // the latency, in one word so the audio thread reads the two together and plays them.
    static int packAnnounced (int quality, int lookahead) noexcept { return (lookahead << 3) | quality; }
    static int announcedQualityOf (int word) noexcept { return word & 7; }
    static int announcedLookaheadOf (int word) noexcept { return word >> 3; }

    std::atomic<double> preparedSampleRate { 0.0 };   // for the lookahead in samples
    std::mutex announcing;                  // prepareToPlay and the message thread take turns
    std::atomic<int> announced { 0 };
    // The message thread's ID, once known, for a lock-free "is this the message thread?"
    // (the framework's own question takes a lock).
    std::atomic<juce::Thread::ThreadID> messageThread { nullptr };

    /** processBlock and processBlockBypassed: hostBypasses is true for the latter. */
    void process (juce::AudioBuffer<float>& buffer, bool hostBypasses) noexcept;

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
    std::atomic<float>* keyParam = nullptr;
    std::atomic<float>* linkParam = nullptr;
    std::atomic<float>* qualityParam = nullptr;
    std::atomic<float>* kneeParam = nullptr;
    std::atomic<float>* autoReleaseParam = nullptr;
    std::atomic<float>* lookaheadParam = nullptr;
    std::atomic<float>* stereoModeParam = nullptr;

    juce::RangedAudioParameter& bypassParameter;
    // Only where the host's switch is not the bypass parameter (LV2), else null.
    std::unique_ptr<HostBypassFollower> hostBypass;

    // Tells the host of a latency the audio thread is waiting to play. Destroyed first.
    std::unique_ptr<MessageThreadTask> latencyAnnouncer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexaltAudioProcessor)
};
