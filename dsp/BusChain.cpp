#include "BusChain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace vexalt
{
namespace
{
inline void copySamples (float* dst, const float* src, int n) noexcept
{
    std::memcpy (dst, src, sizeof (float) * (size_t) n);
}
} // namespace

std::array<float, 5> BusChain::highPassCoefficients (double sampleRate, float cutOffHz) noexcept
{
    // Q = 1 / sqrt 2; a0 is 1 after the division by it, so the others are as computed.
    constexpr auto pi = static_cast<float> (3.141592653589793238L);
    constexpr auto q = static_cast<float> (0.70710678118654752440L);
    const auto n = std::tan (pi * cutOffHz / static_cast<float> (sampleRate));
    const auto nSquared = n * n;
    const auto invQ = 1 / q;
    const auto c1 = 1 / (1 + invQ * n + nSquared);
    return { c1, c1 * -2, c1, c1 * 2 * (nSquared - 1), c1 * (1 - invQ * n + nSquared) };
}

float BusChain::decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

//==============================================================================
void BusChain::KeyDelay::prepare (int newLength)
{
    length = std::max (1, newLength);
    ring.assign ((size_t) maxChannels * (size_t) length, 0.0f);
    position.fill (0);
}

void BusChain::KeyDelay::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    position.fill (0);
}

void BusChain::KeyDelay::process (float* samples, int channel, int numSamples) noexcept
{
    // Each sample swaps places with the one the ring has held for length samples.
    auto* r = ring.data() + (size_t) channel * (size_t) length;
    auto& p = position[(size_t) channel];

    for (int done = 0; done < numSamples;)
    {
        const auto n = std::min (numSamples - done, length - p);
        std::swap_ranges (samples + done, samples + done + n, r + p);
        done += n;
        p = (p + n) % length;
    }
}

//==============================================================================
BusChain::BusChain (std::vector<HalfBandOversampler::Taps> driveStages) : drive (std::move (driveStages)) {}

void BusChain::setKernels (const vecmath::Kernels& k) noexcept
{
    kernels = &k;
    drive.setKernels (k);
    compressor.setKernels (k);

    for (auto* ramp : { &driveRamp, &mixRamp, &outputRamp, &bypassFade })
        ramp->setKernels (k);
}

void BusChain::prepare (double newSampleRate, int maxBlockSize, int maxLookaheadSamples, const Settings& initial)
{
    sampleRate = newSampleRate;
    compressor.prepare (sampleRate);
    compressor.setThreshold (initial.thresholdDb);
    compressor.setRatio (initial.ratio);
    compressor.setAttack (initial.attackMs);
    compressor.setRelease (initial.releaseMs);
    compressor.setKnee (initial.kneeDb);
    compressor.setAutoRelease (initial.autoRelease);

    lastHighPassHz = initial.highPassHz;
    highPass.reset();
    highPass.setCoefficients (highPassCoefficients (sampleRate, initial.highPassHz).data());

    // Two channels are always prepared, so a mono or stereo block never reaches past
    // what exists here, whatever layout the host prepared for.
    blockSize = std::max (1, maxBlockSize);
    const auto stride = ((size_t) blockSize + 15) & ~(size_t) 15;   // rows start 64 bytes apart
    std::array<float**, 7> rows { wet, side, gain, ramps, bypassSignal, delayed, midSideKey };
    const std::array<int, 7> counts { maxChannels, maxChannels, maxChannels, 4, maxChannels, 2 * maxChannels, maxChannels };
    size_t numRows = 0;
    for (auto c : counts)
        numRows += (size_t) c;

    storage.assign (numRows * stride + 16, 0.0f);
    auto* next = storage.data();
    next += (16 - (reinterpret_cast<std::uintptr_t> (next) / sizeof (float)) % 16) % 16;

    for (size_t r = 0; r < rows.size(); ++r)
        for (int ch = 0; ch < counts[r]; ++ch, next += stride)
            rows[r][ch] = next;

    for (auto* ramp : { &driveRamp, &mixRamp, &outputRamp })
        ramp->setLength (sampleRate, parameterRampSeconds);

    compressor.setGlideTime (sampleRate, parameterRampSeconds);
    bypassFade.setLength (sampleRate, bypassFadeSeconds);

    snapRamps = true;
    snapBypass = true;

    // Every mode's filters are made here, so a mode change while playing never allocates.
    drive.setMode (initial.quality);
    drive.prepare (sampleRate, blockSize);

    // Room for the longest lookahead; the chosen one plays from the first sample.
    lookahead.prepare (maxLookaheadSamples, blockSize, (int) std::lrint (lookaheadFadeSeconds * sampleRate));
    lookahead.setDelay (initial.lookaheadSamples);
    lookahead.reset();

    keyDelay.prepare (drive.latencyOf (OversampledDrive::numModes - 1));
    keyDelayed = false;
}

