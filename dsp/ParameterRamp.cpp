#include "ParameterRamp.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vexalt
{
namespace
{
    /** Writes `count` steps on from value (added or multiplied, `by[j]` being j + 1 steps),
        moving value along. Sixteen values are taken at a time from one running value, so
        the running value's own chain of dependent operations is one per sixteen values
        rather than one per value, and the sixteen vectorise. */
    template <bool multiply>
    void writeSteps (const vecmath::Kernels& kernels, double& value, const double* by, float* out, int count) noexcept
    {
        const auto apply = [] (double v, double s) { return multiply ? v * s : v + s; };
        constexpr int run = ParameterRamp::stepsAtOnce;

        // The whole runs in vector lanes.
        const auto runs = count / run;
        value = kernels.writeRampRuns (out, value, by, runs, multiply);

        for (int i = runs * run; i < count; ++i)
            out[i] = static_cast<float> (value = apply (value, by[0]));
    }
}

void ParameterRamp::setLength (double sampleRate, double seconds) noexcept
{
    length = std::max (1, static_cast<int> (std::lround (sampleRate * seconds)));
}

void ParameterRamp::snapTo (float newValue) noexcept
{
    target = newValue;
    value = newValue;
    remaining = 0;
}

void ParameterRamp::startRampTo (float newTarget) noexcept
{
    const double from = remaining > 0 ? value : static_cast<double> (target);
    target = newTarget;
    value = from;
    remaining = length;
    multiplies = law == Law::multiplicative && from > 0.0 && newTarget > 0.0f;
    const auto step = multiplies ? std::pow (static_cast<double> (newTarget) / from, 1.0 / length)
                                 : (static_cast<double> (newTarget) - from) / length;
    stepsBy[0] = step;
    for (int j = 1; j < stepsAtOnce; ++j)
        stepsBy[j] = multiplies ? stepsBy[j - 1] * step : step * (j + 1);
}

void ParameterRamp::fill (float* out, int numSamples) noexcept
{
    const int ramped = std::min (std::max (numSamples, 0), remaining);

    // The last step of a ramp is written as the target itself (below), so the running
    // value's rounding never shows once the ramp is over.
    const int stepsBeforeLast = ramped == remaining ? ramped - 1 : ramped;

    if (multiplies)
        writeSteps<true> (*kernels, value, stepsBy, out, stepsBeforeLast);
    else
        writeSteps<false> (*kernels, value, stepsBy, out, stepsBeforeLast);

    remaining -= ramped;

    if (remaining == 0)
        value = target;

    std::fill (out + std::max (stepsBeforeLast, 0), out + std::max (numSamples, 0), target);
}
}
