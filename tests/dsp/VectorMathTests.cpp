#include <gtest/gtest.h>

#include "VectorMath.h"
#include "VectorMathSweep.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <limits>
#include <vector>

namespace
{

int ulpDistance (float a, float b)
{
    if (std::isnan (a) || std::isnan (b))
        return std::isnan (a) && std::isnan (b) ? 0 : std::numeric_limits<int>::max();

    auto toOrdered = [] (float f)
    {
        int32_t i;
        std::memcpy (&i, &f, sizeof i);
        return i < 0 ? std::numeric_limits<int32_t>::min() - i : i;
    };

    const auto d = std::abs ((int64_t) toOrdered (a) - (int64_t) toOrdered (b));
    return (int) std::min<int64_t> (d, std::numeric_limits<int>::max());
}

float fromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

uint32_t toBits (float f)
{
    uint32_t bits;
    std::memcpy (&bits, &f, sizeof bits);
    return bits;
}

// VEXALT_EXHAUSTIVE_VECMATH=1 walks every float of the ranges below instead of a dense
// sample of them (minutes rather than seconds).
uint32_t sweepStep (uint32_t denseStep)
{
    const char* v = std::getenv ("VEXALT_EXHAUSTIVE_VECMATH");
    return v != nullptr && std::strcmp (v, "1") == 0 ? 1u : denseStep;
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Zeros, denormals, the smallest normal, the largest float, infinities and NaN.
const float edgeCases[] = { 0.0f, -0.0f, 1.0e-45f, -1.0e-45f, 1.0e-40f, -3.0e-39f,
                            std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                            1.0e-8f, -1.0e-8f, 0.5f, 0.625f, 9.0f, 9.01f, 9.02f, -9.01f, 10.0f, 50.0f, -88.0f,
                            1.0e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                            inf, -inf, nan, -nan };

using vexalt::vecmath::Kernels;

// Every kernel set this processor runs (each instruction set built), by name.
std::string describe (const Kernels& k)
{
    return std::string (k.name) + ", " + std::to_string (k.lanes) + " lanes";
}

// Returns the worst ulp distance from std::tanh (gain * x) over the inputs, and the input.
std::pair<int, float> worstTanh (const Kernels& k, const std::vector<float>& input, float gain)
{
    std::vector<float> out (input.size());
    k.scaledTanh (out.data(), input.data(), gain, (int) input.size());

    std::pair<int, float> worst { 0, 0.0f };
    for (size_t i = 0; i < input.size(); ++i)
    {
        const auto d = ulpDistance (out[i], std::tanh (gain * input[i]));
        if (d > worst.first)
            worst = { d, input[i] };
    }
    return worst;
}

std::pair<int, float> worstGain (const Kernels& k, const std::vector<float>& env, float threshold, float exponent)
{
    const auto inverse = 1.0f / threshold;
    auto out = env;
    k.gainFromEnvelope (out.data(), threshold, inverse, exponent, (int) out.size());

    std::pair<int, float> worst { 0, 0.0f };
    for (size_t i = 0; i < env.size(); ++i)
    {
        const auto expected = env[i] < threshold ? 1.0f : std::pow (env[i] * inverse, exponent);
        const auto d = ulpDistance (out[i], expected);
        if (d > worst.first)
            worst = { d, env[i] };
    }
    return worst;
}

TEST (VectorMath, TanhAndPowStayWithinTwoUlpOfTheCLibraryAtEveryWidth)
{
    std::vector<float> input;
    for (float x = -12.0f; x <= 12.0f; x += 0.000731f)
        input.push_back (x);
    for (float x : { 0.0f, -0.0f, 1.0e-30f, 1.0e-8f, 9.0f, 10.0f, 50.0f, -88.0f })
        input.push_back (x);

    std::vector<float> env;
    for (float e = 0.0f; e < 1.0f; e += 0.0001237f)
        env.push_back (e);

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const float gain : { 1.0f, 1.5f, 6.0f })
            EXPECT_LE (worstTanh (k, input, gain).first, 2) << "gain " << gain;

        for (const float exponent : { 1.0f / 1.5f - 1.0f, 1.0f / 4.0f - 1.0f, 1.0f / 10.0f - 1.0f })
            EXPECT_LE (worstGain (k, env, 0.1f, exponent).first, 2) << "exponent " << exponent;
    }
}

