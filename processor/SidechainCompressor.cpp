/*
 * Turns a detector signal into a per-sample gain and multiplies the wet signal by it. Setters and
 * prepare() refresh the derived coefficients through update(); process() then follows the level
 * into scratch, converts that to gain in place and applies it. Each channel's envelope carries
 * over between blocks until reset().
 */
#include "SidechainCompressor.h"
#include "VectorMath.h"

#include <cmath>

namespace vexalt
{
void SidechainCompressor::prepare (double sampleRate) noexcept
{
    // The same constant as juce::dsp::BallisticsFilter, so the time constants agree
    // to the last bit.
    expFactor = -2.0 * 3.141592653589793238 * 1000.0 / sampleRate;
    // Must follow expFactor, since both time coefficients derive from it.
    update();
    reset();
}

void SidechainCompressor::reset() noexcept
{
    envelope.fill (0.0f);
}

void SidechainCompressor::setThreshold (float newThresholdDb) noexcept { thresholdDb = newThresholdDb; update(); }
void SidechainCompressor::setRatio (float newRatio) noexcept           { ratio = newRatio;             update(); }
void SidechainCompressor::setAttack (float newAttackMs) noexcept       { attackMs = newAttackMs;       update(); }
void SidechainCompressor::setRelease (float newReleaseMs) noexcept     { releaseMs = newReleaseMs;     update(); }

float SidechainCompressor::limitedCte (float timeMs) const noexcept
{
    // Times under a microsecond give 0, so the envelope jumps straight to the level and nothing
    // divides by zero. At 48 kHz, 10 ms gives exp(-0.0131), about 0.987.
    return timeMs < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / timeMs));
}

void SidechainCompressor::update() noexcept
{
    // juce::Decibels::decibelsToGain with a -200 dB floor, in single precision.
    threshold = thresholdDb > -200.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
    thresholdInverse = 1.0f / threshold;
    ratioInverse = 1.0f / ratio;
    attackCte = limitedCte (attackMs);
    releaseCte = limitedCte (releaseMs);
}

void SidechainCompressor::process (int channel, float* wet, const float* detector,
                                   float* scratch, int numSamples) noexcept
{
    if (channel < 0 || channel >= maxChannels || numSamples <= 0)
        return;

    // The envelope is the only truly sequential part; everything else runs over
    // the block in vector form.
    auto env = envelope[static_cast<std::size_t> (channel)];
    const auto at = attackCte, rl = releaseCte;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto level = std::abs (detector[i]);
        const auto cte = level > env ? at : rl;
        // With env 0.5, level 1.0 and cte 0.9, the result is 0.55.
        env = level + cte * (env - level);
        scratch[i] = env;
    }

    envelope[static_cast<std::size_t> (channel)] = env;

    // Ratio 4 passes -0.75 here; ratio 1 passes 0.
    vecmath::gainFromEnvelope (scratch, threshold, thresholdInverse, ratioInverse - 1.0f, numSamples);

    for (int i = 0; i < numSamples; ++i)
        wet[i] *= scratch[i];
}

void SidechainCompressor::resetNonFiniteState() noexcept
{
    // A NaN or infinite envelope feeds back into itself, so later good samples cannot clear it.
    for (auto& e : envelope)
        if (! std::isfinite (e))
            e = 0.0f;
}
}
