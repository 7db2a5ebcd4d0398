#pragma once

#include "HalfBandOversampler.h"

#include <cmath>

namespace vexalt::test
{
// A half-band low-pass by the window method (Blackman window): even taps from the
// centre are zero, the centre is one half. centre must be odd.
inline vexalt::HalfBandOversampler::Taps halfBand (int centre)
{
    vexalt::HalfBandOversampler::Taps h ((size_t) (2 * centre + 1), 0.0f);
    const double pi = 3.14159265358979323846;
    for (int k = -centre; k <= centre; ++k)
    {
        if (k == 0)
            h[(size_t) centre] = 0.5f;
        else if (k % 2 != 0)
        {
            const auto w = 0.42 + 0.5 * std::cos (pi * k / (centre + 1)) + 0.08 * std::cos (2.0 * pi * k / (centre + 1));
            h[(size_t) (centre + k)] = (float) (w * std::sin (pi * k / 2.0) / (pi * k));
        }
    }

    // Unit gain at DC: the taps other than the centre add up to one half.
    double others = 0.0;
    for (int k = 0; k < 2 * centre + 1; ++k)
        others += k == centre ? 0.0 : (double) h[(size_t) k];
    for (int k = 0; k < 2 * centre + 1; ++k)
        if (k != centre)
            h[(size_t) k] = (float) (h[(size_t) k] * 0.5 / others);
    return h;
}
} // namespace vexalt::test