void BusChain::reset() noexcept
{
    // Nothing heard before now may come out after it: every delay, filter and envelope
    // starts from silence.
    drive.reset();
    lookahead.reset();
    compressor.reset();
    highPass.reset();
    keyDelay.reset();
    keyDelayed = false;
    snapRamps = true;
    snapBypass = true;
}

//==============================================================================
BusChain::Levels BusChain::process (const Settings& s, const Buses& buses) noexcept
{
    if (blockSize == 0 || buses.numSamples < 1)
        return {};   // not prepared: the block passes as it came

    // The quality and lookahead the host has been told of.
    drive.setMode (s.quality);
    lookahead.setDelay (s.lookaheadSamples);

    // Bypass fades in and out (1 is bypassed), except when processing starts: a chain
    // bypassed then passes the input untouched from its first sample.
    if (snapBypass)
        bypassFade.snapTo (s.bypassed ? 1.0f : 0.0f);
    else
        bypassFade.setTarget (s.bypassed ? 1.0f : 0.0f);

    snapBypass = false;

    if (! bypassFade.isRamping() && s.bypassed)
        return passThrough (buses);

    takeSettings (s);
    const auto highPassOn = s.highPassHz > 0.0f;

    if (s.keyOn)
        delayKey (buses);
    else
        keyDelayed = false;

    const auto key = s.keyOn ? findKey (buses) : Key {};
    const auto numSamples = buses.numSamples;
    const auto channelsToProcess = std::min (buses.mainChannels, maxChannels);

    // Both peaks are taken in the mix; channels past the second pass through untouched
    // and count for both levels.
    vecmath::Peaks peaks;
    for (int ch = channelsToProcess; ch < buses.mainChannels; ++ch)
        peaks.input = peaks.output = kernels->peakMagnitude (buses.main[ch], numSamples, peaks.input);

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto length = std::min (blockSize, numSamples - start);
        const auto settings = nextChunkSettings (highPassOn, length);

        float* chunk[maxChannels] {};
        for (int ch = 0; ch < channelsToProcess; ++ch)
            chunk[ch] = buses.main[ch] + start;

        const float* keyChunk[maxChannels] {};
        for (int ch = 0; ch < key.numChannels; ++ch)
            keyChunk[ch] = key.channels[ch] + start;

        const auto* chunkKey = key.numChannels > 0 ? keyChunk : nullptr;

        if (! bypassFade.isRamping())
        {
            // The fade ended in an earlier piece: processed, or the bypassed signal as it is.
            if (bypassFade.getTarget() > 0.5f)
            {
                delayBypassed (chunk, channelsToProcess, length);

                float piecePeak = 0.0f;
                for (int ch = 0; ch < channelsToProcess; ++ch)
                    piecePeak = kernels->peakMagnitude (chunk[ch], length, piecePeak);

                peaks.input = std::max (peaks.input, piecePeak);
                peaks.output = std::max (peaks.output, piecePeak);
            }
            else
            {
                peaks = processChunk (chunk, channelsToProcess, length, settings, chunkKey, peaks);
            }

            continue;
        }

        const auto chunkPeaks = processChunk (chunk, channelsToProcess, length, settings, chunkKey, {});
        peaks.input = std::max (peaks.input, chunkPeaks.input);
        peaks.output = crossfadeWithBypassSignal (chunk, channelsToProcess, length, peaks.output);
    }

    // A NaN or infinity may spoil the block it arrived in, never the ones after it.
    compressor.resetNonFiniteState();
    highPass.resetNonFiniteState();

    return { peaks.input, peaks.output, key.peak, key.numChannels > 0 };
}

