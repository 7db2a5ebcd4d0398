#include "PluginProcessor.h"
#include "ScopedFlushDenormals.h"
#include "VectorMath.h"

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
    setLatencySamples (driveStage.latencyOf (quality) + ahead);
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
    compressor.prepare (sampleRate);
    // Start from the parameters' defaults; processBlock moves the settings from there.
    using vexalt::parameters::spec;
    compressor.setThreshold (spec (vexalt::parameters::threshold).defaultValue);
    compressor.setRatio (spec (vexalt::parameters::ratio).defaultValue);
    compressor.setAttack (spec (vexalt::parameters::attack).defaultValue);
    compressor.setRelease (spec (vexalt::parameters::release).defaultValue);
    compressor.setKnee (spec (vexalt::parameters::knee).defaultValue);
    compressor.setAutoRelease (spec (vexalt::parameters::autoRelease).defaultValue > vexalt::parameters::switchOnAbove);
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
    rampBuffer.setSize (4, preparedBlockSize, false, true, false);
    bypassBuffer.setSize (channels, preparedBlockSize, false, true, false);
    delayedBuffer.setSize (2 * channels, preparedBlockSize, false, true, false);
    midSideBuffer.setSize (channels, preparedBlockSize, false, true, false);

    for (auto* ramp : { &driveRamp, &mixRamp, &outputRamp })
        ramp->setLength (sampleRate, parameterRampSeconds);

    compressor.setGlideTime (sampleRate, parameterRampSeconds);
    bypassFade.setLength (sampleRate, bypassFadeSeconds);

    snapRamps = true;
    snapBypass = true;

    // The host hears of the chosen quality's latency before the first block plays it.
    announceLatency();

    // Every mode's filters are made here, so a mode change while playing never allocates.
    const auto playing = announced.load (std::memory_order_acquire);
    driveStage.setMode (announcedQualityOf (playing));
    driveStage.prepare (sampleRate, preparedBlockSize);

    // Room for the longest lookahead; the chosen one plays from the first sample.
    lookaheadDelay.prepare (lookaheadSamples (vexalt::parameters::spec (vexalt::parameters::lookahead).maximum, sampleRate),
                            preparedBlockSize, juce::roundToInt (lookaheadFadeSeconds * sampleRate));
    lookaheadDelay.setDelay (announcedLookaheadOf (playing));
    lookaheadDelay.reset();

    keyDelay.setMaximumDelayInSamples (driveStage.latencyOf (vexalt::OversampledDrive::numModes - 1));
    keyDelay.prepare ({ sampleRate, (juce::uint32) preparedBlockSize, (juce::uint32) channels });
    keyDelayed = false;
}

void VexaltAudioProcessor::releaseResources() {}

