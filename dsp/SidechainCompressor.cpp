#include "SidechainCompressor.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>

#include <cstdint>

namespace vexalt
{
void SidechainCompressor::prepare (double sampleRate) noexcept
{
    // The same constant as juce::dsp::BallisticsFilter, so the time constants agree
    // to the last bit.
    expFactor = -2.0 * 3.141592653589793238 * 1000.0 / sampleRate;
    update();
    reset();
}

void SidechainCompressor::reset() noexcept
{
    envelope.fill (0.0f);
}

// The setters run every block; each recomputes only its own coefficient, and only
// when the value moved, so unchanged settings cost no transcendental call.
void SidechainCompressor::setThreshold (float newThresholdDb) noexcept
{
    if (newThresholdDb == thresholdDb)
        return;

    thresholdDb = newThresholdDb;
    updateThreshold();
}

void SidechainCompressor::setRatio (float newRatio) noexcept
{
    if (newRatio == ratio)
        return;

    ratio = newRatio;
    ratioInverse = 1.0f / ratio;
}

void SidechainCompressor::setAttack (float newAttackMs) noexcept
{
    if (newAttackMs == attackMs)
        return;

    attackMs = newAttackMs;
    attackCte = limitedCte (attackMs);
}

void SidechainCompressor::setRelease (float newReleaseMs) noexcept
{
    if (newReleaseMs == releaseMs)
        return;

    releaseMs = newReleaseMs;
    releaseCte = limitedCte (releaseMs);
}

float SidechainCompressor::limitedCte (float timeMs) const noexcept
{
    return timeMs < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / timeMs));
}

void SidechainCompressor::updateThreshold() noexcept
{
    // juce::Decibels::decibelsToGain with a -200 dB floor, in single precision.
    threshold = thresholdDb > -200.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
    thresholdInverse = 1.0f / threshold;
}

void SidechainCompressor::update() noexcept
{
    updateThreshold();
    ratioInverse = 1.0f / ratio;
    attackCte = limitedCte (attackMs);
    releaseCte = limitedCte (releaseMs);
}

void SidechainCompressor::followEnvelopes (const float* const* detector, float* const* envelopes,
                                           int numChannels, int numSamples) noexcept
{
    // The peak ballistics are the only truly sequential part. Both channels share one
    // loop, side by side in vector lanes, and the attack/release choice is a blend
    // rather than a branch, which a noisy signal would mispredict half of the time.
    // The arithmetic is the framework's: env = level + cte * (env - level).
#if defined (__GNUC__) || defined (__clang__)
    // Four lanes (SSE2, NEON), of which the first two carry left and right.
    typedef float Lanes __attribute__ ((vector_size (16)));
    typedef int32_t Mask __attribute__ ((vector_size (16)));

    const Lanes attack = { attackCte, attackCte, attackCte, attackCte };
    const Lanes release = { releaseCte, releaseCte, releaseCte, releaseCte };
    const Mask absMask = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
    Lanes env = { envelope[0], envelope[1], 0.0f, 0.0f };
    const float* left = detector[0];
    const float* right = numChannels > 1 ? detector[1] : detector[0];
    float* outLeft = envelopes[0];
    float* outRight = numChannels > 1 ? envelopes[1] : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const Lanes raw = { left[i], right[i], 0.0f, 0.0f };
        const auto level = (Lanes) ((Mask) raw & absMask);
        // Both candidates are computed while the comparison runs, so the choice adds
        // a blend to the sample-to-sample dependency rather than a blend and a multiply.
        const auto rising = (Mask) (level > env);
        const auto difference = env - level;
        const auto up = level + attack * difference;
        const auto down = level + release * difference;
        env = (Lanes) ((rising & (Mask) up) | (~rising & (Mask) down));
        outLeft[i] = env[0];

        if (outRight != nullptr)
            outRight[i] = env[1];
    }

    envelope[0] = env[0];
    if (numChannels > 1)
        envelope[1] = env[1];
#else
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto env = envelope[static_cast<std::size_t> (ch)];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto level = std::abs (detector[ch][i]);
            const auto cte = level > env ? attackCte : releaseCte;
            env = level + cte * (env - level);
            envelopes[ch][i] = env;
        }

        envelope[static_cast<std::size_t> (ch)] = env;
    }
#endif
}

void SidechainCompressor::process (float* const* wet, const float* const* detector, float* const* scratch,
                                   int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);

    if (numChannels < 1 || numSamples < 1)
        return;

    followEnvelopes (detector, scratch, numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* gain = scratch[ch];
        vecmath::gainFromEnvelope (gain, threshold, thresholdInverse, ratioInverse - 1.0f, numSamples);

        auto* w = wet[ch];
        for (int i = 0; i < numSamples; ++i)
            w[i] *= gain[i];
    }
}

void SidechainCompressor::resetNonFiniteState() noexcept
{
    for (auto& e : envelope)
        if (! std::isfinite (e))
            e = 0.0f;
}
}
