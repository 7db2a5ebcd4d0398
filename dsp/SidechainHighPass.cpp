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
        // Four lanes (SSE2, NEON): lane 0 is the left channel, lane 1 the right one.
        typedef float Lanes __attribute__ ((vector_size (16)));
        const Lanes vb0 = { b0, b0, b0, b0 }, vb1 = { b1, b1, b1, b1 }, vb2 = { b2, b2, b2, b2 };
        const Lanes va1 = { a1, a1, a1, a1 }, va2 = { a2, a2, a2, a2 };
        Lanes v1 = { s1[0], s1[1], 0.0f, 0.0f };
        Lanes v2 = { s2[0], s2[1], 0.0f, 0.0f };
        const float* inL = in[0];
        const float* inR = in[1];
        float* outL = out[0];
        float* outR = out[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const Lanes x = { inL[i], inR[i], 0.0f, 0.0f };
            const auto y = vb0 * x + v1;
            v1 = (vb1 * x + v2) - va1 * y;
            v2 = vb2 * x - va2 * y;
            outL[i] = y[0];
            outR[i] = y[1];
        }

        s1[0] = v1[0];
        s1[1] = v1[1];
        s2[0] = v2[0];
        s2[1] = v2[1];
        return;
    }
#endif

    for (int ch = 0; ch < numChannels && ch < maxChannels; ++ch)
    {
        auto z1 = s1[(size_t) ch], z2 = s2[(size_t) ch];
        const float* x = in[ch];
        float* y = out[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto output = b0 * x[i] + z1;
            z1 = (b1 * x[i] + z2) - a1 * output;
            z2 = b2 * x[i] - a2 * output;
            y[i] = output;
        }

        s1[(size_t) ch] = z1;
        s2[(size_t) ch] = z2;
    }
}

bool SidechainHighPass::resetNonFiniteState() noexcept
{
    bool cleared = false;

    for (size_t ch = 0; ch < (size_t) maxChannels; ++ch)
    {
        if (! std::isfinite (s1[ch]) || ! std::isfinite (s2[ch]))
        {
            s1[ch] = s2[ch] = 0.0f;
            cleared = true;
        }
    }

    return cleared;
}
}