void VexaltAudioProcessor::reset()
{
    // Hosts call this when they stop and resume processing without preparing again:
    // nothing heard before the stop may come out after it, so every delay, filter and
    // envelope starts from silence.
    driveStage.reset();
    lookaheadDelay.reset();
    compressor.reset();
    hpfFilters.reset();
    keyDelay.reset();
    keyDelayed = false;
    snapRamps = true;
    snapBypass = true;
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

    const auto numChannels = buffer.getNumChannels();
    const auto numSamples = buffer.getNumSamples();

    if (numSamples < 1 || numChannels < 1)
        return;

    const auto bypassed = hostBypass != nullptr
                              ? hostBypass->isBypassed (hostBypasses)
                              : hostBypasses || bypassParam->load() > vexalt::parameters::bypassOnAbove;

    if (preparedBlockSize == 0)
        return;   // not prepared: the block passes as it came

    // The quality and lookahead the host has been told of.
    const auto playing = announced.load (std::memory_order_acquire);
    driveStage.setMode (announcedQualityOf (playing));
    lookaheadDelay.setDelay (announcedLookaheadOf (playing));

    // Bypass fades in and out (1 is bypassed), except when processing starts: a plug-in
    // bypassed then passes the input untouched from its first sample.
    if (snapBypass)
        bypassFade.snapTo (bypassed ? 1.0f : 0.0f);
    else
        bypassFade.setTarget (bypassed ? 1.0f : 0.0f);

    snapBypass = false;

    if (! bypassFade.isRamping() && bypassed)
        return passThrough (buffer);

    const auto threshold = thresholdParam->load();
    const auto ratio = ratioParam->load();
    const auto attack = attackParam->load();
    const auto release = releaseParam->load();
    const auto hpf = hpfParam->load();
    const auto drive = driveParam->load();
    const auto mix = mixParam->load();
    const auto output = outputParam->load();
    const auto linkPercent = linkParam->load();
    const auto keyOn = keyParam->load() > vexalt::parameters::switchOnAbove;

    if (! std::equal_to<float>() (output, lastOutputDb))
    {
        lastOutputDb = output;
        outputGain = juce::Decibels::decibelsToGain (output);
    }

    compressor.setAttack (attack);
    compressor.setRelease (release);
    compressor.setLink (linkPercent * 0.01f);
    compressor.setKnee (kneeParam->load());
    compressor.setAutoRelease (autoReleaseParam->load() > vexalt::parameters::switchOnAbove);
    midSide = stereoModeParam->load() > vexalt::parameters::switchOnAbove;

    // The shared coefficient object is rewritten in place (its storage already
    // exists), and only when the cut-off moved.
    if (hpf > 0.0f && ! std::equal_to<float>() (hpf, lastHighPassHz))
    {
        *hpfCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (getSampleRate(), hpf);
        hpfFilters.setCoefficients (hpfCoefficients->getRawCoefficients());
        lastHighPassHz = hpf;
    }

    const auto driveGain = 1.0f + 5.0f * drive;

    if (snapRamps)
    {
        driveRamp.snapTo (driveGain);
        mixRamp.snapTo (mix);
        outputRamp.snapTo (outputGain);
        compressor.setThreshold (threshold);
        compressor.setRatio (ratio);
        snapRamps = false;
    }
    else
    {
        driveRamp.setTarget (driveGain);
        mixRamp.setTarget (mix);
        outputRamp.setTarget (outputGain);
        compressor.glideTo (threshold, ratio);
    }

    // With the sidechain bus enabled, the block holds the main channels and then the key's;
    // only the main ones are audio to process and meter.
    if (keyOn)
        delayKey (buffer);
    else
        keyDelayed = false;

    const auto key = keyOn ? findKey (buffer) : Key {};
    const auto mainChannels = mainChannelsIn (buffer);
    const auto channelsToProcess = juce::jmin (mainChannels, vexalt::SidechainCompressor::maxChannels);

    // Both peaks are taken in the mix; channels past the second pass through untouched
    // and count for both levels.
    vexalt::vecmath::Peaks peaks;
    for (int ch = channelsToProcess; ch < mainChannels; ++ch)
        peaks.input = peaks.output = vectorKernels->peakMagnitude (buffer.getReadPointer (ch), numSamples, peaks.input);

    const juce::dsp::AudioBlock<float> processed (buffer.getArrayOfWritePointers(), (size_t) channelsToProcess,
                                                  (size_t) numSamples);

    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const auto length = juce::jmin (preparedBlockSize, numSamples - start);
        const auto chunk = processed.getSubBlock ((size_t) start, (size_t) length);
        const auto settings = nextChunkSettings (hpf > 0.0f, length);

        const float* keyChunk[vexalt::SidechainCompressor::maxChannels] {};
        for (int ch = 0; ch < key.numChannels; ++ch)
            keyChunk[ch] = key.channels[ch] + start;

        const auto* chunkKey = key.numChannels > 0 ? keyChunk : nullptr;

        if (! bypassFade.isRamping())
        {
            // The fade ended in an earlier piece: processed, or the bypassed signal as it is.
            if (bypassFade.getTarget() > 0.5f)
            {
                float* piece[vexalt::OversampledDrive::maxChannels] {};
                for (size_t ch = 0; ch < chunk.getNumChannels(); ++ch)
                    piece[ch] = chunk.getChannelPointer (ch);

                delayBypassed (piece, (int) chunk.getNumChannels(), length);

                float piecePeak = 0.0f;
                for (size_t ch = 0; ch < chunk.getNumChannels(); ++ch)
                    piecePeak = vectorKernels->peakMagnitude (chunk.getChannelPointer (ch), length, piecePeak);

                peaks.input = juce::jmax (peaks.input, piecePeak);
                peaks.output = juce::jmax (peaks.output, piecePeak);
            }
            else
            {
                peaks = processChunk (chunk, settings, chunkKey, peaks);
            }

            continue;
        }

        const auto chunkPeaks = processChunk (chunk, settings, chunkKey, {});
        peaks.input = juce::jmax (peaks.input, chunkPeaks.input);
        peaks.output = crossfadeWithBypassSignal (chunk, peaks.output);
    }

    resetNonFiniteState();

    inputLevelDb.storePeak (peaks.input);
    outputLevelDb.storePeak (peaks.output);

    // The level the detector hears, for the editor's curve dot and needle.
    keyInUse.store (key.numChannels > 0, std::memory_order_relaxed);
    if (key.numChannels > 0)
        keyLevelDb.storePeak (key.peak);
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