TEST (VectorMath, TanhIsWithinTwoUlpOverTheWholeFloatRange)
{
    // Every positive float up to infinity in steps of the bit pattern, the same negated,
    // and the edge cases. Beyond 9.02 both sides are 1.
    const auto step = sweepStep (997);
    std::vector<float> input;
    input.reserve (1 << 22);

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));
        int worst = 0;
        float worstInput = 0.0f;

        for (uint64_t bits = 0; bits <= 0x7f800000u;)
        {
            input.clear();
            for (; bits <= 0x7f800000u && input.size() < (1u << 22); bits += step)
            {
                input.push_back (fromBits ((uint32_t) bits));
                input.push_back (-fromBits ((uint32_t) bits));
            }

            const auto w = worstTanh (k, input, 1.0f);
            if (w.first > worst)
                std::tie (worst, worstInput) = w;
        }

        input.assign (std::begin (edgeCases), std::end (edgeCases));
        for (const float gain : { 1.0f, 1.0f / 3.0f, 1.5f, 6.0f })
        {
            const auto w = worstTanh (k, input, gain);
            if (w.first > worst)
                std::tie (worst, worstInput) = w;
        }

        EXPECT_LE (worst, 2) << "worst at " << worstInput;
    }
}

TEST (VectorMath, GainLawIsWithinTwoUlpOverEveryRatioAboveTheThreshold)
{
    // Ratios env / threshold from 1 to 2^16 (an envelope at full scale over a threshold
    // down at -96 dB), every float in steps of the bit pattern, for exponents across the
    // range of ratios 1.5 to 10 (exponent 1 / ratio - 1).
    const auto step = sweepStep (101);
    std::vector<float> env;
    for (uint32_t bits = toBits (1.0f); bits <= toBits (65536.0f); bits += step)
        env.push_back (fromBits (bits));

    const float exponents[] = { 1.0f / 1.5f - 1.0f, 1.0f / 2.0f - 1.0f, 1.0f / 2.7f - 1.0f, 1.0f / 4.0f - 1.0f,
                                1.0f / 6.3f - 1.0f, 1.0f / 10.0f - 1.0f };

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const float exponent : exponents)
        {
            const auto w = worstGain (k, env, 1.0f, exponent);
            EXPECT_LE (w.first, 2) << "exponent " << exponent << ", worst at " << w.second;
        }
    }
}

TEST (VectorMath, GainLawEdgeCasesMatchTheCLibrary)
{
    struct Row { float env, threshold; };

    // Below, at and just above the threshold; huge ratios; zero over a zero threshold
    // (0 * inf, NaN); infinite and NaN envelopes; a tiny threshold whose inverse is infinite.
    const Row rows[] = {
        { 0.0f, 0.1f }, { 0.0999999f, 0.1f }, { 0.1f, 0.1f }, { 0.1000001f, 0.1f }, { 1.0f, 0.1f },
        { 3.0e38f, 1.0e-3f }, { 1.0f, 1.0e-38f }, { 0.0f, 0.0f }, { 1.0f, 0.0f },
        { inf, 0.5f }, { nan, 0.5f }, { 1.0e-40f, 1.0e-41f }, { 0.7f, 0.7f },
    };

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const float exponent : { 1.0f / 1.5f - 1.0f, 1.0f / 10.0f - 1.0f })
        {
            for (const auto& r : rows)
            {
                const float inverse = 1.0f / r.threshold;
                const float expected = r.env < r.threshold ? 1.0f : std::pow (r.env * inverse, exponent);

                // Alone and in the middle of a block, so the vector body and the tail both see it.
                std::vector<float> block (37, 0.5f);
                block[17] = r.env;
                float alone = r.env;
                k.gainFromEnvelope (block.data(), r.threshold, inverse, exponent, (int) block.size());
                k.gainFromEnvelope (&alone, r.threshold, inverse, exponent, 1);

                EXPECT_LE (ulpDistance (block[17], expected), 2) << r.env << " over " << r.threshold << ": " << block[17] << " vs " << expected;
                EXPECT_LE (ulpDistance (alone, expected), 2) << r.env << " over " << r.threshold << ": " << alone << " vs " << expected;
            }
        }
    }
}

