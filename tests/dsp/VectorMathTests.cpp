#include <gtest/gtest.h>

#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
int ulpDistance (float a, float b)
{
    if (a == b)
        return 0;

    auto toOrdered = [] (float f)
    {
        int32_t i;
        std::memcpy (&i, &f, sizeof i);
        return i < 0 ? std::numeric_limits<int32_t>::min() - i : i;
    };

    return std::abs (toOrdered (a) - toOrdered (b));
}

TEST (VectorMath, TanhAndPowStayWithinTwoUlpOfTheCLibraryAtEveryWidth)
{
    if (! vexalt::vecmath::isVectorised())
        GTEST_SKIP() << "scalar build: the C library itself is used";

    std::vector<float> input;
    for (float x = -12.0f; x <= 12.0f; x += 0.000731f)
        input.push_back (x);
    for (float x : { 0.0f, -0.0f, 1.0e-30f, 1.0e-8f, 9.0f, 10.0f, 50.0f, -88.0f })
        input.push_back (x);

    std::vector<float> env;
    for (float e = 0.0f; e < 1.0f; e += 0.0001237f)
        env.push_back (e);

    // Widths the CPU lacks fall back to the widest it has, so every case runs.
    for (const int lanes : { 4, 8, 16 })
    {
        SCOPED_TRACE (lanes);
        vexalt::vecmath::limitLanes (lanes);

        for (const float gain : { 1.0f, 1.5f, 6.0f })
        {
            std::vector<float> out (input.size());
            vexalt::vecmath::scaledTanh (out.data(), input.data(), gain, (int) input.size());

            int worst = 0;
            for (size_t i = 0; i < input.size(); ++i)
                worst = std::max (worst, ulpDistance (out[i], std::tanh (gain * input[i])));

            EXPECT_LE (worst, 2) << "gain " << gain;
        }

        const float threshold = 0.1f, inverse = 1.0f / threshold;
        for (const float exponent : { 1.0f / 1.5f - 1.0f, 1.0f / 4.0f - 1.0f, 1.0f / 10.0f - 1.0f })
        {
            auto gain = env;
            vexalt::vecmath::gainFromEnvelope (gain.data(), threshold, inverse, exponent, (int) gain.size());

            int worst = 0;
            for (size_t i = 0; i < env.size(); ++i)
            {
                const auto expected = env[i] < threshold ? 1.0f : std::pow (env[i] * inverse, exponent);
                worst = std::max (worst, ulpDistance (gain[i], expected));
            }

            EXPECT_LE (worst, 2) << "exponent " << exponent;
        }
    }

    vexalt::vecmath::limitLanes (0);
}
}