VexaltAudioProcessor::Key VexaltAudioProcessor::findKey (const juce::AudioBuffer<float>& buffer) const noexcept
{
    Key key;

    const auto keyChannels = keyBusChannels.load (std::memory_order_relaxed);

    if (keyChannels < 1)
        return key;

    const auto first = mainBusChannels.load (std::memory_order_relaxed);
    const auto count = juce::jmin (keyChannels, vexalt::SidechainCompressor::maxChannels);

    // A host that hands over fewer channels than the layout holds gives no key.
    if (count < 1 || buffer.getNumChannels() < first + count)
        return key;

    // One key channel drives both detectors; for one main channel the key's first is used.
    const auto detectors = juce::jmin (first, vexalt::SidechainCompressor::maxChannels);
    for (int ch = 0; ch < detectors; ++ch)
    {
        key.channels[ch] = buffer.getReadPointer (first + juce::jmin (ch, count - 1));
        key.peak = vectorKernels->peakMagnitude (key.channels[ch], buffer.getNumSamples(), key.peak);
    }

    key.numChannels = detectors;
    return key;
}

void VexaltAudioProcessor::delayKey (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto first = mainBusChannels.load (std::memory_order_relaxed);
    const auto count = juce::jmin (keyBusChannels.load (std::memory_order_relaxed), vexalt::SidechainCompressor::maxChannels,
                                   buffer.getNumChannels() - first);
    const auto latency = driveStage.latencyOf (driveStage.getMode());

    const auto delayNow = latency > 0 && count > 0;

    // A key that comes back after a pause starts from silence, not from what it held then.
    if (delayNow && ! keyDelayed)
        keyDelay.reset();

    keyDelayed = delayNow;

    if (! delayNow)
        return;

    keyDelay.setDelay ((float) latency);
    float check = 0.0f;

    for (int ch = 0; ch < count; ++ch)
    {
        auto* samples = buffer.getWritePointer (first + ch);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            check += 0.0f * samples[i];
            keyDelay.pushSample (ch, samples[i]);
            samples[i] = keyDelay.popSample (ch);
        }
    }

    // A NaN or infinity in the key would come out of the delay in later blocks: it may
    // spoil this block's detector, never the ones after it.
    if (! std::isfinite (check))
        keyDelay.reset();
}

// The bypassed signal while a fade runs: the dry input as the drive stage and the
// lookahead hand it on, delayed by the latency, so it lines up sample for sample with the
// processed signal (and with the bypassed blocks, which go through the same delays).
void VexaltAudioProcessor::takeBypassSignal (const float* const* dry, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::copy (bypassBuffer.getWritePointer (ch), dry[ch], numSamples);
}