// With settings fixed for a block the gain law takes a shorter path where nothing calls for
// powf's special cases; the law with its settings per value always takes the full one. The
// two give the same bits on both sides of every bound of the shorter path: exponents at and
// past its limit, thresholds down to zero and up to where the inverse is infinite or the
// envelope over the threshold overflows, envelopes of every size with infinities and NaNs
// among them, in vectors that mix them with ordinary values.
TEST (VectorMath, FixedGainLawGivesTheBitsOfTheLawWithSettingsPerValue)
{
    auto env = vexalt::vecmath::sweep::envelopeSweep (49157);
    for (size_t i = 0; i < env.size(); i += 61)
        env[i] = (i / 61) % 2 == 0 ? inf : nan;

    // The other channel of a pair: ordinary values (the two channels' vectors are looked at
    // together).
    std::vector<float> ordinary (env.size());
    for (size_t i = 0; i < env.size(); ++i)
        ordinary[i] = 0.5f + 0.001f * (float) (i % 100);

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const float threshold : { 0.316f, 1.0f, 1.0e-30f, 1.0e-38f, 1.0e-45f, 0.0f, 3.0e38f })
        {
            for (const float exponent : { -0.5f, 1.0f / 10.0f - 1.0f, 0.75f, 6.99f, 7.0f, -7.0f, 7.01f, -7.5f, 100.0f })
            {
                const float inverse = 1.0f / threshold;
                const auto n = (int) env.size();
                const std::vector<float> thresholds ((size_t) n, threshold), inverses ((size_t) n, inverse),
                    exponents ((size_t) n, exponent);

                auto fixed = env, perValue = env;
                k.gainFromEnvelope (fixed.data(), threshold, inverse, exponent, n);
                k.movingGainFromEnvelope (perValue.data(), thresholds.data(), inverses.data(), exponents.data(), n);

                // Applied, alone and as either channel of a pair.
                auto ordinaryPerValue = ordinary;
                k.movingGainFromEnvelope (ordinaryPerValue.data(), thresholds.data(), inverses.data(), exponents.data(), n);

                for (const int channel : { -1, 0, 1 })
                {
                    std::vector<float> ones ((size_t) n, 1.0f), others ((size_t) n, 1.0f);
                    float* wet[] = { ones.data(), others.data() };
                    const float* envelopes[] = { env.data(), ordinary.data() };
                    if (channel == 1)
                    {
                        std::swap (wet[0], wet[1]);
                        std::swap (envelopes[0], envelopes[1]);
                    }
                    k.applyGainFromEnvelope (wet, envelopes, channel < 0 ? 1 : 2, threshold, inverse, exponent, n);

                    for (size_t i = 0; i < env.size(); ++i)
                    {
                        ASSERT_EQ (toBits (fixed[i]), toBits (perValue[i]))
                            << "envelope " << env[i] << ", threshold " << threshold << ", exponent " << exponent;
                        ASSERT_EQ (toBits (ones[i]), toBits (1.0f * perValue[i]))
                            << "applied (channel " << channel << "): envelope " << env[i] << ", threshold " << threshold
                            << ", exponent " << exponent;
                        if (channel >= 0)
                            ASSERT_EQ (toBits (others[i]), toBits (1.0f * ordinaryPerValue[i]))
                                << "the other channel: envelope " << ordinary[i] << ", threshold " << threshold
                                << ", exponent " << exponent;
                    }
                }
            }
        }
    }
}

// The soft knee's shorter path likewise: the fixed-settings knee, made and applied to one
// channel or a pair, against the knee with its settings per value, over widths from narrow
// to the widest the path takes and far past it.
TEST (VectorMath, FixedKneeGivesTheBitsOfTheKneeWithSettingsPerValue)
{
    // Envelopes are never negative; the knee makes 1 or NaN of a negative one depending on
    // the values in its vector, so the sweep leaves them out.
    auto env = vexalt::vecmath::sweep::envelopeSweep (49157);
    env.erase (std::remove_if (env.begin(), env.end(), [] (float e) { return std::signbit (e); }), env.end());
    for (size_t i = 0; i < env.size(); i += 61)
        env[i] = (i / 61) % 2 == 0 ? inf : nan;
    const auto n = (int) env.size();
    std::vector<float> ordinary ((size_t) n);
    for (size_t i = 0; i < env.size(); ++i)
        ordinary[i] = 0.2f + 0.004f * (float) (i % 100);

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const float width : { 0.5f, 12.0f, 24.0f, 1200.0f, 6000.0f })
            for (const float threshold : { 0.316f, 1.0e-38f, 0.0f })
                for (const float exponent : { -0.5f, 1.0f / 10.0f - 1.0f, 7.0f, -7.5f })
                {
                    const float inverse = 1.0f / threshold;
                    const std::vector<float> thresholds ((size_t) n, threshold), inverses ((size_t) n, inverse),
                        exponents ((size_t) n, exponent);
                    const auto perValueOf = [&] (std::vector<float> values)
                    {
                        k.movingKneeGainFromEnvelope (values.data(), thresholds.data(), inverses.data(), exponents.data(),
                                                      width, n);
                        return values;
                    };
                    const auto perValue = perValueOf (env), ordinaryPerValue = perValueOf (ordinary);

                    auto fixed = env;
                    k.kneeGainFromEnvelope (fixed.data(), threshold, inverse, exponent, width, n);

                    std::vector<float> alone ((size_t) n, 1.0f), first ((size_t) n, 1.0f), second ((size_t) n, 1.0f);
                    float* aloneWet[] = { alone.data() };
                    const float* aloneEnv[] = { env.data() };
                    k.applyKneeGainFromEnvelope (aloneWet, aloneEnv, 1, threshold, inverse, exponent, width, n);
                    float* pairWet[] = { first.data(), second.data() };
                    const float* pairEnv[] = { ordinary.data(), env.data() };
                    k.applyKneeGainFromEnvelope (pairWet, pairEnv, 2, threshold, inverse, exponent, width, n);

                    for (size_t i = 0; i < env.size(); ++i)
                    {
                        const auto where = [&] { return ::testing::Message() << "envelope " << env[i] << ", width " << width
                                                                             << ", threshold " << threshold << ", exponent " << exponent; };
                        ASSERT_EQ (toBits (fixed[i]), toBits (perValue[i])) << where();
                        ASSERT_EQ (toBits (alone[i]), toBits (1.0f * perValue[i])) << where() << " (applied)";
                        ASSERT_EQ (toBits (second[i]), toBits (1.0f * perValue[i])) << where() << " (applied, second of two)";
                        ASSERT_EQ (toBits (first[i]), toBits (1.0f * ordinaryPerValue[i])) << where() << " (its neighbour)";
                    }
                }
    }
}

