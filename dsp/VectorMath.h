#pragma once

// Block-wise maths for the audio path: the drive curve, the compressor's gain law, peaks
// and the parallel mix.
//
// Written once on Highway (VectorMath.cpp) and compiled for every instruction set it
// knows here: SSSE3, SSE4, AVX2 and AVX-512 on x86-64, NEON (and SVE) on ARM64, one
// lane at a time as a last resort. Each build of the code is a Kernels set; the best
// one this processor runs is chosen once, and the free functions below call it. Tests
// and benchmarks call a given set directly (availableKernels).
//
// Every set gives the same bits: the drive curve and gain law widen each float to
// double, evaluate there with plain IEEE operations in a fixed order (no fused
// multiply-add) and round once to float, within 2 ulp of the C library's tanhf and powf;
// the peaks and the mix are exact float operations. A sample's result never depends on
// its neighbours or on where a block boundary falls.

#include <cstddef>

namespace vexalt::vecmath
{
/** The largest magnitudes seen so far going into and coming out of the mix. */
struct Peaks
{
    float input = 0.0f, output = 0.0f;
};

/** How many values a ramp takes from one running value (see writeRampRuns). */
inline constexpr int rampRun = 16;

/** One build of the block maths, for one instruction set. */
struct Kernels
{
    const char* name = nullptr;   // the instruction set, as Highway names it ("AVX2", "NEON", ...)
    int lanes = 0;                // doubles per step of the drive curve and gain law

    /** dst[i] = tanhf (gain * src[i]). dst may equal src. */
    void (*scaledTanh) (float* dst, const float* src, float gain, int numSamples) noexcept = nullptr;

    /** scaledTanh over numChannels channels (dst[ch] may equal src[ch]); two channels are
        taken side by side, which costs a short block less than a call for each. */
    void (*scaledTanhChannels) (float* const* dst, const float* const* src, int numChannels, float gain,
                                int numSamples) noexcept = nullptr;

    /** Over numChannels channels, with one gain per sample for them all:
        dst[ch][i] = tanhf (gains[i] * src[ch][i]). dst[ch] may equal src[ch]. */
    void (*scaledTanhPerSample) (float* const* dst, const float* const* src, int numChannels, const float* gains,
                                 int numSamples) noexcept = nullptr;

    /** Two channels' samples side by side (left, right, left, ...), each frame with its
        own gain, in place: pairs[2i + c] = tanhf (frameGains[i] * pairs[2i + c]). */
    void (*scaledTanhPerFrame) (float* pairs, const float* frameGains, int frames) noexcept = nullptr;

    /** The compressor's gain law over an envelope block, written in place:
        env[i] = env[i] < threshold ? 1 : powf (env[i] * thresholdInverse, exponent). */
    void (*gainFromEnvelope) (float* env, float threshold, float thresholdInverse, float exponent,
                              int numSamples) noexcept = nullptr;

    /** The gain law applied, over numChannels channels: wet[ch][i] *= gain, gain being what
        gainFromEnvelope makes of env[ch][i] (rounded to float), so the bits are those of
        the two steps one after the other; env is left as it is. */
    void (*applyGainFromEnvelope) (float* const* wet, const float* const* env, int numChannels, float threshold,
                                   float thresholdInverse, float exponent, int numSamples) noexcept = nullptr;

    /** The gain law with its settings per value, for a compressor whose threshold or ratio
        is moving: env[i] = env[i] < thresholds[i] ? 1
                            : powf (env[i] * thresholdInverses[i], exponents[i]).
        The exponents are not zero. Where the settings equal those of gainFromEnvelope,
        the results are its bits. */
    void (*movingGainFromEnvelope) (float* env, const float* thresholds, const float* thresholdInverses,
                                    const float* exponents, int numSamples) noexcept = nullptr;

    /** movingGainFromEnvelope applied, over numChannels channels with the settings per
        sample for them all: wet[ch][i] *= that gain of env[ch][i] (rounded to float), the
        bits of the two steps one after the other; env is left as it is. */
    void (*applyMovingGainFromEnvelope) (float* const* wet, const float* const* env, int numChannels,
                                         const float* thresholds, const float* thresholdInverses,
                                         const float* exponents, int numSamples) noexcept = nullptr;

    /** max (peak, |src[0]|, ..., |src[n-1]|); NaNs are passed over. */
    float (*peakMagnitude) (const float* src, int numSamples, float peak) noexcept = nullptr;

    /** The parallel mix in place, over numChannels channels: io[ch][i] = gain *
        (io[ch][i] * dryShare + wet[ch][i] * wetShare), io holding the dry signal before and
        the result after. Folds the magnitudes of the dry samples into peaks.input and of
        the results into peaks.output, as peakMagnitude does. */
    Peaks (*mixWithPeaks) (float* const* io, const float* const* wet, int numChannels, float dryShare,
                           float wetShare, float gain, int numSamples, Peaks peaks) noexcept = nullptr;

    /** The same mix with the wet share and the gain given per sample (the same for every
        channel), the dry share being 1 - wetShares[i]:
        io[ch][i] = gains[i] * (io[ch][i] * (1 - wetShares[i]) + wet[ch][i] * wetShares[i]).
        With every share and gain equal it gives the bits of the mix above. */
    Peaks (*movingMixWithPeaks) (float* const* io, const float* const* wet, int numChannels, const float* wetShares,
                                 const float* gains, int numSamples, Peaks peaks) noexcept = nullptr;

