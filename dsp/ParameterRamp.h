#pragma once

#include "VectorMath.h"

#include <functional>

namespace vexalt
{
/**
    A setting that glides to a new value over a fixed time instead of jumping, and knows
    whether it is moving, so that callers can keep their constant-value path while it
    stands still.

    Linear ramps move the value by equal steps; multiplicative ramps by equal ratios
    (a gain whose decibels move linearly), for positive values only (a ramp between values
    that are not both positive moves linearly). A new target restarts the ramp from where
    it stands, over the full time again. The value runs in double precision, so even a
    long multiplicative ramp ends within rounding of its target, and its last step lands on
    the target exactly: once still, the value is the target's very bits.

    Plain class: no allocation.
*/
class ParameterRamp
{
public:
    enum class Law
    {
        linear,
        multiplicative
    };

    explicit ParameterRamp (Law rampLaw) noexcept : law (rampLaw) {}

    /** How many values fill() computes from one running value. */
    static constexpr int stepsAtOnce = vecmath::rampRun;

    /** Sets the ramp time in samples (at least one step). A running ramp keeps its steps. */
    void setLength (double sampleRate, double seconds) noexcept;
    int getLength() const noexcept { return length; }

    /** Jumps to the value: no ramp, value and target both equal it. */
    void snapTo (float value) noexcept;

    /** Starts a ramp from the present value towards this one, unless it is the target already
        (the common case, checked here so that it costs a block next to nothing). */
    void setTarget (float newTarget) noexcept
    {
        if (! std::equal_to<float>() (newTarget, target))
            startRampTo (newTarget);
    }

    bool isRamping() const noexcept { return remaining > 0; }
    float getTarget() const noexcept { return target; }
    float getCurrentValue() const noexcept { return remaining > 0 ? static_cast<float> (value) : target; }
    int getRemainingSteps() const noexcept { return remaining; }

    /** Writes the next numSamples values and moves on by as many steps; past the ramp's
        end the values are the target. */
    void fill (float* out, int numSamples) noexcept;

    /** The block maths that fill() uses: the best this processor runs unless told otherwise,
        the same set as the rest of the chain. Not while filling. */
    void setKernels (const vecmath::Kernels& k) noexcept { kernels = &k; }

private:
    void startRampTo (float newTarget) noexcept;

    Law law;
    int length = 1;
    int remaining = 0;
    float target = 0.0f;
    double value = 0.0;
    // What 1 to stepsAtOnce steps add (linear) or multiply (multiplicative).
    double stepsBy[stepsAtOnce] {};
    bool multiplies = false;
    const vecmath::Kernels* kernels = &vecmath::bestKernels();
};
}