void VexaltAudioProcessor::delayBypassed (float* const* io, int numChannels, int numSamples) noexcept
{
    numChannels = juce::jmin (numChannels, vexalt::OversampledDrive::maxChannels);
    driveStage.delayOnly (io, numChannels, numSamples);

    if (! lookaheadDelay.isActive())
        return;

    // The wet side of the lookahead hears the dry signal meanwhile, so that when
    // processing comes back (fading in) it reads a signal, not what it held before.
    for (int start = 0; start < numSamples; start += preparedBlockSize)
    {
        const auto n = juce::jmin (preparedBlockSize, numSamples - start);
        const float* in[4] {};
        float* out[4] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            in[ch] = in[ch + numChannels] = io[ch] + start;
            out[ch] = io[ch] + start;
            out[ch + numChannels] = delayedBuffer.getWritePointer (2 + ch);
        }

        lookaheadDelay.process (in, out, 2 * numChannels, n);
    }
}

void VexaltAudioProcessor::encodeMidSide (float* const* io, int numSamples) noexcept
{
    auto* l = io[0];
    auto* r = io[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const auto mid = 0.5f * (l[i] + r[i]);
        const auto side = 0.5f * (l[i] - r[i]);
        l[i] = mid;
        r[i] = side;
    }
}

void VexaltAudioProcessor::decodeMidSide (float* const* io, int numSamples) noexcept
{
    auto* m = io[0];
    auto* s = io[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const auto left = m[i] + s[i];
        const auto right = m[i] - s[i];
        m[i] = left;
        s[i] = right;
    }
}

float VexaltAudioProcessor::crossfadeWithBypassSignal (const juce::dsp::AudioBlock<float>& chunk, float peak) noexcept
{
    const auto numSamples = (int) chunk.getNumSamples();
    const auto fading = juce::jmin (numSamples, bypassFade.getRemainingSteps());
    auto* weights = rampBuffer.getWritePointer (3);
    bypassFade.fill (weights, fading);
    const auto bypassedAfter = bypassFade.getTarget() > 0.5f;

    for (size_t ch = 0; ch < chunk.getNumChannels(); ++ch)
    {
        auto* out = chunk.getChannelPointer (ch);
        const auto* bypassed = bypassBuffer.getReadPointer ((int) ch);

        for (int i = 0; i < fading; ++i)
            out[i] += weights[i] * (bypassed[i] - out[i]);

        // Past the fade's end: the bypassed signal itself, or the processed one as it is.
        if (bypassedAfter)
            juce::FloatVectorOperations::copy (out + fading, bypassed + fading, numSamples - fading);

        peak = vectorKernels->peakMagnitude (out, numSamples, peak);
    }

    return peak;
}

void VexaltAudioProcessor::passThrough (juce::AudioBuffer<float>& buffer) noexcept
{
    // The settings heard after the bypass are the ones set now, from its first sample, and
    // the key starts again from silence, not from what it held when the bypass began.
    snapRamps = true;
    keyDelayed = false;

    const auto mainChannels = mainChannelsIn (buffer);
    float peak = 0.0f;
    for (int ch = 0; ch < mainChannels; ++ch)
        peak = vectorKernels->peakMagnitude (buffer.getReadPointer (ch), buffer.getNumSamples(), peak);

    // Bypassed audio keeps the latency, so switching bypass does not move it in time.
    delayBypassed (buffer.getArrayOfWritePointers(), mainChannels, buffer.getNumSamples());

    inputLevelDb.storePeak (peak);
    outputLevelDb.copyFrom (inputLevelDb);
    keyInUse.store (false, std::memory_order_relaxed);
}

VexaltAudioProcessor::ChunkSettings VexaltAudioProcessor::nextChunkSettings (bool highPass, int numSamples) noexcept
{
    ChunkSettings settings { highPass, driveRamp.getTarget(), mixRamp.getTarget(), outputRamp.getTarget(),
                             nullptr, nullptr, nullptr };

    if (driveRamp.isRamping())
    {
        driveRamp.fill (rampBuffer.getWritePointer (0), numSamples);
        settings.driveGains = rampBuffer.getReadPointer (0);
    }

    // The mix takes both or neither per sample.
    if (mixRamp.isRamping() || outputRamp.isRamping())
    {
        mixRamp.fill (rampBuffer.getWritePointer (1), numSamples);
        outputRamp.fill (rampBuffer.getWritePointer (2), numSamples);
        settings.mixes = rampBuffer.getReadPointer (1);
        settings.outputGains = rampBuffer.getReadPointer (2);
    }

    return settings;
}