    /** A ramp's values, runs * rampRun of them: within each run, out[j] is the running value
        plus (or times) stepsBy[j], worked out in double and rounded once to float, and the
        running value moves on by stepsBy[rampRun - 1] from one run to the next. Returns the
        running value after the last run. */
    double (*writeRampRuns) (float* out, double value, const double* stepsBy, int runs, bool multiply) noexcept = nullptr;

    /** One 2x half-band up-sampling step, polyphase (see HalfBandOversampler): in holds
        n new samples at in[0..n-1] after the span samples before them (in[-span..-1]),
        span = 2 * numPairs - 1 being the filter's centre index. For each i,
            out[2i]     = sum over j of pairTaps[j] * (in[i - j] + in[i - span + j])
            out[2i + 1] = centreTap * in[i - numPairs + 1].
        The sum runs in two partial sums, even j and odd j, added at the end, in float
        without fused multiply-adds: the same bits in every set. */
    void (*halfBandUp) (float* out, const float* in, int n, const float* pairTaps, int numPairs,
                        float centreTap) noexcept = nullptr;

    /** One 2x half-band down-sampling step, keeping only the samples it outputs: even and
        odd are the input's even and odd samples (in[2i] and in[2i + 1]), with span and
        numPairs samples before them. For each i,
            out[i] = (even part + odd part of the folded sum over even[i - j] + even[i - span + j])
                     + centreTap * odd[i - numPairs],
        summed as halfBandUp does. */
    void (*halfBandDown) (float* out, const float* even, const float* odd, int n, const float* pairTaps,
                          int numPairs, float centreTap) noexcept = nullptr;

    /** even[i] = in[2i], odd[i] = in[2i + 1] for i < n. */
    void (*deinterleave) (float* even, float* odd, const float* in, int n) noexcept = nullptr;

    /** The gain law with a soft knee kneeWidthDb wide (more than 0) about the threshold,
        over an envelope block in place: the quadratic knee of gainlaw::outputLevelDb,
        2^(exponent (v + h)^2 / (4h)) with v = log2 (env[i] * thresholdInverse) (the
        product rounded to float) and h half the width in log2 units, 1 below the knee
        and, above it, the bits gainFromEnvelope gives. */
    void (*kneeGainFromEnvelope) (float* env, float threshold, float thresholdInverse, float exponent,
                                  float kneeWidthDb, int numSamples) noexcept = nullptr;

    /** kneeGainFromEnvelope with the threshold and exponent per value (the width fixed),
        as movingGainFromEnvelope is to gainFromEnvelope; where the settings equal those
        of kneeGainFromEnvelope, the results are its bits. */
    void (*movingKneeGainFromEnvelope) (float* env, const float* thresholds, const float* thresholdInverses,
                                        const float* exponents, float kneeWidthDb, int numSamples) noexcept = nullptr;

    /** The knee applied, over numChannels channels, as applyGainFromEnvelope applies the
        hard knee: wet[ch][i] *= what kneeGainFromEnvelope makes of env[ch][i], the bits of
        the two steps one after the other; env is left as it is. */
    void (*applyKneeGainFromEnvelope) (float* const* wet, const float* const* env, int numChannels, float threshold,
                                       float thresholdInverse, float exponent, float kneeWidthDb,
                                       int numSamples) noexcept = nullptr;

    /** The same with the threshold and exponent per sample, as movingKneeGainFromEnvelope. */
    void (*applyMovingKneeGainFromEnvelope) (float* const* wet, const float* const* env, int numChannels,
                                             const float* thresholds, const float* thresholdInverses,
                                             const float* exponents, float kneeWidthDb, int numSamples) noexcept = nullptr;
};

/** The kernel sets built in that this processor runs, best first; listed on first use. */
struct KernelList
{
    const Kernels* first;
    std::size_t count;

    const Kernels* begin() const noexcept { return first; }
    const Kernels* end() const noexcept { return first + count; }
    std::size_t size() const noexcept { return count; }
    const Kernels& operator[] (std::size_t i) const noexcept { return first[i]; }
};

KernelList availableKernels() noexcept;

/** The best of them, chosen once. */
const Kernels& bestKernels() noexcept;

// The best set's functions, for callers that need no other.
void scaledTanh (float* dst, const float* src, float gain, int numSamples) noexcept;
void scaledTanh (float* dst, const float* src, const float* gains, int numSamples) noexcept;
void gainFromEnvelope (float* env, float threshold, float thresholdInverse, float exponent, int numSamples) noexcept;
void gainFromEnvelope (float* env, const float* thresholds, const float* thresholdInverses,
                       const float* exponents, int numSamples) noexcept;
float peakMagnitude (const float* src, int numSamples, float peak) noexcept;
Peaks mixWithPeaks (float* io, const float* wet, float dryShare, float wetShare, float gain,
                    int numSamples, Peaks peaks) noexcept;
Peaks mixWithPeaks (float* io, const float* wet, const float* wetShares, const float* gains,
                    int numSamples, Peaks peaks) noexcept;
}