// The gain law applied in one pass gives the bits of the two steps, the gains made and
// then multiplied in, whatever the envelope (the edge cases among ordinary values, below
// and above the threshold), the wet sample (NaN and infinities too), the ratio (1:1
// included, exponent 0) and the length (tails of every size).
TEST (VectorMath, AppliedGainLawGivesTheBitsOfGainsMultipliedIn)
{
    std::vector<float> env, wet;
    uint32_t state = 7;
    for (int i = 0; i < 301; ++i)
    {
        state = state * 1664525u + 1013904223u;
        env.push_back ((float) (state >> 8) / 16777216.0f * 1.2f);
        wet.push_back (((float) (state & 0xffff) / 65536.0f - 0.5f) * 3.0f);
    }
    const float specials[] = { 0.0f, -0.0f, 1.0e-40f, inf, -inf, nan, 0.3f, 3.0e38f };
    for (size_t i = 0; i < std::size (specials); ++i)
    {
        env[40 + 3 * i] = specials[i];
        wet[41 + 3 * i] = specials[i];
    }

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const float exponent : { 1.0f / 2.0f - 1.0f, 1.0f / 10.0f - 1.0f, 0.0f })
            for (const int length : { 301, 1, 5, 8, 13, 32, 63 })
            {
                auto gains = env, twoSteps = wet, onePass = wet;
                k.gainFromEnvelope (gains.data(), 0.25f, 4.0f, exponent, length);
                for (int i = 0; i < length; ++i)
                    twoSteps[(size_t) i] *= gains[(size_t) i];

                const auto envBefore = env;
                float* wetChannel[] = { onePass.data() };
                const float* envChannel[] = { env.data() };
                k.applyGainFromEnvelope (wetChannel, envChannel, 1, 0.25f, 4.0f, exponent, length);

                for (size_t i = 0; i < onePass.size(); ++i)
                    ASSERT_EQ (toBits (onePass[i]), toBits (twoSteps[i])) << "exponent " << exponent << ", length " << length << ", value " << i;
                ASSERT_EQ (0, std::memcmp (env.data(), envBefore.data(), sizeof (float) * env.size()));
            }
    }
}

// Two channels side by side with a gain per frame give the bits of the drive curve with
// each frame's gain written out for both of its samples, over frame counts that end inside
// and after the vector body.
TEST (VectorMath, GainPerFrameGivesTheBitsOfTheGainWrittenOutPerSample)
{
    const int maxFrames = 67;
    std::vector<float> pairs (2 * maxFrames), frameGains (maxFrames), perSample (2 * maxFrames);
    uint32_t state = 3;
    const auto next = [&state] { state = state * 1664525u + 1013904223u; return (float) (state >> 8) / 16777216.0f; };
    for (auto& x : pairs)
        x = (next() - 0.5f) * 3.0f;
    for (int i = 0; i < maxFrames; ++i)
        frameGains[(size_t) i] = perSample[2 * (size_t) i] = perSample[2 * (size_t) i + 1] = 1.0f + 4.0f * next();

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const int frames : { maxFrames, 1, 2, 3, 4, 8, 9, 16, 32, 33 })
        {
            auto got = pairs, expected = pairs;
            k.scaledTanhPerFrame (got.data(), frameGains.data(), frames);
            float* out[] = { expected.data() };
            const float* in[] = { expected.data() };
            k.scaledTanhPerSample (out, in, 1, perSample.data(), 2 * frames);
            ASSERT_EQ (0, std::memcmp (got.data(), expected.data(), sizeof (float) * got.size())) << frames << " frames";
        }
    }
}

