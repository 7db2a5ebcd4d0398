#include "OversampledDrive.h"
#include "VectorMath.h"

#include <cmath>
#include <cstring>

namespace vexalt
{
namespace
{
using Oversampler = juce::dsp::Oversampling<float>;

// One 2x stage's filters: transition width (a fraction of the stage's own, higher rate)
// and stop-band level of the up- and down-sampling half-bands.
struct StageDesign
{
    float widthUp, stopUpDb, widthDown, stopDownDb;
};

// The first stage keeps the band up to 20 kHz at 44.1 kHz (pass band to 0.455 of the
// host's rate) and stops everything that would fold back below it. Later stages only
// have to stop what folds onto the first stage's pass and transition bands, which lie
// far from their own half rate, so they are wide and short. The stop bands sit past
// 100 dB: the drive's harmonics of a full-scale tone reach within 10 dB of the tone.
constexpr StageDesign stageDesigns[] = {
    { 0.045f, -110.0f, 0.045f, -110.0f },
    { 0.20f, -110.0f, 0.20f, -110.0f },
    { 0.30f, -110.0f, 0.30f, -110.0f },
    { 0.34f, -110.0f, 0.34f, -110.0f },
};

std::unique_ptr<Oversampler> makeOversampler (int numStages)
{
    auto os = std::make_unique<Oversampler> ((size_t) OversampledDrive::maxChannels);
    os->clearOversamplingStages();

    for (int s = 0; s < numStages; ++s)
    {
        const auto& d = stageDesigns[s];
        os->addOversamplingStage (Oversampler::filterHalfBandFIREquiripple, d.widthUp, d.stopUpDb, d.widthDown,
                                  d.stopDownDb);
    }

    return os;
}

/** The delay of a mode's filters (up, then straight down) in samples at the host's rate,
    measured: the centre of its impulse response, which is symmetric. Each filter is
    linear-phase with an even order, so the delay is a whole number of samples at the
    highest rate; the framework's own figure can be a sample of that rate off. */
double measureDelay (int numStages)
{
    constexpr int block = 512;
    auto os = makeOversampler (numStages);
    os->initProcessing (block);

    juce::AudioBuffer<float> buffer (1, block);
    double weighted = 0.0, sum = 0.0;

    for (int b = 0; b < 2; ++b)
    {
        buffer.clear();
        if (b == 0)
            buffer.setSample (0, 0, 1.0f);

        juce::dsp::AudioBlock<float> io (buffer);
        os->processSamplesUp (io);
        os->processSamplesDown (io);

        for (int i = 0; i < block; ++i)
        {
            weighted += (double) (b * block + i) * buffer.getSample (0, i);
            sum += buffer.getSample (0, i);
        }
    }

    return weighted / sum;
}
} // namespace

OversampledDrive::OversampledDrive()
{
    // The filters are the same for every instance: their delays are measured once.
    static const auto delays = []
    {
        std::array<double, numModes> d {};
        for (int m = 1; m < numModes; ++m)
            d[(size_t) m] = measureDelay (m);
        return d;
    }();

    for (int m = 1; m < numModes; ++m)
    {
        oversamplers[(size_t) m] = makeOversampler (m);

        // The delay is rounded up to a whole sample at the host's rate by a few samples
        // of delay at the highest rate, where it is exact.
        const auto factor = factorOf (m);
        const auto latency = std::ceil (delays[(size_t) m] - 1.0e-3);
        latencies[(size_t) m] = (int) latency;
        topRatePadding[(size_t) m] = (int) std::lround ((latency - delays[(size_t) m]) * factor);
        jassert (std::abs (latency - delays[(size_t) m] - topRatePadding[(size_t) m] / (double) factor) < 1.0e-3);
    }
}

OversampledDrive::~OversampledDrive() = default;

int OversampledDrive::latencyOf (int m) const noexcept
{
    return latencies[(size_t) juce::jlimit (0, numModes - 1, m)];
}

void OversampledDrive::prepare (double sampleRate, int maximumBlockSize)
{
    maxBlockSize = juce::jmax (1, maximumBlockSize);

    for (auto& os : oversamplers)
        if (os != nullptr)
            os->initProcessing ((size_t) maxBlockSize);

    // Room for the longest delay, a block, and a warm-up twice the longest delay.
    const auto longest = latencyOf (numModes - 1);
    historyMask = (int) juce::nextPowerOfTwo (3 * longest + maxBlockSize + 1) - 1;
    history.setSize (maxChannels, historyMask + 1, false, true, false);
    scratch.setSize (maxChannels, maxBlockSize, false, true, false);
    padding.setSize (numModes * maxChannels, factorOf (numModes - 1), false, true, false);

    // A few milliseconds: long enough not to click, short enough to go unnoticed.
    fadeLength = juce::jmax (1, (int) std::lround (0.005 * sampleRate));
    reset();
}

void OversampledDrive::reset() noexcept
{
    for (auto& os : oversamplers)
        if (os != nullptr)
            os->reset();

    history.clear();
    padding.clear();
    writeIndex = 0;
    activeMode = mode;
    fading = false;
    needsWarmUp = false;
}

void OversampledDrive::setMode (int newMode) noexcept
{
    mode = juce::jlimit (0, numModes - 1, newMode);
}

float OversampledDrive::delayed (int channel, int samplesAgo) const noexcept
{
    return history.getSample (channel, (writeIndex - samplesAgo) & historyMask);
}

namespace
{
    inline void copySamples (float* dst, const float* src, int n) noexcept
    {
        std::memcpy (dst, src, sizeof (float) * (size_t) n);
    }
}

void OversampledDrive::writeHistory (const float* const* in, int numChannels, int numSamples) noexcept
{
    const auto first = juce::jmin (numSamples, historyMask + 1 - writeIndex);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* ring = history.getWritePointer (ch);
        copySamples (ring + writeIndex, in[ch], first);

        // Only a copy that wraps around the ring has a second part.
        if (first < numSamples)
            copySamples (ring, in[ch] + first, numSamples - first);
    }

