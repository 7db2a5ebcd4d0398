#pragma once

// The compressor's static curve in decibels: what level comes out for a detector level
// going in. One definition for the compressor's tests, the editor's transfer curve and
// the tools, so the curve drawn is the curve heard.

namespace vexalt::gainlaw
{
/** The output level for a detector level x (dB), threshold t (dB), ratio r and knee width
    w (dB). With w = 0, the hard knee: x up to t, t + (x - t) / r above. With w > 0, the
    quadratic soft knee: x below t - w/2, t + (x - t) / r above t + w/2, and in between
    x + (1/r - 1) (x - t + w/2)^2 / (2w), which meets both lines with their slopes. */
constexpr double outputLevelDb (double x, double t, double r, double w) noexcept
{
    const double over = x - t;

    if (w > 0.0 && 2.0 * over > -w && 2.0 * over < w)
    {
        const double intoKnee = over + 0.5 * w;
        return x + (1.0 / r - 1.0) * intoKnee * intoKnee / (2.0 * w);
    }

    return over > 0.0 ? t + over / r : x;
}

/** The gain in dB the curve applies at detector level x: 0 or less. */
constexpr double gainDb (double x, double t, double r, double w) noexcept
{
    return outputLevelDb (x, t, r, w) - x;
}
} // namespace vexalt::gainlaw
