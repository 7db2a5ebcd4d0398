#include <gtest/gtest.h>

#include "ParameterRamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using Law = vexalt::ParameterRamp::Law;

uint32_t bitsOf (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

/** The value after `step` of `steps` steps from `from` to `to`, as the law has it. */
double expectedValue (Law law, double from, double to, int step, int steps)
{
    const auto fraction = (double) step / steps;
    return law == Law::multiplicative && from > 0.0 && to > 0.0 ? from * std::pow (to / from, fraction)
                                                                 : from + (to - from) * fraction;
}

std::vector<float> take (vexalt::ParameterRamp& ramp, int numSamples, int piece)
{
    std::vector<float> values ((size_t) numSamples);

    for (int start = 0; start < numSamples; start += piece)
        ramp.fill (values.data() + start, std::min (piece, numSamples - start));

    return values;
}

struct RampCase
{
    Law law;
    float from, to;
};

const RampCase rampCases[] = {
    { Law::linear,          0.0f,   1.0f },    // mix up
    { Law::linear,          0.35f,  0.02f },   // mix down between two programs
    { Law::linear,          1.0f,   6.0f },    // drive gain from none to full
    { Law::multiplicative,  0.25118864f, 3.9810717f },   // output -12 dB to +12 dB
    { Law::multiplicative,  3.9810717f,  0.25118864f },
    { Law::multiplicative,  0.0f,   2.0f },    // not both positive: moves linearly
    { Law::multiplicative, -1.0f,   1.0f },
};

// Each value follows the law's formula, the ramp lands on the target's own bits and stays
// there, and no step is larger than the law allows, whatever pieces the samples are
// asked for in.
TEST (ParameterRamp, FollowsItsLawAndEndsOnTheTargetExactly)
{
    for (const auto& c : rampCases)
    for (const int piece : { 1, 7, 32, 960, 4000 })
    {
        SCOPED_TRACE (testing::Message() << (c.law == Law::linear ? "linear " : "multiplicative ")
                                         << c.from << " -> " << c.to << ", pieces of " << piece);
        vexalt::ParameterRamp ramp (c.law);
        ramp.setLength (48000.0, 0.02);
        ASSERT_EQ (ramp.getLength(), 960);
        ramp.snapTo (c.from);
        EXPECT_FALSE (ramp.isRamping());

        ramp.setTarget (c.to);
        EXPECT_TRUE (ramp.isRamping());

        const auto values = take (ramp, 1200, piece);
        const bool geometric = c.law == Law::multiplicative && c.from > 0.0f && c.to > 0.0f;
        double largestStep = 0.0;

        for (int i = 0; i < 960; ++i)
        {
            const auto expected = expectedValue (c.law, c.from, c.to, i + 1, 960);
            ASSERT_NEAR (values[(size_t) i], expected, 1.0e-6 * std::max (1.0, std::abs (expected))) << i;

            const double previous = i == 0 ? c.from : values[(size_t) i - 1];
            largestStep = std::max (largestStep, geometric ? std::abs (std::log (values[(size_t) i] / previous))
                                                           : std::abs (values[(size_t) i] - previous));
        }

        const double allowed = geometric ? std::abs (std::log ((double) c.to / c.from)) / 960
                                         : std::abs ((double) c.to - c.from) / 960;
        EXPECT_LE (largestStep, allowed * 1.01 + 1.0e-7);

        for (int i = 959; i < 1200; ++i)
            ASSERT_EQ (bitsOf (values[(size_t) i]), bitsOf (c.to)) << i;

        EXPECT_FALSE (ramp.isRamping());
        EXPECT_EQ (bitsOf (ramp.getCurrentValue()), bitsOf (c.to));
    }
}

// A new target restarts from where the ramp stands, over the full time again; the same
// target again changes nothing; a snap ends the ramp where it is asked to.
TEST (ParameterRamp, RetargetsFromWhereItStands)
{
    vexalt::ParameterRamp ramp (Law::linear);
    ramp.setLength (48000.0, 0.02);
    ramp.snapTo (0.0f);
    ramp.setTarget (1.0f);
    take (ramp, 480, 100);
    const auto halfway = ramp.getCurrentValue();
    EXPECT_NEAR (halfway, 0.5f, 1.0e-6f);

    ramp.setTarget (1.0f);
    EXPECT_EQ (ramp.getRemainingSteps(), 480);

    ramp.setTarget (0.0f);
    EXPECT_EQ (ramp.getRemainingSteps(), 960);
    const auto back = take (ramp, 960, 64);
    EXPECT_NEAR (back[0], halfway - halfway / 960.0f, 1.0e-7f);
    EXPECT_EQ (back[959], 0.0f);

    ramp.setTarget (0.75f);
    take (ramp, 10, 10);
    ramp.snapTo (0.25f);
    EXPECT_FALSE (ramp.isRamping());
    EXPECT_EQ (take (ramp, 3, 3), std::vector<float> (3, 0.25f));
}

// The ramp time in samples follows the sample rate; any rate gets at least one step.
TEST (ParameterRamp, LengthFollowsTheSampleRate)
{
    struct Case { double sampleRate, seconds; int steps; };
    const Case cases[] = { { 44100.0, 0.02, 882 }, { 48000.0, 0.02, 960 }, { 96000.0, 0.02, 1920 },
                           { 192000.0, 0.02, 3840 }, { 8000.0, 0.00001, 1 }, { 48000.0, 0.0, 1 } };

    for (const auto& c : cases)
    {
        vexalt::ParameterRamp ramp (Law::multiplicative);
        ramp.setLength (c.sampleRate, c.seconds);
        EXPECT_EQ (ramp.getLength(), c.steps) << c.sampleRate;

        ramp.snapTo (1.0f);
        ramp.setTarget (2.0f);
        take (ramp, c.steps - 1, c.steps);
        EXPECT_TRUE (ramp.isRamping());   // one step to go
        take (ramp, 1, 1);
        EXPECT_FALSE (ramp.isRamping());
    }
}
}

namespace
{
int countedRampCalls = 0;
double (*realWriteRampRuns) (float*, double, const double*, int, bool) noexcept = nullptr;

double countingWriteRampRuns (float* out, double value, const double* stepsBy, int runs, bool multiply) noexcept
{
    ++countedRampCalls;
    return realWriteRampRuns (out, value, stepsBy, runs, multiply);
}
} // namespace

// A ramp computes with the kernel set it is given, not the best one the processor runs:
// tests and benchmarks that choose a vector width get that width's ramps.
TEST (ParameterRamp, FillsWithTheKernelSetItIsGiven)
{
    auto counting = vexalt::vecmath::bestKernels();
    realWriteRampRuns = counting.writeRampRuns;
    counting.writeRampRuns = countingWriteRampRuns;

    for (const auto law : { Law::linear, Law::multiplicative })
    {
        vexalt::ParameterRamp given (law), best (law);
        given.setKernels (counting);

        for (auto* ramp : { &given, &best })
        {
            ramp->setLength (48000.0, 0.02);
            ramp->snapTo (1.0f);
            ramp->setTarget (4.0f);
        }

        countedRampCalls = 0;
        const auto withGiven = take (given, 960, 64);
        EXPECT_GT (countedRampCalls, 0);

        countedRampCalls = 0;
        const auto withBest = take (best, 960, 64);
        EXPECT_EQ (countedRampCalls, 0);
        EXPECT_EQ (withGiven, withBest);   // the same maths through either entry
    }
}
