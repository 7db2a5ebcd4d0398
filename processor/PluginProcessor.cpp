#include "PluginProcessor.h"
#include "DriveStageDesigns.h"
#include "ScopedFlushDenormals.h"

#include <cmath>

//==============================================================================
VexaltAudioProcessor::VexaltAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                          // Off until a host enables it, so hosts that never do see the
                          // layouts they always saw. In LV2 it is on from the start: the
                          // framework's LV2 wrapper reads every audio input port, so its
                          // ports must not be left unconnected (hosts that route no key
                          // feed them silence).
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(),
                                      juce::PluginHostType::getPluginLoadedAs() == wrapperType_LV2)),
      apvts (*this, nullptr, "PARAMETERS", createParameterLayout()),
      chain (vexalt::designedDriveStages()),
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
    keyParam = rawParameterValue (vexalt::parameters::key);
    linkParam = rawParameterValue (vexalt::parameters::link);  // qualified: POSIX has a link()
    qualityParam = rawParameterValue (quality);
    kneeParam = rawParameterValue (knee);
    autoReleaseParam = rawParameterValue (autoRelease);
    lookaheadParam = rawParameterValue (vexalt::parameters::lookahead);
    stereoModeParam = rawParameterValue (stereoMode);

    if (wrapperType == wrapperType_LV2)
        hostBypass = std::make_unique<HostBypassFollower> (bypassParameter, *bypassParam);

    if (auto* messageManager = juce::MessageManager::getInstanceWithoutCreating())
        if (messageManager->isThisTheMessageThread())
            messageThread.store (juce::Thread::getCurrentThreadId());

    latencyAnnouncer = std::make_unique<MessageThreadTask> ([this]
    {
        messageThread.store (juce::Thread::getCurrentThreadId());
        announceLatency();
    }, 30);

    // Both make up the latency the host is told.
    apvts.addParameterListener (spec (quality).id, this);
    apvts.addParameterListener (spec (vexalt::parameters::lookahead).id, this);

    // JUCE 9's listener lists allocate their record of running calls at their first call:
    // that call is made here, so that a host's first automated "quality" or "lookahead"
    // on the audio thread does not allocate.
    for (auto index : { quality, vexalt::parameters::lookahead })
        parameter (index).sendValueChangedMessageToListeners (parameter (index).getValue());

    processorLayoutsChanged();
}

VexaltAudioProcessor::~VexaltAudioProcessor()
{
    // First: waits for an announcement under way, which may be reading the parameters.
    latencyAnnouncer.reset();
    apvts.removeParameterListener (vexalt::parameters::spec (vexalt::parameters::quality).id, this);
    apvts.removeParameterListener (vexalt::parameters::spec (vexalt::parameters::lookahead).id, this);
}

int VexaltAudioProcessor::chosenQuality() const noexcept
{
    // The value is a whole number already; the rounding only guards against a host's
    // in-between value.
    return juce::jlimit (0, vexalt::OversampledDrive::numModes - 1, (int) (qualityParam->load() + 0.5f));
}

int VexaltAudioProcessor::lookaheadSamples (float milliseconds, double sampleRate) noexcept
{
    const auto& range = vexalt::parameters::spec (vexalt::parameters::lookahead);
    const auto ms = juce::jlimit (range.minimum, range.maximum, std::isfinite (milliseconds) ? milliseconds : 0.0f);
    return sampleRate > 0.0 ? (int) std::lround ((double) ms * 0.001 * sampleRate) : 0;
}

int VexaltAudioProcessor::chosenLookahead() const noexcept
{
    // The rate prepareToPlay was given, kept here: the framework's own field is written by
    // the host's thread while this runs on the message thread.
    return lookaheadSamples (lookaheadParam->load(), preparedSampleRate.load (std::memory_order_relaxed));
}

void VexaltAudioProcessor::announceLatency()
{
    const std::scoped_lock lock (announcing);
    const auto quality = chosenQuality();
    const auto ahead = chosenLookahead();

    // setLatencySamples tells the host only when the number changes; the audio thread
    // plays the new quality and lookahead only after the host has heard of them.
    setLatencySamples (chain.latencyOf (quality) + ahead);
    announced.store (packAnnounced (quality, ahead), std::memory_order_release);
}

void VexaltAudioProcessor::parameterChanged (const juce::String&, float)
{
    // Runs on whichever thread moved "quality" or "lookahead", the audio thread included
    // (VST3 applies automation inside process()): only on the message thread is the host
    // told here.
    if (juce::Thread::getCurrentThreadId() == messageThread.load (std::memory_order_relaxed))
        latencyAnnouncer->runNow();
}

const juce::String VexaltAudioProcessor::getName() const { return "Vexalt"; }

double VexaltAudioProcessor::getTailLengthSeconds() const { return 0.2; }
bool VexaltAudioProcessor::acceptsMidi() const { return false; }
bool VexaltAudioProcessor::producesMidi() const { return false; }
bool VexaltAudioProcessor::isMidiEffect() const { return false; }

//==============================================================================
void VexaltAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedSampleRate.store (sampleRate, std::memory_order_relaxed);

    // The host hears of the chosen quality's latency before the first block plays it.
    announceLatency();

    // The chain starts from the parameters' defaults, at the quality and lookahead just
    // announced; processBlock moves the settings from there.
    auto initial = defaultChainSettings();
    const auto playing = announced.load (std::memory_order_acquire);
    initial.quality = announcedQualityOf (playing);
    initial.lookaheadSamples = announcedLookaheadOf (playing);

    const auto longest = lookaheadSamples (vexalt::parameters::spec (vexalt::parameters::lookahead).maximum, sampleRate);
    chain.prepare (sampleRate, samplesPerBlock, longest, initial);
}