    writeIndex = (writeIndex + numSamples) & historyMask;
}

void OversampledDrive::computeWet (int forMode, const float* const* in, float* const* out, int numChannels,
                                   int numSamples, float gain, const float* gains) noexcept
{
    // A moving gain is applied at the host's rate, where it changes slowly: the product
    // is what the curve (oversampled or not) then sees, at unit gain. At the host's rate
    // the curve's own pass takes the product.
    if (forMode == 0 && gains != nullptr)
    {
        kernels->scaledTanhPerSample (out, in, numChannels, gains, numSamples);
        return;
    }

    if (gains != nullptr)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                out[ch][i] = gains[i] * in[ch][i];

        in = out;
        gain = 1.0f;
    }

    if (forMode == 0)
    {
        kernels->scaledTanhChannels (out, in, numChannels, gain, numSamples);
        return;
    }

    auto& os = *oversamplers[(size_t) forMode];
    const juce::dsp::AudioBlock<const float> input (in, (size_t) numChannels, (size_t) numSamples);
    auto up = os.processSamplesUp (input);

    const auto pad = topRatePadding[(size_t) forMode];
    const auto upSamples = (int) up.getNumSamples();

    for (size_t ch = 0; ch < up.getNumChannels(); ++ch)
    {
        auto* x = up.getChannelPointer (ch);
        kernels->scaledTanh (x, x, gain, upSamples);

        // The padding: the last `pad` samples wait for the next block.
        if (pad > 0)
        {
            auto* carried = padding.getWritePointer (forMode * maxChannels + (int) ch);
            float last[16];
            std::copy (x + upSamples - pad, x + upSamples, last);
            std::copy_backward (x, x + upSamples - pad, x + upSamples);
            std::copy (carried, carried + pad, x);
            std::copy (last, last + pad, carried);
        }
    }

    juce::dsp::AudioBlock<float> output (out, (size_t) numChannels, (size_t) numSamples);
    os.processSamplesDown (output);
}

