#pragma once

#include "ParameterRamp.h"
#include "VectorMath.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>

namespace vexalt
{
class SidechainHighPass;

/**
    Peak-detecting, hard-knee feed-forward compressor with a separate detector input.

    Given the detector signal it matches juce::dsp::Compressor<float> step for step:
    the envelope is the framework's peak ballistics filter (same attack and release
    constants), and the gain is 1 below the threshold, else
    (env / threshold) ^ (1 / ratio - 1). Feeding the compressed signal itself as the
    detector gives exactly the framework's compressor.

    Two settings shape it further, both off by default (and then every result is the
    bits described above):

    Soft knee (setKnee): the quadratic knee of gainlaw::outputLevelDb over the detector
    level in decibels, W dB wide about the threshold T: no gain change below T - W/2,
    the hard knee's line above T + W/2 (its bits there), and in between the gain
    (1/R - 1) (x - T + W/2)^2 / (2W) dB. Gliding, the knee follows the per-sample
    threshold and ratio; the width itself takes effect at once.

    Auto release (setAutoRelease), the law: two release stages blended by how long the
    gain has been reduced. Per channel, a fast and a slow peak follower both rise with
    the attack setting and fall with their own release times (fast 600 ms, slow 8 s,
    in setRelease's units: time constants of 95 ms and 1.27 s). The envelope is
    fast + s (slow - fast), where s, from 0 to 1, follows with a 1 s time constant
    whether the envelope was over the threshold (1) or not (0) a sample before (so the
    comparison runs beside the next step rather than inside it). A
    burst of compression leaves s small, so the gain recovers at the fast rate; after
    seconds of it s is near 1 and the gain holds and returns slowly. The fast stage
    being the release setting's default, a steady signal's gain never ripples more than
    with that default, and less as the slow stage takes over. The threshold s compares
    with is the gain law's setting (while gliding, the glide's end point). The release
    setting is not used while it is on.

    Plain class: no allocation after construction, state for up to maxChannels.
*/
class SidechainCompressor
{
public:
    static constexpr int maxChannels = 2;

    /** Sets the sample rate for the time constants and clears the envelopes. */
    void prepare (double sampleRate) noexcept;

    /** Clears every channel's envelope. */
    void reset() noexcept;

    /** Take effect at once, as the framework's compressor has it (and end a glide). */
    void setThreshold (float newThresholdDb) noexcept;
    void setRatio (float newRatio) noexcept;
    void setAttack (float newAttackMs) noexcept
    {
        // Called every block: a setting that did not move costs a comparison.
        if (! std::equal_to<float>() (newAttackMs, attackMs))
            attackChanged (newAttackMs);
    }

    void setRelease (float newReleaseMs) noexcept
    {
        if (! std::equal_to<float>() (newReleaseMs, releaseMs))
            releaseChanged (newReleaseMs);
    }

    /** The soft knee's width in dB, 0 (the hard knee) to 24. Takes effect at once. */
    void setKnee (float newWidthDb) noexcept { kneeWidthDb = newWidthDb > 0.0f ? std::min (newWidthDb, 24.0f) : 0.0f; }

    /** Program-dependent release (see the law above) in place of the release setting.
        Switched on, both stages start from the envelope where it stands, with s at 0;
        switched off, the envelope goes on from the blend. */
    void setAutoRelease (bool shouldBeOn) noexcept
    {
        if (shouldBeOn != autoRelease)
            autoReleaseChanged (shouldBeOn);
    }

    /** Stereo link, 0 to 1. At 0 each channel follows its own envelope; at 1 both take
        the gain of the louder one (the larger envelope); between, each channel's gain
        moves that far toward the linked gain. One channel ignores it. */
    void setLink (float newLink) noexcept { link = newLink < 0.0f ? 0.0f : (newLink > 1.0f ? 1.0f : newLink); }

    /** How long glideTo takes; 0 (the start) makes glideTo take effect at once. */
    void setGlideTime (double sampleRate, double seconds) noexcept;

    /** Moves threshold and ratio to these values by a per-sample glide over the glide
        time, from wherever the gain law stands, so a change of either never steps the
        gain: the threshold by equal ratios (evenly in decibels), the gain law's exponent
        (1 / ratio - 1) linearly. Once the glide is over, the gain law is computed from
        these settings exactly as with setThreshold and setRatio. */
    void glideTo (float newThresholdDb, float newRatio) noexcept
    {
        if (! std::equal_to<float>() (newThresholdDb, thresholdDb) || ! std::equal_to<float>() (newRatio, ratio))
            startGlide (newThresholdDb, newRatio);
    }

    /** Whether the gain law is still moving towards the last glideTo. */
    bool isGliding() const noexcept;

