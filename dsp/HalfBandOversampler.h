#pragma once

#include "VectorMath.h"

#include <vector>

namespace vexalt
{
/**
    Oversampling by 2, 4, 8 or 16 through a cascade of linear-phase half-band FIR stages,
    polyphase: going up, each stage works out only the new samples that are not the
    input itself scaled (the filter's odd phase is its centre tap alone); going down, only
    the samples it keeps. A half-band filter's every other tap is zero and its taps are
    symmetric, so each output is a sum over pairs, (x[n - k] + x[n - N + 1 + k]) h[k],
    with k over the non-zero taps of one half: a quarter of the filter's length.

    The taps are given (the framework's equiripple design, worked out once by the caller);
    this class only runs them. Up to two channels, blocks of up to the prepared size,
    nothing allocated outside prepare().

    Delay: a stage's filter of N = 2c + 1 taps delays by c samples at its own higher rate
    going up and again going down. An extra delay at the host's rate (inputDelay, the
    input held back before the first stage) and at the highest rate (topPadding, between
    up and down) makes the whole a chosen whole number of samples at the host's rate.
*/
class HalfBandOversampler
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int maxStages = 4;

    /** Taps of one half-band filter: odd length 2c + 1 with c odd, h[c] the centre,
        h[c + k] = 0 for even k other than 0, h[k] = h[2c - k]. A design with c even is
        taken one zero tap longer at each end (one sample more delay). */
    using Taps = std::vector<float>;

    /** The stages, first (host rate to 2x) to last; up and down use the same filter. */
    void prepare (const std::vector<Taps>& stageTaps, int maximumBlockSize, int inputDelay, int topPadding);

    /** The delay through up and down at the host's rate, inputDelay and topPadding
        included: exact (a multiple of 1 / factor). */
    double delay() const noexcept { return totalDelay; }

    /** The same for stages alone, without extra delay. */
    static double delayOf (const std::vector<Taps>& stageTaps);

    int factor() const noexcept { return 1 << (int) stages.size(); }

    /** Silence before now. */
    void reset() noexcept;

    void setKernels (const vecmath::Kernels& k) noexcept { kernels = &k; }

    /** Up-samples n samples of each channel; the result, n * factor() samples per
        channel, is at topRate (ch) until the next call, to be changed in place. */
    void up (const float* const* in, int numChannels, int n) noexcept;
    float* topRate (int channel) noexcept { return top[(size_t) channel].data() + topPaddingSamples; }

    /** Down-samples what topRate holds (after up() with the same n) into out. */
    void down (float* const* out, int numChannels, int n) noexcept;

    /** up(), tanh (gain * x) at the top rate (both channels at once where two), down(). */
    void processDrive (const float* const* in, float* const* out, int numChannels, int n, float gain) noexcept;

private:
    struct Stage
    {
        std::vector<float> pairTaps;   // the non-zero taps of one half, the up-sampler's times two
        std::vector<float> downTaps;
        int numPairs = 0;              // span = 2 numPairs - 1 = c
        float centreUp = 0.0f, centreDown = 0.0f;

        // Per channel: the stage's input at its lower rate with span samples before it
        // (going up), and the even and odd samples of its higher-rate input (going down).
        std::vector<float> upInput[maxChannels], downEven[maxChannels], downOdd[maxChannels];
        int upHistory = 0;
    };

    const vecmath::Kernels* kernels = &vecmath::bestKernels();
    std::vector<Stage> stages;
    std::vector<float> top[maxChannels];      // topPadding samples before the top-rate block
    std::vector<float> downScratch[maxChannels];
    int maxBlock = 0, extraInputDelay = 0, topPaddingSamples = 0;
    double totalDelay = 0.0;
};
} // namespace vexalt