// A ramp's runs in vector lanes give the bits of the plain loop, each value from its run's
// one running value in double, rounded once: linear and multiplicative steps, up and down,
// over several runs, with the running value handed on exactly.
TEST (VectorMath, RampRunsGiveTheBitsOfThePlainLoop)
{
    constexpr int run = vexalt::vecmath::rampRun;
    constexpr int runs = 5;

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const bool multiply : { false, true })
            for (const double step : { 1.0 / 960.0, -0.37 / 960.0, 1.0000723, 0.99991 })
            {
                if (multiply != (step > 0.5))
                    continue;

                double by[run];
                by[0] = step;
                for (int j = 1; j < run; ++j)
                    by[j] = multiply ? by[j - 1] * step : step * (j + 1);

                const double start = multiply ? 0.7071 : 0.25;
                std::vector<float> expected (run * runs), got (run * runs, -1.0f);
                double value = start;
                for (int r = 0; r < runs; ++r)
                {
                    for (int j = 0; j < run; ++j)
                        expected[(size_t) (r * run + j)] = (float) (multiply ? value * by[j] : value + by[j]);
                    value = multiply ? value * by[run - 1] : value + by[run - 1];
                }

                const double end = k.writeRampRuns (got.data(), start, by, runs, multiply);
                EXPECT_EQ (end, value) << step;
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ (toBits (got[i]), toBits (expected[i])) << "step " << step << ", value " << i;
            }
    }
}