vexalt::vecmath::Peaks VexaltAudioProcessor::processChunk (juce::dsp::AudioBlock<float> chunk, const ChunkSettings& settings,
                                                           const float* const* key, vexalt::vecmath::Peaks peaks) noexcept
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

    driveStage.process (samples, wet, numChannels, numSamples, settings.driveGain, settings.driveGains);

    // With a lookahead, the audio (dry and wet) goes on through its delay while the
    // detector hears the undelayed signal; without one, both are the same buffers.
    float* const* audioWet = wet;
    const float* const* detectorDry = samples;
    float* delayed[4] {};
    const bool ahead = lookaheadDelay.isActive();

    if (ahead)
    {
        const float* undelayed[4] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            undelayed[ch] = samples[ch];
            undelayed[numChannels + ch] = wet[ch];
            delayed[ch] = delayedBuffer.getWritePointer (ch);
            delayed[numChannels + ch] = delayedBuffer.getWritePointer (2 + ch);
        }

        lookaheadDelay.process (undelayed, delayed, 2 * numChannels, numSamples);
        audioWet = delayed + numChannels;
    }

    if (bypassFade.isRamping())
        takeBypassSignal (ahead ? delayed : samples, numChannels, numSamples);

    // In M/S the two channels the compressor works on are mid and side, in the audio and
    // in what the detector hears.
    const bool inMidSide = midSide && numChannels == 2;

    if (inMidSide)
    {
        encodeMidSide (audioWet, numSamples);
        if (ahead)
            encodeMidSide (wet, numSamples);

        if (key != nullptr || settings.highPass)
        {
            float* detectorInput[] = { midSideBuffer.getWritePointer (0), midSideBuffer.getWritePointer (1) };
            const auto* source = key != nullptr ? key : detectorDry;
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::copy (detectorInput[ch], source[ch], numSamples);

            encodeMidSide (detectorInput, numSamples);

            if (key != nullptr)
                key = midSideBuffer.getArrayOfReadPointers();
            else
                detectorDry = midSideBuffer.getArrayOfReadPointers();
        }
    }

    // The detector hears the driven signal, or with the sidechain high-pass on, the
    // driven high-passed input, so low end pumps the gain less. A key in use takes the
    // input's place on the same path.
    if (key != nullptr)
        compressor.processKeyed (audioWet, key, settings.highPass ? &hpfFilters : nullptr, settings.driveGain, side, gain,
                                 numChannels, numSamples, settings.driveGains);
    else if (settings.highPass)
        compressor.processWithHighPass (audioWet, detectorDry, hpfFilters, settings.driveGain, side, gain, numChannels,
                                        numSamples, settings.driveGains);
    else
        compressor.process (audioWet, wet, gain, numChannels, numSamples);

    if (inMidSide)
        decodeMidSide (audioWet, numSamples);

    if (ahead)
        for (int ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::copy (samples[ch], delayed[ch], numSamples);

    return settings.mixes == nullptr
               ? vectorKernels->mixWithPeaks (samples, audioWet, numChannels, 1.0f - settings.mix, settings.mix,
                                              settings.outputGain, numSamples, peaks)
               : vectorKernels->movingMixWithPeaks (samples, audioWet, numChannels, settings.mixes, settings.outputGains,
                                                    numSamples, peaks);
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
void VexaltAudioProcessor::setVectorKernels (const vexalt::vecmath::Kernels& k) noexcept
{
    vectorKernels = &k;
    driveStage.setKernels (k);
    compressor.setKernels (k);

    for (auto* ramp : { &driveRamp, &mixRamp, &outputRamp, &bypassFade })
        ramp->setKernels (k);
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
