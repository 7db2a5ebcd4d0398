/*
 * Checks the streaming oversampler against a brute-force reference worked out in double. Seeded
 * noise goes block by block through paired up and down calls, and the result is compared sample by
 * sample with the reference or with another run of the same class. The oversampler carries filter
 * state from one block to the next, so a comparison starts from a newly prepared object or one
 * that has been reset. Prefixes of a shared stage list set how many times the rate is doubled.
 */
#include <gtest/gtest.h>

#include "HalfBandOversampler.h"
#include "HalfBandTaps.h"
#include "VectorMath.h"

#include <cmath>
#include <random>
#include <vector>

// The polyphase half-band stages against the plain definition (stretch with zeros,
// convolve with the whole filter, keep every other sample), in double; every kernel set
// gives the same bits; block sizes do not matter; the delay it reports is where an
// impulse comes out.

namespace
{
using vexalt::HalfBandOversampler;
using vexalt::test::halfBand;

// Causal convolution cut to the input's length: samples before the start count as zero, and the
// tail that would ring on past the end is dropped, as a streaming filter would not have delivered
// it yet.
std::vector<double> convolve (const std::vector<double>& x, const HalfBandOversampler::Taps& h)
{
    std::vector<double> y (x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += (double) h[k] * x[n - k];
    return y;
}

// Up through every stage, the curve (or nothing) at the top, down again: the plain way.
std::vector<double> plainCascade (const std::vector<float>& input, const std::vector<HalfBandOversampler::Taps>& stages,
                                  int inputDelay, int topPadding)
{
    // The delay goes in as leading zeros and the resize below cuts the end: with 600 samples and a
    // delay of 3, input[0] lands at 3 and input[596] is the last one kept.
    std::vector<double> x (input.size() + (size_t) inputDelay, 0.0);
    for (size_t i = 0; i < input.size(); ++i)
        x[i + (size_t) inputDelay] = input[i];
    x.resize (input.size());

    for (const auto& h : stages)
    {
        // Every second sample stays zero, which halves the average level; the factor 2.0 makes up
        // for it.
        std::vector<double> stretched (2 * x.size(), 0.0);
        for (size_t i = 0; i < x.size(); ++i)
            stretched[2 * i] = 2.0 * x[i];
        x = convolve (stretched, h);
    }

    // This padding counts samples at the highest rate, so after four stages 5 of them delay the
    // signal by only 5/16 of an input sample.
    std::vector<double> padded (x.size(), 0.0);
    for (size_t i = (size_t) topPadding; i < x.size(); ++i)
        padded[i] = x[i - (size_t) topPadding];
    x = padded;

    // Stages are undone last to first, so each filter runs at the rate it was used at on the way
    // up. The test comes before the decrement, so the unsigned index stops at 0 without wrapping.
    for (auto s = stages.size(); s-- > 0;)
    {
        const auto filtered = convolve (x, stages[s]);
        x.assign (filtered.size() / 2, 0.0);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = filtered[2 * i];
    }
    return x;
}

std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = u (random);
    return x;
}

// Runs the stages over the input in blocks of the given sizes in turn, linear.
std::vector<float> runLinear (HalfBandOversampler& os, const std::vector<float>& input, const std::vector<int>& blocks)
{
    std::vector<float> out (input.size());
    size_t start = 0;
    // The size list repeats until the input is used up and the last block is cut to fit: 600
    // samples in blocks of 64 give nine full blocks and one of 24.
    for (size_t b = 0; start < input.size(); ++b)
    {
        const auto n = (int) std::min<size_t> ((size_t) blocks[b % blocks.size()], input.size() - start);
        const float* in[] = { input.data() + start };
        float* o[] = { out.data() + start };
        // down takes what up left inside the object, so the two must alternate with the same n.
        os.up (in, 1, n);
        os.down (o, 1, n);
        start += (size_t) n;
    }
    return out;
}

const std::vector<HalfBandOversampler::Taps> testStages = { halfBand (23), halfBand (7), halfBand (5), halfBand (3) };
} // namespace

