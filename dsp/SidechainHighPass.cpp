/*
 * Filters blocks by copying coefficients and state into a local Recursion, stepping it through the
 * samples and storing only the state back with keep. That state carries over between process
 * calls, so consecutive blocks join without a break.
 */
#include "SidechainHighPass.h"

#include <cmath>


namespace vexalt
{
void SidechainHighPass::setCoefficients (const float* c) noexcept
{
    b0 = c[0];
    b1 = c[1];
    b2 = c[2];
    a1 = c[3];
    a2 = c[4];
}

void SidechainHighPass::reset() noexcept
{
    s1.fill (0.0f);
    s2.fill (0.0f);
}

void SidechainHighPass::process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept
{
#if defined (__GNUC__) || defined (__clang__)
    if (numChannels == 2)
    {
        auto both = stereo();
        const float* inL = in[0];
        const float* inR = in[1];
        float* outL = out[0];
        float* outR = out[1];

        for (int i = 0; i < numSamples; ++i)
        {
            // Both inputs are read before either output is written, so each channel may be
            // filtered in place; lanes 2 and 3 are padding.
            const auto y = both.step (Lanes { inL[i], inR[i], 0.0f, 0.0f });
            outL[i] = y[0];
            outR[i] = y[1];
        }

        keep (both);
        return;
    }
#endif

    // Channels beyond the second have no state, and their output is left unwritten.
    for (int ch = 0; ch < numChannels && ch < maxChannels; ++ch)
    {
        auto one = channel (ch);
        const float* x = in[ch];
        float* y = out[ch];

        for (int i = 0; i < numSamples; ++i)
            y[i] = one.step (x[i]);

        keep (ch, one);
    }
}

bool SidechainHighPass::resetNonFiniteState() noexcept
{
    bool cleared = false;

    for (size_t ch = 0; ch < (size_t) maxChannels; ++ch)
    {
        // A NaN here would recirculate through a1 and a2 into every later output, so one bad value
        // clears the channel's pair.
        if (! std::isfinite (s1[ch]) || ! std::isfinite (s2[ch]))
        {
            s1[ch] = s2[ch] = 0.0f;
            cleared = true;
        }
    }

    return cleared;
}
}