vexalt::BusChain::Settings VexaltAudioProcessor::defaultChainSettings() noexcept
{
    using namespace vexalt::parameters;
    vexalt::BusChain::Settings s;
    s.thresholdDb = spec (threshold).defaultValue;
    s.ratio = spec (ratio).defaultValue;
    s.attackMs = spec (attack).defaultValue;
    s.releaseMs = spec (release).defaultValue;
    s.kneeDb = spec (knee).defaultValue;
    s.autoRelease = spec (autoRelease).defaultValue > switchOnAbove;
    s.highPassHz = spec (hpf).defaultValue;
    return s;
}

void VexaltAudioProcessor::releaseResources() {}

void VexaltAudioProcessor::reset()
{
    // Hosts call this when they stop and resume processing without preparing again:
    // nothing heard before the stop may come out after it.
    chain.reset();
}

void VexaltAudioProcessor::setNonRealtime (bool isNonRealtime) noexcept
{
    if (isNonRealtime != AudioProcessor::isNonRealtime())
        AudioProcessor::setNonRealtime (isNonRealtime);
}

void VexaltAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void VexaltAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void VexaltAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypasses) noexcept
{
    const ScopedFlushDenormals flushDenormals;

    if (buffer.getNumSamples() < 1 || buffer.getNumChannels() < 1)
        return;

    const auto bypassed = hostBypass != nullptr
                              ? hostBypass->isBypassed (hostBypasses)
                              : hostBypasses || bypassParam->load() > vexalt::parameters::bypassOnAbove;

    if (! chain.isPrepared())
        return;   // not prepared: the block passes as it came

    const auto levels = chain.process (currentSettings (bypassed), busesOf (buffer));

    inputLevelDb.storePeak (levels.input);
    outputLevelDb.storePeak (levels.output);

    // The level the detector hears, for the editor's curve dot and needle.
    keyInUse.store (levels.keyHeard, std::memory_order_relaxed);
    if (levels.keyHeard)
        keyLevelDb.storePeak (levels.key);
}

vexalt::BusChain::Settings VexaltAudioProcessor::currentSettings (bool bypassed) const noexcept
{
    using vexalt::parameters::switchOnAbove;
    vexalt::BusChain::Settings s;
    s.thresholdDb = thresholdParam->load();
    s.ratio = ratioParam->load();
    s.attackMs = attackParam->load();
    s.releaseMs = releaseParam->load();
    s.highPassHz = hpfParam->load();
    s.drive = driveParam->load();
    s.mix = mixParam->load();
    s.outputDb = outputParam->load();
    s.linkPercent = linkParam->load();
    s.kneeDb = kneeParam->load();
    s.keyOn = keyParam->load() > switchOnAbove;
    s.autoRelease = autoReleaseParam->load() > switchOnAbove;
    s.midSide = stereoModeParam->load() > switchOnAbove;
    s.bypassed = bypassed;

    // The quality and lookahead the host has been told of.
    const auto playing = announced.load (std::memory_order_acquire);
    s.quality = announcedQualityOf (playing);
    s.lookaheadSamples = announcedLookaheadOf (playing);
    return s;
}

void VexaltAudioProcessor::processorLayoutsChanged()
{
    mainBusChannels.store (getChannelCountOfBus (true, 0), std::memory_order_relaxed);
    keyBusChannels.store (getBusCount (true) > 1 ? getChannelCountOfBus (true, 1) : 0, std::memory_order_relaxed);
}

int VexaltAudioProcessor::mainChannelsIn (const juce::AudioBuffer<float>& buffer) const noexcept
{
    // Without the sidechain every channel is the main bus's, as it always was.
    return keyBusChannels.load (std::memory_order_relaxed) > 0
               ? juce::jmin (buffer.getNumChannels(), mainBusChannels.load (std::memory_order_relaxed))
               : buffer.getNumChannels();
}

vexalt::BusChain::Buses VexaltAudioProcessor::busesOf (juce::AudioBuffer<float>& buffer) const noexcept
{
    // With the sidechain bus enabled, the block holds the main channels and then the key's;
    // only the main ones are audio to process and meter.
    vexalt::BusChain::Buses buses;
    buses.main = buffer.getArrayOfWritePointers();
    buses.mainChannels = mainChannelsIn (buffer);
    buses.numSamples = buffer.getNumSamples();

    const auto first = mainBusChannels.load (std::memory_order_relaxed);
    const auto keyChannels = juce::jmin (keyBusChannels.load (std::memory_order_relaxed), vexalt::BusChain::maxChannels);
    const auto delivered = juce::jmin (keyChannels, buffer.getNumChannels() - first);

    if (delivered > 0)
    {
        buses.key = buses.main + first;
        buses.keyChannels = delivered;
        // A host that hands over fewer channels than the layout holds gives no key.
        buses.keyHeard = delivered == keyChannels;
    }

    return buses;
}

//==============================================================================
bool VexaltAudioProcessor::hasEditor() const { return true; }

//==============================================================================
void VexaltAudioProcessor::setVectorKernels (const vexalt::vecmath::Kernels& k) noexcept
{
    chain.setKernels (k);
}

bool VexaltAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    const auto monoOrStereo = [] (const juce::AudioChannelSet& set)
    {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };

    if (in != out || ! monoOrStereo (out) || layouts.inputBuses.size() > 2)
        return false;

    // The key, where the layout has one: off, mono or stereo, whatever the main buses are.
    return layouts.inputBuses.size() < 2 || layouts.inputBuses[1].isDisabled() || monoOrStereo (layouts.inputBuses[1]);
}