TEST (HalfBandOversampler, EqualsStretchConvolveAndDecimate)
{
    const auto input = noise (600, 1);

    for (size_t numStages = 1; numStages <= testStages.size(); ++numStages)
        for (const auto& extra : { std::pair<int, int> { 0, 0 }, std::pair<int, int> { 3, 5 } })
        {
            SCOPED_TRACE (std::to_string (numStages) + " stages, delay " + std::to_string (extra.first) + "+"
                          + std::to_string (extra.second));
            const std::vector<HalfBandOversampler::Taps> stages (testStages.begin(), testStages.begin() + (long) numStages);
            const auto expected = plainCascade (input, stages, extra.first, extra.second);

            for (const auto& k : vexalt::vecmath::availableKernels())
            {
                SCOPED_TRACE (k.name);
                HalfBandOversampler os;
                os.setKernels (k);
                os.prepare (stages, 64, extra.first, extra.second);
                const auto actual = runLinear (os, input, { 64 });

                // The tolerance leaves room for float rounding, since the reference is computed in
                // double.
                for (size_t i = 0; i < input.size(); ++i)
                    ASSERT_NEAR (actual[i], expected[i], 2.0e-6) << i;
            }
        }
}

TEST (HalfBandOversampler, SameBitsInEveryKernelSetAndBlockSize)
{
    const auto input = noise (1500, 2);
    HalfBandOversampler reference;
    reference.setKernels (vexalt::vecmath::availableKernels()[0]);
    reference.prepare (testStages, 128, 2, 3);
    const auto expected = runLinear (reference, input, { 128 });

    // The uneven list adds up to 235, so 1500 samples take six rounds and then 1, 7 and 82, the
    // last cut from 128.
    for (const auto& k : vexalt::vecmath::availableKernels())
        for (const auto& blocks : { std::vector<int> { 128 }, std::vector<int> { 1, 7, 128, 33, 64, 2 } })
        {
            SCOPED_TRACE (std::string (k.name) + ", " + std::to_string (blocks.size()) + " block sizes");
            HalfBandOversampler os;
            os.setKernels (k);
            os.prepare (testStages, 128, 2, 3);
            const auto actual = runLinear (os, input, blocks);
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ (actual[i], expected[i]) << i;
        }
}

// The delay is exact: the impulse response's centre (it is symmetric) sits there, and
// inputDelay and topPadding add to it; reset() forgets everything.
TEST (HalfBandOversampler, DelayIsWhereTheImpulseComesOut)
{
    for (size_t numStages = 1; numStages <= testStages.size(); ++numStages)
    {
        const std::vector<HalfBandOversampler::Taps> stages (testStages.begin(), testStages.begin() + (long) numStages);
        const auto bare = HalfBandOversampler::delayOf (stages);
        // Samples at the top rate per input sample. Were the bare delay 20.25 with two stages, the
        // padding would be 0.75 * 4 = 3.
        const auto factor = 1 << numStages;
        // A padding that makes the whole a whole number of samples.
        const auto padding = (int) std::lround ((std::ceil (bare) - bare) * factor);

        HalfBandOversampler os;
        os.prepare (stages, 64, 2, padding);
        EXPECT_DOUBLE_EQ (os.delay(), std::ceil (bare) + 2.0);

        std::vector<float> impulse (256, 0.0f);
        impulse[10] = 1.0f;
        // Fills the filter state with noise, so anything reset() left behind would show in the
        // impulse response.
        auto noiseFirst = noise (256, 3);
        runLinear (os, noiseFirst, { 64 });
        os.reset();
        const auto out = runLinear (os, impulse, { 64 });

        // The centre is found as the average index weighted by the output, which for a symmetric
        // response is its midpoint.
        double weighted = 0.0, sum = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            weighted += (double) i * out[i];
            sum += out[i];
        }
        EXPECT_NEAR (weighted / sum, 10.0 + os.delay(), 1.0e-4) << numStages << " stages";
        EXPECT_NEAR (sum, 1.0, 1.0e-3);
        for (size_t i = 0; i < 10; ++i)
            EXPECT_EQ (out[i], 0.0f);
    }
}

// The drive through the stages: both channels at once equal each alone.
TEST (HalfBandOversampler, DriveOnTwoChannelsEqualsEachAlone)
{
    const auto left = noise (512, 4), right = noise (512, 5);
    HalfBandOversampler both, one;
    both.prepare (testStages, 512, 1, 1);
    one.prepare (testStages, 512, 1, 1);

    std::vector<float> outLeft (512), outRight (512), alone (512);
    const float* in[] = { left.data(), right.data() };
    float* out[] = { outLeft.data(), outRight.data() };
    both.processDrive (in, out, 2, 512, 2.5f);

    const float* inRight[] = { right.data() };
    float* outAlone[] = { alone.data() };
    one.processDrive (inRight, outAlone, 1, 512, 2.5f);
    // The right signal is channel 1 in one object and channel 0 in the other, so equality means
    // neither the index nor the neighbour affects it.
    EXPECT_EQ (alone, outRight);
    // Different outputs rule out a match that holds only because both channels came out alike.
    EXPECT_NE (outLeft, outRight);
}