void BusChain::takeSettings (const Settings& s) noexcept
{
    if (! std::equal_to<float>() (s.outputDb, lastOutputDb))
    {
        lastOutputDb = s.outputDb;
        outputGain = decibelsToGain (s.outputDb);
    }

    compressor.setAttack (s.attackMs);
    compressor.setRelease (s.releaseMs);
    compressor.setLink (s.linkPercent * 0.01f);
    compressor.setKnee (s.kneeDb);
    compressor.setAutoRelease (s.autoRelease);
    midSide = s.midSide;

    // New coefficients only when the cut-off moved.
    if (s.highPassHz > 0.0f && ! std::equal_to<float>() (s.highPassHz, lastHighPassHz))
    {
        highPass.setCoefficients (highPassCoefficients (sampleRate, s.highPassHz).data());
        lastHighPassHz = s.highPassHz;
    }

    const auto driveGain = 1.0f + 5.0f * s.drive;

    if (snapRamps)
    {
        driveRamp.snapTo (driveGain);
        mixRamp.snapTo (s.mix);
        outputRamp.snapTo (outputGain);
        compressor.setThreshold (s.thresholdDb);
        compressor.setRatio (s.ratio);
        snapRamps = false;
    }
    else
    {
        driveRamp.setTarget (driveGain);
        mixRamp.setTarget (s.mix);
        outputRamp.setTarget (outputGain);
        compressor.glideTo (s.thresholdDb, s.ratio);
    }
}

BusChain::Key BusChain::findKey (const Buses& buses) const noexcept
{
    Key key;

    if (buses.keyChannels < 1 || ! buses.keyHeard)
        return key;

    // One key channel drives both detectors; for one main channel the key's first is used.
    const auto count = std::min (buses.keyChannels, maxChannels);
    const auto detectors = std::min (buses.mainChannels, maxChannels);
    for (int ch = 0; ch < detectors; ++ch)
    {
        key.channels[ch] = buses.key[std::min (ch, count - 1)];
        key.peak = kernels->peakMagnitude (key.channels[ch], buses.numSamples, key.peak);
    }

    key.numChannels = detectors;
    return key;
}

void BusChain::delayKey (const Buses& buses) noexcept
{
    const auto count = std::min (buses.keyChannels, maxChannels);
    const auto delayNow = drive.latencyOf (drive.getMode()) > 0 && count > 0;

    // A key that comes back after a pause starts from silence, not from what it held then.
    if (delayNow && ! keyDelayed)
        keyDelay.reset();

    keyDelayed = delayNow;

    if (! delayNow)
        return;

    float check = 0.0f;

    for (int ch = 0; ch < count; ++ch)
    {
        auto* samples = buses.key[ch];
        for (int i = 0; i < buses.numSamples; ++i)
            check += 0.0f * samples[i];

        keyDelay.process (samples, ch, buses.numSamples);
    }

    // A NaN or infinity in the key would come out of the delay in later blocks: it may
    // spoil this block's detector, never the ones after it.
    if (! std::isfinite (check))
        keyDelay.reset();
}

BusChain::Levels BusChain::passThrough (const Buses& buses) noexcept
{
    // The settings heard after the bypass are the ones set then, from its first sample,
    // and the key starts again from silence, not from what it held when the bypass began.
    snapRamps = true;
    keyDelayed = false;

    float peak = 0.0f;
    for (int ch = 0; ch < buses.mainChannels; ++ch)
        peak = kernels->peakMagnitude (buses.main[ch], buses.numSamples, peak);

    // Bypassed audio keeps the latency, so switching bypass does not move it in time.
    delayBypassed (buses.main, buses.mainChannels, buses.numSamples);

    return { peak, peak, 0.0f, false };
}

// The bypassed signal while a fade runs: the dry input as the drive stage and the
// lookahead hand it on, delayed by the latency, so it lines up sample for sample with the
// processed signal (and with the bypassed blocks, which go through the same delays).
void BusChain::takeBypassSignal (const float* const* dry, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        copySamples (bypassSignal[ch], dry[ch], numSamples);
}

void BusChain::delayBypassed (float* const* io, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);
    drive.delayOnly (io, numChannels, numSamples);

    if (! lookahead.isActive())
        return;

    // The wet side of the lookahead hears the dry signal meanwhile, so that when
    // processing comes back (fading in) it reads a signal, not what it held before.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = std::min (blockSize, numSamples - start);
        const float* in[2 * maxChannels] {};
        float* out[2 * maxChannels] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            in[ch] = in[ch + numChannels] = io[ch] + start;
            out[ch] = io[ch] + start;
            out[ch + numChannels] = delayed[maxChannels + ch];
        }

        lookahead.process (in, out, 2 * numChannels, n);
    }
}

void BusChain::encodeMidSide (float* const* io, int numSamples) noexcept
{
    auto* l = io[0];
    auto* r = io[1];
    for (int i = 0; i < numSamples; ++i)
    {
        const auto mid = 0.5f * (l[i] + r[i]);
        const auto sideSample = 0.5f * (l[i] - r[i]);
        l[i] = mid;
        r[i] = sideSample;
    }
}

void BusChain::decodeMidSide (float* const* io, int numSamples) noexcept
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