// The kernels that take channels give each of two channels the bits that a call for that
// channel alone gives, the peaks included, over lengths that end inside and after the
// vector body; the channels differ, so a mix-up between them shows.
TEST (VectorMath, TwoChannelsAtOnceGiveTheBitsOfOneAtATime)
{
    const int n = 77;
    std::vector<std::vector<float>> a (2, std::vector<float> ((size_t) n)), b = a;
    std::vector<float> shares ((size_t) n), gains ((size_t) n);
    uint32_t state = 11;
    const auto next = [&state] { state = state * 1664525u + 1013904223u; return (float) (state >> 8) / 16777216.0f; };
    for (int i = 0; i < n; ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            a[(size_t) ch][(size_t) i] = (next() - 0.5f) * (ch == 0 ? 2.0f : 0.7f);
            b[(size_t) ch][(size_t) i] = next() * (ch == 0 ? 1.0f : 0.4f);
        }
        shares[(size_t) i] = next();
        gains[(size_t) i] = 0.5f + next();
    }

    const auto pointers = [] (std::vector<std::vector<float>>& v) { return std::array<float*, 2> { v[0].data(), v[1].data() }; };

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const int length : { n, 1, 7, 16, 33 })
        {
            SCOPED_TRACE (length);
            auto together = a, apart = a;
            auto t = pointers (together), p = pointers (apart);
            const auto env = pointers (b);
            const float* const envIn[] = { env[0], env[1] };
            const float* const tIn[] = { t[0], t[1] };

            // The drive curve.
            k.scaledTanhChannels (t.data(), tIn, 2, 1.7f, length);
            for (int ch = 0; ch < 2; ++ch)
                k.scaledTanh (p[(size_t) ch], p[(size_t) ch], 1.7f, length);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (t[(size_t) ch], p[(size_t) ch], sizeof (float) * (size_t) n)) << "tanh, channel " << ch;

            // The drive curve with a gain per sample.
            k.scaledTanhPerSample (t.data(), tIn, 2, shares.data(), length);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* in[] = { p[(size_t) ch] };
                k.scaledTanhPerSample (&p[(size_t) ch], in, 1, shares.data(), length);
            }
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (t[(size_t) ch], p[(size_t) ch], sizeof (float) * (size_t) n)) << "tanh per sample, channel " << ch;

            // The gain law with its settings per sample applied, against the gains made
            // and then multiplied in, channel by channel.
            {
                std::vector<float> thresholds ((size_t) n), inverses ((size_t) n), exponents ((size_t) n);
                for (size_t i = 0; i < (size_t) n; ++i)
                {
                    thresholds[i] = 0.2f + 0.3f * shares[i];
                    inverses[i] = 1.0f / thresholds[i];
                    exponents[i] = -0.2f - 0.6f * gains[i] / 1.5f;
                }
                k.applyMovingGainFromEnvelope (t.data(), envIn, 2, thresholds.data(), inverses.data(), exponents.data(), length);
                for (size_t ch = 0; ch < 2; ++ch)
                {
                    auto g = b[ch];
                    k.movingGainFromEnvelope (g.data(), thresholds.data(), inverses.data(), exponents.data(), length);
                    for (int i = 0; i < length; ++i)
                        p[ch][i] *= g[(size_t) i];
                }
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (0, std::memcmp (t[(size_t) ch], p[(size_t) ch], sizeof (float) * (size_t) n)) << "moving gain, channel " << ch;
            }

            // The gain law applied.
            k.applyGainFromEnvelope (t.data(), envIn, 2, 0.3f, 1.0f / 0.3f, -0.6f, length);
            for (int ch = 0; ch < 2; ++ch)
                k.applyGainFromEnvelope (&p[(size_t) ch], &envIn[ch], 1, 0.3f, 1.0f / 0.3f, -0.6f, length);
            for (int ch = 0; ch < 2; ++ch)
                ASSERT_EQ (0, std::memcmp (t[(size_t) ch], p[(size_t) ch], sizeof (float) * (size_t) n)) << "gain, channel " << ch;

            // The mix, fixed and moving, with its peaks.
            for (const bool moving : { false, true })
            {
                const auto mix = [&] (float* const* io, const float* const* wet, int channels, vexalt::vecmath::Peaks seed)
                {
                    return moving ? k.movingMixWithPeaks (io, wet, channels, shares.data(), gains.data(), length, seed)
                                  : k.mixWithPeaks (io, wet, channels, 0.4f, 0.6f, 1.3f, length, seed);
                };
                const vexalt::vecmath::Peaks seed { 0.01f, 0.02f };
                const auto both = mix (t.data(), envIn, 2, seed);
                auto each = mix (&p[0], &envIn[0], 1, seed);
                each = mix (&p[1], &envIn[1], 1, each);
                for (int ch = 0; ch < 2; ++ch)
                    ASSERT_EQ (0, std::memcmp (t[(size_t) ch], p[(size_t) ch], sizeof (float) * (size_t) n)) << "mix, channel " << ch;
                EXPECT_EQ (toBits (both.input), toBits (each.input));
                EXPECT_EQ (toBits (both.output), toBits (each.output));
            }
        }
    }
}

TEST (VectorMath, EveryKernelSetGivesTheSameBitsWhateverTheBlockSplit)
{
    std::vector<float> signal;
    uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i)
    {
        state = state * 1664525u + 1013904223u;
        signal.push_back (((float) (state >> 8) / 16777216.0f - 0.5f) * 4.0f);
    }
    signal.insert (signal.end(), std::begin (edgeCases), std::end (edgeCases));
    const int n = (int) signal.size();

    const float threshold = 0.2f, inverse = 1.0f / threshold, exponent = 1.0f / 3.0f - 1.0f;
    std::vector<float> envelope (signal.size());
    std::transform (signal.begin(), signal.end(), envelope.begin(), [] (float x) { return std::abs (x); });

    auto runWhole = [&] (const Kernels& k, std::vector<float>& tanhOut, std::vector<float>& gainOut)
    {
        tanhOut.assign (signal.size(), 0.0f);
        k.scaledTanh (tanhOut.data(), signal.data(), 2.5f, n);
        gainOut = envelope;
        k.gainFromEnvelope (gainOut.data(), threshold, inverse, exponent, n);
    };

    const auto kernelSets = vexalt::vecmath::availableKernels();
    ASSERT_GE (kernelSets.size(), 1u);
    EXPECT_EQ (&kernelSets[0], &vexalt::vecmath::bestKernels());
    std::vector<float> referenceTanh, referenceGain;
    runWhole (kernelSets[kernelSets.size() - 1], referenceTanh, referenceGain);

    for (const auto& k : kernelSets)
    {
        SCOPED_TRACE (describe (k));
        std::vector<float> wholeTanh, wholeGain;
        runWhole (k, wholeTanh, wholeGain);

        // The same samples in blocks of 1 to 37, in place.
        std::vector<float> splitTanh = signal, splitGain = envelope;
        for (int start = 0, size = 1; start < n; start += size, size = size % 37 + 1)
        {
            const int len = std::min (size, n - start);
            k.scaledTanh (splitTanh.data() + start, splitTanh.data() + start, 2.5f, len);
            k.gainFromEnvelope (splitGain.data() + start, threshold, inverse, exponent, len);
        }

        EXPECT_EQ (0, std::memcmp (wholeTanh.data(), referenceTanh.data(), sizeof (float) * (size_t) n));
        EXPECT_EQ (0, std::memcmp (wholeGain.data(), referenceGain.data(), sizeof (float) * (size_t) n));
        EXPECT_EQ (0, std::memcmp (splitTanh.data(), wholeTanh.data(), sizeof (float) * (size_t) n));
        EXPECT_EQ (0, std::memcmp (splitGain.data(), wholeGain.data(), sizeof (float) * (size_t) n));
    }
}