void OversampledDrive::warmUp (int forMode, int numChannels, float gain) noexcept
{
    if (forMode == 0)
        return;

    // The filters hear the recent input (up to now) again, so their output continues
    // it instead of rising from silence; what they produce meanwhile is dropped.
    oversamplers[(size_t) forMode]->reset();
    for (int ch = 0; ch < maxChannels; ++ch)
        padding.clear (forMode * maxChannels + ch, 0, padding.getNumSamples());
    auto remaining = 2 * latencyOf (forMode) + 8;

    while (remaining > 0)
    {
        const auto n = juce::jmin (remaining, maxBlockSize);
        float* piece[maxChannels] {};

        for (int ch = 0; ch < numChannels; ++ch)
        {
            piece[ch] = scratch.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                piece[ch][i] = delayed (ch, remaining - i);
        }

        computeWet (forMode, piece, piece, numChannels, n, gain, nullptr);
        remaining -= n;
    }
}

void OversampledDrive::process (float* const* io, float* const* wet, int numChannels, int numSamples,
                                float gain, const float* gains) noexcept
{
    jassert (numSamples <= maxBlockSize && numChannels <= maxChannels);

    // At the host's rate with nothing to fade or warm up, the whole work is the curve and
    // the history that a later change of mode starts from.
    if ((mode | activeMode) == 0 && ! fading && ! needsWarmUp)
    {
        computeWet (0, io, wet, numChannels, numSamples, gain, gains);
        writeHistory (io, numChannels, numSamples);
        return;
    }

    if (mode != activeMode)
    {
        fadingFromMode = activeMode;
        activeMode = mode;
        fading = ! needsWarmUp;   // after bypass, nothing was heard from the old mode
        fadePosition = 0;
        needsWarmUp = true;

        // Input heard at the host's rate was not checked on the way in.
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            auto* ring = history.getWritePointer (ch);
            for (int i = 0; i <= historyMask; ++i)
                ring[i] = std::isfinite (ring[i]) ? ring[i] : 0.0f;
        }
    }

    if (needsWarmUp)
    {
        warmUp (activeMode, numChannels, gain);
        needsWarmUp = false;
    }

    // A NaN or infinity in the input would stay in the filters and the delay for as long
    // as they last: it may spoil this block, never the ones after it.
    auto inputFinite = true;
    if (activeMode != 0 || fading)
    {
        float check = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                check += 0.0f * io[ch][i];
        inputFinite = std::isfinite (check);
    }

    computeWet (activeMode, io, wet, numChannels, numSamples, gain, gains);

    // The outgoing mode runs on for the start of the block, for the fade.
    const auto fadeSamples = fading ? juce::jmin (numSamples, fadeLength - fadePosition) : 0;
    float* outgoing[maxChannels] {};

    if (fadeSamples > 0)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            outgoing[ch] = scratch.getWritePointer (ch);
        computeWet (fadingFromMode, io, outgoing, numChannels, fadeSamples, gain, gains);
    }

    writeHistory (io, numChannels, numSamples);

    const auto latency = latencyOf (activeMode);
    const auto outgoingLatency = latencyOf (fadingFromMode);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (latency > 0)
            for (int i = 0; i < numSamples; ++i)
                io[ch][i] = delayed (ch, numSamples - i + latency);

        for (int i = 0; i < fadeSamples; ++i)
        {
            const auto t = (float) (fadePosition + i + 1) / (float) fadeLength;
            const auto oldDry = delayed (ch, numSamples - i + outgoingLatency);
            io[ch][i] = oldDry + t * (io[ch][i] - oldDry);
            wet[ch][i] = outgoing[ch][i] + t * (wet[ch][i] - outgoing[ch][i]);
        }
    }

    fadePosition += fadeSamples;
    fading = fading && fadePosition < fadeLength;

    if (! inputFinite)
        reset();
}

void OversampledDrive::delayOnly (float* const* io, int numChannels, int numSamples) noexcept
{
    if (mode != activeMode)
        activeMode = mode;

    fading = false;
    needsWarmUp = true;
    const auto latency = latencyOf (activeMode);

    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const auto n = juce::jmin (maxBlockSize, numSamples - start);
        float* piece[maxChannels] {};

        for (int ch = 0; ch < numChannels; ++ch)
            piece[ch] = io[ch] + start;

        writeHistory (piece, numChannels, n);

        if (latency > 0)
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    piece[ch][i] = delayed (ch, n - i + latency);
    }
}
} // namespace vexalt