float BusChain::crossfadeWithBypassSignal (float* const* chunk, int numChannels, int numSamples, float peak) noexcept
{
    const auto fading = std::min (numSamples, bypassFade.getRemainingSteps());
    auto* weights = ramps[3];
    bypassFade.fill (weights, fading);
    const auto bypassedAfter = bypassFade.getTarget() > 0.5f;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* out = chunk[ch];
        const auto* bypassed = bypassSignal[ch];

        for (int i = 0; i < fading; ++i)
            out[i] += weights[i] * (bypassed[i] - out[i]);

        // Past the fade's end: the bypassed signal itself, or the processed one as it is.
        if (bypassedAfter)
            copySamples (out + fading, bypassed + fading, numSamples - fading);

        peak = kernels->peakMagnitude (out, numSamples, peak);
    }

    return peak;
}

BusChain::ChunkSettings BusChain::nextChunkSettings (bool highPassOn, int numSamples) noexcept
{
    ChunkSettings settings { highPassOn, driveRamp.getTarget(), mixRamp.getTarget(), outputRamp.getTarget(),
                             nullptr, nullptr, nullptr };

    if (driveRamp.isRamping())
    {
        driveRamp.fill (ramps[0], numSamples);
        settings.driveGains = ramps[0];
    }

    // The mix takes both or neither per sample.
    if (mixRamp.isRamping() || outputRamp.isRamping())
    {
        mixRamp.fill (ramps[1], numSamples);
        outputRamp.fill (ramps[2], numSamples);
        settings.mixes = ramps[1];
        settings.outputGains = ramps[2];
    }

    return settings;
}

vecmath::Peaks BusChain::processChunk (float* const* samples, int numChannels, int numSamples,
                                       const ChunkSettings& settings, const float* const* key,
                                       vecmath::Peaks peaks) noexcept
{
    // The block itself stays dry until the mix writes the result into it, so no copy
    // of it is needed; the drive delays it by its own latency.
    drive.process (samples, wet, numChannels, numSamples, settings.driveGain, settings.driveGains);

    // With a lookahead, the audio (dry and wet) goes on through its delay while the
    // detector hears the undelayed signal; without one, both are the same buffers.
    float* const* audioWet = wet;
    const float* const* detectorDry = samples;
    float* delayedPiece[2 * maxChannels] {};
    const bool ahead = lookahead.isActive();

    if (ahead)
    {
        const float* undelayed[2 * maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            undelayed[ch] = samples[ch];
            undelayed[numChannels + ch] = wet[ch];
            delayedPiece[ch] = delayed[ch];
            delayedPiece[numChannels + ch] = delayed[maxChannels + ch];
        }

        lookahead.process (undelayed, delayedPiece, 2 * numChannels, numSamples);
        audioWet = delayedPiece + numChannels;
    }

    if (bypassFade.isRamping())
        takeBypassSignal (ahead ? delayedPiece : samples, numChannels, numSamples);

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
            const auto* source = key != nullptr ? key : detectorDry;
            for (int ch = 0; ch < 2; ++ch)
                copySamples (midSideKey[ch], source[ch], numSamples);

            encodeMidSide (midSideKey, numSamples);

            if (key != nullptr)
                key = midSideKey;
            else
                detectorDry = midSideKey;
        }
    }

    // The detector hears the driven signal, or with the sidechain high-pass on, the
    // driven high-passed input, so low end pumps the gain less. A key in use takes the
    // input's place on the same path.
    if (key != nullptr)
        compressor.processKeyed (audioWet, key, settings.highPass ? &highPass : nullptr, settings.driveGain, side, gain,
                                 numChannels, numSamples, settings.driveGains);
    else if (settings.highPass)
        compressor.processWithHighPass (audioWet, detectorDry, highPass, settings.driveGain, side, gain, numChannels,
                                        numSamples, settings.driveGains);
    else
        compressor.process (audioWet, wet, gain, numChannels, numSamples);

    if (inMidSide)
        decodeMidSide (audioWet, numSamples);

    if (ahead)
        for (int ch = 0; ch < numChannels; ++ch)
            copySamples (samples[ch], delayedPiece[ch], numSamples);

    return settings.mixes == nullptr
               ? kernels->mixWithPeaks (samples, audioWet, numChannels, 1.0f - settings.mix, settings.mix,
                                        settings.outputGain, numSamples, peaks)
               : kernels->movingMixWithPeaks (samples, audioWet, numChannels, settings.mixes, settings.outputGains,
                                              numSamples, peaks);
}
} // namespace vexalt
