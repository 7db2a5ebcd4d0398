#pragma once

#include <array>
#include <cstddef>

namespace vexalt
{
/**
    The sidechain's second-order high-pass for up to two channels (transposed direct
    form II). Both channels run through one loop, side by side in the lanes of a
    vector register (SSE2, NEON), which halves the cost of the sequential recursion.
    The compressor steps the same recursion inside its own loop (Recursion, stereo()).

    Coefficients are b0, b1, b2, a1, a2, already divided by a0 (BusChain::highPassCoefficients
    makes them). Plain class: no allocation.
*/
class SidechainHighPass
{
public:
    static constexpr int maxChannels = 2;

    /** One filter's recursion (transposed direct form II) over T: a float for one channel,
        or a vector whose lanes carry one channel each. The only place the recursion is
        written; callers take one, step it through a stretch of samples, then hand it back
        with keep(). */
    template <typename T>
    struct Recursion
    {
        T b0, b1, b2, a1, a2;   // coefficients, the same in every lane
        T z1, z2;               // state

        inline T step (T x) noexcept
        {
            const auto y = b0 * x + z1;
            z1 = (b1 * x + z2) - a1 * y;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    /** Takes the five normalised coefficients b0, b1, b2, a1, a2. State is kept. */
    void setCoefficients (const float* coefficients) noexcept;

    /** Clears both channels' state. */
    void reset() noexcept;

    /** Filters numChannels (1 or 2) channels of numSamples from in to out. */
    void process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

    /** Clears the state of a channel whose state is no longer a finite number.
        Returns true when something was cleared. */
    bool resetNonFiniteState() noexcept;

    /** One channel's recursion, from this filter's coefficients and state. */
    Recursion<float> channel (int ch) const noexcept
    {
        return { b0, b1, b2, a1, a2, s1[static_cast<std::size_t> (ch)], s2[static_cast<std::size_t> (ch)] };
    }

    /** Takes back the state of a channel's recursion. */
    void keep (int ch, const Recursion<float>& r) noexcept
    {
        s1[static_cast<std::size_t> (ch)] = r.z1;
        s2[static_cast<std::size_t> (ch)] = r.z2;
    }

#if defined (__GNUC__) || defined (__clang__)
    /** Four lanes (SSE2, NEON): lane 0 is the left channel, lane 1 the right one. */
    typedef float Lanes __attribute__ ((vector_size (16)));

    /** Both channels' recursions side by side in the lanes of a vector register, which
        halves the cost of the sequential recursion. */
    Recursion<Lanes> stereo() const noexcept
    {
        return { Lanes { b0, b0, b0, b0 }, Lanes { b1, b1, b1, b1 }, Lanes { b2, b2, b2, b2 },
                 Lanes { a1, a1, a1, a1 }, Lanes { a2, a2, a2, a2 },
                 Lanes { s1[0], s1[1], 0.0f, 0.0f }, Lanes { s2[0], s2[1], 0.0f, 0.0f } };
    }

    /** Takes back the state of both channels' recursions. */
    void keep (const Recursion<Lanes>& r) noexcept
    {
        s1 = { r.z1[0], r.z1[1] };
        s2 = { r.z2[0], r.z2[1] };
    }
#endif

private:
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    std::array<float, maxChannels> s1 {}, s2 {};
};
}
