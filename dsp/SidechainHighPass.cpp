#include "SidechainHighPass.h"

#include <cmath>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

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
#if defined (__SSE2__)
    if (numChannels == 2)
    {
        // Lane 0 is the left channel, lane 1 the right one.
        const auto vb0 = _mm_set1_ps (b0), vb1 = _mm_set1_ps (b1), vb2 = _mm_set1_ps (b2);
        const auto va1 = _mm_set1_ps (a1), va2 = _mm_set1_ps (a2);
        auto v1 = _mm_setr_ps (s1[0], s1[1], 0.0f, 0.0f);
        auto v2 = _mm_setr_ps (s2[0], s2[1], 0.0f, 0.0f);
        const float* inL = in[0];
        const float* inR = in[1];
        float* outL = out[0];
        float* outR = out[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = _mm_unpacklo_ps (_mm_load_ss (inL + i), _mm_load_ss (inR + i));
            const auto y = _mm_add_ps (_mm_mul_ps (vb0, x), v1);
            v1 = _mm_sub_ps (_mm_add_ps (_mm_mul_ps (vb1, x), v2), _mm_mul_ps (va1, y));
            v2 = _mm_sub_ps (_mm_mul_ps (vb2, x), _mm_mul_ps (va2, y));
            _mm_store_ss (outL + i, y);
            _mm_store_ss (outR + i, _mm_shuffle_ps (y, y, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, v1);
        s1[0] = lanes[0];
        s1[1] = lanes[1];
        _mm_store_ps (lanes, v2);
        s2[0] = lanes[0];
        s2[1] = lanes[1];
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
