#include "ParameterRamp.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vexalt
{
namespace
{
    /** Writes `count` steps on from value (added or multiplied), moving value along. Four
        steps are taken at a time from one running value, so each waits only on the value
        four steps back rather than on the one before. */
    template <bool multiply>
    void writeSteps (double& value, double step, float* out, int count) noexcept
    {
        const auto apply = [] (double v, double s) { return multiply ? v * s : v + s; };
        double by[4] = { step, 0.0, 0.0, 0.0 };
        for (int j = 1; j < 4; ++j)
            by[j] = apply (by[j - 1], step);

        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            for (int j = 0; j < 4; ++j)
                out[i + j] = static_cast<float> (apply (value, by[j]));

            value = apply (value, by[3]);
        }

        for (; i < count; ++i)
            out[i] = static_cast<float> (value = apply (value, step));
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

void ParameterRamp::setTarget (float newTarget) noexcept
{
    if (std::equal_to<float>() (newTarget, target))
        return;

    const double from = remaining > 0 ? value : static_cast<double> (target);
    target = newTarget;
    value = from;
    remaining = length;
    multiplies = law == Law::multiplicative && from > 0.0 && newTarget > 0.0f;
    step = multiplies ? std::pow (static_cast<double> (newTarget) / from, 1.0 / length)
                      : (static_cast<double> (newTarget) - from) / length;
}

void ParameterRamp::fill (float* out, int numSamples) noexcept
{
    const int ramped = std::min (std::max (numSamples, 0), remaining);

    // The last step of a ramp is written as the target itself (below), so the running
    // value's rounding never shows once the ramp is over.
    const int stepsBeforeLast = ramped == remaining ? ramped - 1 : ramped;

    if (multiplies)
        writeSteps<true> (value, step, out, stepsBeforeLast);
    else
        writeSteps<false> (value, step, out, stepsBeforeLast);

    remaining -= ramped;

    if (remaining == 0)
        value = target;

    std::fill (out + std::max (stepsBeforeLast, 0), out + std::max (numSamples, 0), target);
}
}