    /** Compresses numChannels (1 or 2) channels in place.
        wet:      the signals to be compressed, multiplied by the gain.
        detector: the signals the envelopes follow (may be the wet ones).
        scratch:  numSamples floats of working space per channel, apart from wet.
    */
    void process (float* const* wet, const float* const* detector, float* const* scratch,
                  int numChannels, int numSamples) noexcept;

    /** process() with the detector made here: input through the high-pass filter, then
        through the drive curve tanh (driveGain * x). The results are exactly those of
        running the filter, scaledTanh and process() one after another; for two channels,
        the filter's recursion over one stretch of the block and the envelopes' over the
        stretch before share one loop, so the processor overlaps the two.
        detectorScratch: numSamples floats per channel, apart from input, wet and scratch
        (used for a single channel).
        driveGains:      when given, numSamples drive gains, one per sample, in place of
                         driveGain: the curve is then tanh (1 * (driveGains[i] * x)).
    */
    void processWithHighPass (float* const* wet, const float* const* input, SidechainHighPass& filter,
                              float driveGain, float* const* detectorScratch, float* const* scratch,
                              int numChannels, int numSamples, const float* driveGains = nullptr) noexcept;

    /** The detector path fed from a key signal instead of the input: through the
        high-pass when filter is given, then through the drive curve tanh (driveGain * x).
        key holds numChannels signals (a mono key given once per channel). Fed the input
        itself, it gives what processWithHighPass, or process() with the driven input as
        detector, gives.
        detectorScratch: numSamples floats per channel, apart from key, wet and scratch. */
    void processKeyed (float* const* wet, const float* const* key, SidechainHighPass* filter,
                       float driveGain, float* const* detectorScratch, float* const* scratch,
                       int numChannels, int numSamples, const float* driveGains = nullptr) noexcept;

    /** The block maths to use (the best this processor runs unless told otherwise; tests
        and benchmarks give each set). Not while processing. */
    void setKernels (const vecmath::Kernels& k) noexcept { kernels = &k; }

    /** Resets any envelope (and auto release stage) that is no longer a finite number. */
    void resetNonFiniteState() noexcept;

    float getEnvelope (int channel) const noexcept { return envelope[static_cast<std::size_t> (channel)]; }

private:
    void followEnvelopes (const float* const* detector, float* const* envelopes,
                          int numChannels, int numSamples) noexcept;
    void followEnvelopesBehindHighPass (const float* const* input, SidechainHighPass& filter, float driveGain,
                                        const float* driveGains, float* const* envelopes, int numSamples) noexcept;
    void applyGain (float* const* wet, float* const* envelopes, int numChannels, int numSamples) noexcept;
    void applyLinkedGain (float* const* wet, float* const* envelopes, int numSamples) noexcept;
    void applyGlidingGain (float* const* wet, float* const* envelopes, int numChannels, int numSamples) noexcept;
    void applyKneeGain (float* const* wet, float* const* envelopes, int numChannels, int numSamples) noexcept;
    void followEnvelopesWithAutoRelease (const float* const* detector, float* const* envelopes, int numChannels,
                                         int numSamples) noexcept;
    void autoReleaseChanged (bool shouldBeOn) noexcept;
    int glidingSteps (int numSamples) const noexcept;

    /** The gain law's settings, sample by sample, for a piece of a block while it glides. */
    struct GlidePiece
    {
        static constexpr int length = 64;
        float thresholds[length], inverses[length], exponents[length];
    };
    void fillGlide (GlidePiece& settings, int length) noexcept;
    void endGlide() noexcept;
    void startGlide (float newThresholdDb, float newRatio) noexcept;
    void attackChanged (float newAttackMs) noexcept;
    void releaseChanged (float newReleaseMs) noexcept;
    void update() noexcept;
    void updateThreshold() noexcept;
    float limitedCte (float timeMs) const noexcept;

    const vecmath::Kernels* kernels = &vecmath::bestKernels();
    double expFactor = 0.0;

    // Settings, as juce::dsp::Compressor's defaults.
    float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 1.0f, releaseMs = 100.0f;
    float link = 0.0f;

    // Derived coefficients.
    float threshold = 1.0f, thresholdInverse = 1.0f, ratioInverse = 1.0f;
    float attackCte = 0.0f, releaseCte = 0.0f;

    std::array<float, maxChannels> envelope {};

    float kneeWidthDb = 0.0f;

    // Auto release: the two stages, the blend's weight s and their constants.
    bool autoRelease = false;
    std::array<float, maxChannels> fastStage {}, slowStage {}, sustained {};
    float fastReleaseCte = 0.0f, slowReleaseCte = 0.0f, sustainCte = 0.0f;

    // The gain law's settings while they glide; their targets are the derived
    // coefficients above, bit for bit.
    ParameterRamp thresholdGlide { ParameterRamp::Law::multiplicative };
    ParameterRamp thresholdInverseGlide { ParameterRamp::Law::multiplicative };
    ParameterRamp exponentGlide { ParameterRamp::Law::linear };
    double glideSeconds = 0.0;
};
}
