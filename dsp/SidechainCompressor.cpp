#include "SidechainCompressor.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <functional>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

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
    if (std::equal_to<float>() (newThresholdDb, thresholdDb))
        return;

    thresholdDb = newThresholdDb;
    updateThreshold();
}

void SidechainCompressor::setRatio (float newRatio) noexcept
{
    if (std::equal_to<float>() (newRatio, ratio))
        return;

    ratio = newRatio;
    ratioInverse = 1.0f / ratio;
}

void SidechainCompressor::setAttack (float newAttackMs) noexcept
{
    if (std::equal_to<float>() (newAttackMs, attackMs))
        return;

    attackMs = newAttackMs;
    attackCte = limitedCte (attackMs);
}

void SidechainCompressor::setRelease (float newReleaseMs) noexcept
{
    if (std::equal_to<float>() (newReleaseMs, releaseMs))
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
#if defined (__SSE2__)
    const auto attack = _mm_set1_ps (attackCte), release = _mm_set1_ps (releaseCte);
    const auto absMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    auto env = _mm_setr_ps (envelope[0], envelope[1], 0.0f, 0.0f);
    const float* left = detector[0];
    const float* right = numChannels > 1 ? detector[1] : detector[0];
    float* outLeft = envelopes[0];
    float* outRight = numChannels > 1 ? envelopes[1] : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level = _mm_and_ps (absMask, _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i)));
        const auto rising = _mm_cmpgt_ps (level, env);
        const auto cte = _mm_or_ps (_mm_and_ps (rising, attack), _mm_andnot_ps (rising, release));
        env = _mm_add_ps (level, _mm_mul_ps (cte, _mm_sub_ps (env, level)));
        _mm_store_ss (outLeft + i, env);

        if (outRight != nullptr)
            _mm_store_ss (outRight + i, _mm_shuffle_ps (env, env, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    alignas (16) float lanes[4];
    _mm_store_ps (lanes, env);
    envelope[0] = lanes[0];
    if (numChannels > 1)
        envelope[1] = lanes[1];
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