// The gain law with its settings per value, as while threshold and ratio glide: every
// implementation and width stays within 2 ulp of the C library's formula for each value
// (thresholds moving by equal ratios, exponents linearly, envelopes across the thresholds,
// tails of every length), and with settings that stand still it agrees with the fixed law
// (the same bits in the portable code, whose arithmetic per lane does not change).
TEST (VectorMath, MovingGainLawFollowsItsSettingsPerValue)
{
    const int n = 1001;
    std::vector<float> env ((size_t) n), thresholds ((size_t) n), inverses ((size_t) n), exponents ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const auto t = (float) i / (float) n;
        thresholds[(size_t) i] = 0.5f * std::pow (0.03f / 0.5f, t);
        inverses[(size_t) i] = 1.0f / thresholds[(size_t) i];
        exponents[(size_t) i] = -0.333f - 0.567f * t;
        env[(size_t) i] = 0.9f * std::abs (std::sin (0.05f * (float) i)) + 1.0e-4f;
    }

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));

        for (const int length : { n, 1, 3, 7, 15, 17, 33 })
        {
            auto out = env;
            k.movingGainFromEnvelope (out.data(), thresholds.data(), inverses.data(), exponents.data(), length);
            int belowThreshold = 0;
            for (int i = 0; i < length; ++i)
            {
                const auto k = (size_t) i;
                const auto expected = env[k] < thresholds[k] ? 1.0f : std::pow (env[k] * inverses[k], exponents[k]);
                belowThreshold += env[k] < thresholds[k] ? 1 : 0;
                ASSERT_LE (ulpDistance (out[k], expected), 2) << "length " << length << ", value " << i;
            }
            if (length == n)
                EXPECT_TRUE (belowThreshold > 50 && belowThreshold < n - 50);   // both sides of the knee
        }

        // Settings standing still.
        const std::vector<float> still ((size_t) n, 0.2f), stillInverse ((size_t) n, 1.0f / 0.2f), stillExponent ((size_t) n, -0.75f);
        auto moving = env, fixed = env;
        k.movingGainFromEnvelope (moving.data(), still.data(), stillInverse.data(), stillExponent.data(), n);
        k.gainFromEnvelope (fixed.data(), 0.2f, 1.0f / 0.2f, -0.75f, n);
        for (size_t i = 0; i < (size_t) n; ++i)
            ASSERT_EQ (toBits (moving[i]), toBits (fixed[i])) << i;
    }
}

// The mix in place with both peaks, over lengths that end inside and after the vector
// body: each result equals the one-sample formula bit for bit, and the peaks are those of
// the dry and mixed samples, seeded, with NaN passed over. The shares and gain are fixed,
// or given per sample (still, or moving as while a ramp runs); still per-sample values
// give the fixed mix's bits.
enum class MixShares { fixed, stillPerSample, movingPerSample };

