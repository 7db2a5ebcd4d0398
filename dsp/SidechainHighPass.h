#pragma once

#include <array>

namespace vexalt
{
/**
    The sidechain's second-order high-pass for up to two channels (transposed direct
    form II). Both channels run through one loop, side by side in the lanes of a
    vector register (SSE2, NEON), which halves the cost of the sequential recursion.

    Coefficients come from a juce::dsp::IIR::Coefficients object: b0, b1, b2, a1, a2,
    already divided by a0. Plain class: no allocation.
*/
class SidechainHighPass
{
public:
    static constexpr int maxChannels = 2;

    /** Takes the five normalised coefficients b0, b1, b2, a1, a2. State is kept. */
    void setCoefficients (const float* coefficients) noexcept;

    /** Clears both channels' state. */
    void reset() noexcept;

    /** Filters numChannels (1 or 2) channels of numSamples from in to out. */
    void process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

    /** Clears the state of a channel whose state is no longer a finite number.
        Returns true when something was cleared. */
    bool resetNonFiniteState() noexcept;

private:
    friend class SidechainCompressor;   // runs the recursion interleaved with its envelopes

    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    std::array<float, maxChannels> s1 {}, s2 {};
};
}