TEST (VectorMath, MixInPlaceGivesTheFormulaAndBothPeaks)
{
    const float wetShare = 0.7f, dryShare = 1.0f - wetShare, gain = 1.9f;

    for (const auto& k : vexalt::vecmath::availableKernels())
    for (const auto shares : { MixShares::fixed, MixShares::stillPerSample, MixShares::movingPerSample })
    for (const int n : { 0, 1, 7, 8, 9, 16, 37 })
    {
        for (const bool withNaN : { false, true })
        {
            SCOPED_TRACE (describe (k) + ", " + std::to_string (n) + " samples, shares " + std::to_string ((int) shares));
            std::vector<float> dry ((size_t) n), wet ((size_t) n), wetShares ((size_t) n), gains ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                dry[(size_t) i] = std::sin ((float) i * 1.1f) * (i == n / 2 ? 2.5f : 0.5f);
                wet[(size_t) i] = std::cos ((float) i * 0.7f) * 0.4f;
                const bool moving = shares == MixShares::movingPerSample;
                wetShares[(size_t) i] = moving ? 0.02f * (float) i : wetShare;
                gains[(size_t) i] = moving ? 0.5f + 0.05f * (float) i : gain;
            }
            if (withNaN && n > 2)
                dry[1] = std::numeric_limits<float>::quiet_NaN();

            float expectedIn = 0.05f, expectedOut = 0.05f;
            std::vector<float> expected ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                const auto d = dry[(size_t) i];
                const auto ws = wetShares[(size_t) i];
                expected[(size_t) i] = gains[(size_t) i] * (d * (1.0f - ws) + wet[(size_t) i] * ws);
                if (std::abs (d) > expectedIn)
                    expectedIn = std::abs (d);
                if (std::abs (expected[(size_t) i]) > expectedOut)
                    expectedOut = std::abs (expected[(size_t) i]);
            }

            auto io = dry;
            float* ioChannels[] = { io.data() };
            const float* wetChannels[] = { wet.data() };
            const vexalt::vecmath::Peaks seed { 0.05f, 0.05f };
            const auto peaks = shares == MixShares::fixed
                ? k.mixWithPeaks (ioChannels, wetChannels, 1, dryShare, wetShare, gain, n, seed)
                : k.movingMixWithPeaks (ioChannels, wetChannels, 1, wetShares.data(), gains.data(), n, seed);

            for (int i = 0; i < n; ++i)
                EXPECT_EQ (toBits (io[(size_t) i]), toBits (expected[(size_t) i])) << i;
            EXPECT_EQ (peaks.input, expectedIn);
            EXPECT_EQ (peaks.output, expectedOut);
        }
    }
}

// The recorded digests (tests/fixtures/vecmath/digests.txt), in the sweep's order.
std::vector<std::pair<std::string, uint64_t>> recordedDigests()
{
    std::ifstream file (VEXALT_VECMATH_DIGESTS);
    std::vector<std::pair<std::string, uint64_t>> result;
    for (std::string line; std::getline (file, line);)
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields (line);
        std::string name, hex;
        fields >> name >> hex;
        result.emplace_back (name, std::stoull (hex, nullptr, 16));
    }
    return result;
}

// Where a kernel set's digest differs: the first value that differs from a set that gives
// the recorded digest, with the run that made it and the input behind it.
std::string firstDifference (const vexalt::vecmath::sweep::Result& measured, size_t index)
{
    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        const auto reference = vexalt::vecmath::sweep::digests (k);
        if (reference.size() <= index || reference[index].hash != recordedDigests()[index].second)
            continue;

        const auto& expected = reference[index].digest;
        const auto& got = measured.digest;
        for (size_t i = 0; i < std::min (expected.values.size(), got.values.size()); ++i)
        {
            const auto a = expected.values[i], b = got.values[i];
            if (toBits (a) == toBits (b) || (a != a && b != b))
                continue;

            auto run = got.runs.front();
            for (const auto& r : got.runs)
                if (r.start <= i)
                    run = r;

            const auto at = i - run.start;
            std::ostringstream text;
            text.precision (9);
            text << "first difference in \"" << run.label << "\" at value " << at;
            if (run.input != nullptr && at < run.input->size())
                text << " (input " << (*run.input)[at] << ")";
            text << ": " << b << ", " << describe (k) << " gives " << a;
            return text.str();
        }

        return "the values match " + describe (k) + "'s; their count differs";
    }

    return "no kernel set gives the recorded digest to compare with";
}

// Every kernel set gives the bits recorded from the double-lane code this one replaced
// (the same on x86-64 and ARM64, from GCC and clang).
TEST (VectorMath, EveryKernelSetGivesTheRecordedBits)
{
    const auto recorded = recordedDigests();
    ASSERT_EQ (recorded.size(), 7u);

    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        SCOPED_TRACE (describe (k));
        const auto measured = vexalt::vecmath::sweep::digests (k);
        ASSERT_EQ (measured.size(), recorded.size());
        for (size_t i = 0; i < recorded.size(); ++i)
        {
            EXPECT_EQ (measured[i].name, recorded[i].first);
            if (measured[i].hash != recorded[i].second)
                ADD_FAILURE() << describe (k) << ", " << measured[i].name << ": digest " << std::hex << measured[i].hash
                              << " instead of " << recorded[i].second << std::dec << "; "
                              << firstDifference (measured[i], i);
        }
    }
}
}
