/*
 * Checks a high-pass filter from the outside, through its coefficients, its block processing and
 * its state reset. Coefficients computed here go into a fresh filter, generated signals run
 * through it in blocks, and the output is compared with a closed-form curve, with another block
 * split or with a second filter. The filter carries state from call to call, so each run sets
 * coefficients first and then feeds its blocks in time order.
 */
#include <gtest/gtest.h>

#include "SidechainHighPass.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double pi = 3.141592653589793;

// Second-order Butterworth high-pass by the bilinear transform with a prewarped cut-off
// (Q = 1 / sqrt 2): b0, b1, b2, a1, a2 normalised by a0, as the plug-in hands them over.
std::array<float, 5> butterworthHighPass (double cutoffHz)
{
    // For 80 Hz at 48 kHz, n is about 0.005236 and c1 about 0.99262. The numerator c1, -2 c1, c1
    // sums to zero, which is what blocks a constant input.
    const double n = std::tan (pi * cutoffHz / sampleRate);
    const double n2 = n * n;
    const double invQ = std::sqrt (2.0);
    const double c1 = 1.0 / (1.0 + invQ * n + n2);
    return { (float) c1, (float) (-2.0 * c1), (float) c1,
             (float) (c1 * 2.0 * (n2 - 1.0)), (float) (c1 * (1.0 - invQ * n + n2)) };
}

// The analytic magnitude of that filter: |H|^2 = 1 / (1 + (tan (pi fc / fs) / tan (pi f / fs))^4).
double analyticGainDb (double cutoffHz, double frequencyHz)
{
    const double ratio = std::tan (pi * cutoffHz / sampleRate) / std::tan (pi * frequencyHz / sampleRate);
    // An octave below the corner the ratio is about 2, so the sum is 1 + 16 = 17 and the gain
    // about -12.3 dB.
    return -10.0 * std::log10 (1.0 + std::pow (ratio, 4.0));
}

// Steady-state gain of a sine through the filter, in dB, on the given channel count.
std::array<double, 2> measuredGainDb (vexalt::SidechainHighPass& filter, double frequencyHz, int numChannels)
{
    // The first second lets the start-up transient die away and only the second one is measured.
    // Even the lowest test tone, 10 Hz, completes ten cycles in it, so the peak search meets full
    // crests.
    const int settle = (int) sampleRate, measure = (int) sampleRate;
    std::vector<float> inL (settle + measure), inR (inL.size()), outL (inL.size()), outR (inL.size());

    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = (float) (0.5 * std::sin (2.0 * pi * frequencyHz * (double) i / sampleRate));
        // Inverting the right channel keeps its magnitude, so both channels must show the same
        // gain while their states differ in sign.
        inR[i] = -inL[i];
    }

    const float* in[] = { inL.data(), inR.data() };
    float* out[] = { outL.data(), outR.data() };
    // Odd block sizes on purpose: the state must carry across calls.
    for (int start = 0; start < (int) inL.size(); start += 377)
    {
        // The 96000 samples do not divide by 377, so the last block is cut to 242.
        const int n = std::min (377, (int) inL.size() - start);
        const float* inBlock[] = { in[0] + start, in[1] + start };
        float* outBlock[] = { out[0] + start, out[1] + start };
        filter.process (inBlock, outBlock, numChannels, n);
    }

    // Zero-initialised because a mono run fills only the first entry; callers must read no further
    // than numChannels.
    std::array<double, 2> gains {};
    for (int ch = 0; ch < numChannels; ++ch)
    {
        double peak = 0.0;
        for (int i = settle; i < settle + measure; ++i)
            peak = std::max (peak, (double) std::abs (out[ch][i]));
        // Dividing by the input amplitude of 0.5 makes this a gain: a peak of 0.25 reads about
        // -6.02 dB.
        gains[(size_t) ch] = 20.0 * std::log10 (peak / 0.5);
    }
    return gains;
}

TEST (SidechainHighPassResponse, MagnitudeFollowsTheButterworthCurve)
{
    for (const double cutoff : { 40.0, 80.0, 250.0 })
    {
        for (const double ratio : { 0.25, 0.5, 1.0, 2.0, 10.0 })
        {
            const double f = cutoff * ratio;
            SCOPED_TRACE (testing::Message() << "cut-off " << cutoff << " Hz, " << f << " Hz");

            for (const int channels : { 1, 2 })
            {
                // A new filter for each channel count keeps the previous run's state out of the
                // measurement.
                vexalt::SidechainHighPass filter;
                const auto c = butterworthHighPass (cutoff);
                filter.setCoefficients (c.data());
                const auto gains = measuredGainDb (filter, f, channels);

                for (int ch = 0; ch < channels; ++ch)
                    EXPECT_NEAR (gains[(size_t) ch], analyticGainDb (cutoff, f), 0.05) << channels << " channel(s), channel " << ch;
            }
        }
    }

    // The corner is 3 dB down, an octave below it about 12 dB more.
    EXPECT_NEAR (analyticGainDb (80.0, 80.0), -3.01, 0.01);
    EXPECT_NEAR (analyticGainDb (80.0, 40.0), -12.3, 0.1);
}

TEST (SidechainHighPassResponse, BlocksAnywhereGiveTheSameOutput)
{
    const auto c = butterworthHighPass (120.0);
    std::vector<float> inL (1000), inR (1000);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        // The phase step grows with i, so this sweeps through the band, while the right channel
        // stays a slow cosine near 23 Hz.
        inL[i] = (float) std::sin (0.01 * (double) i * (double) i);
        inR[i] = (float) std::cos (0.003 * (double) i);
    }

    auto run = [&] (int blockSize)
    {
        vexalt::SidechainHighPass filter;
        filter.setCoefficients (c.data());
        std::vector<float> outL (inL.size()), outR (inL.size());
        for (int start = 0; start < (int) inL.size(); start += blockSize)
        {
            const int n = std::min (blockSize, (int) inL.size() - start);
            const float* in[] = { inL.data() + start, inR.data() + start };
            float* out[] = { outL.data() + start, outR.data() + start };
            filter.process (in, out, 2, n);
        }
        // Appending right to left lets one vector comparison cover both channels.
        outL.insert (outL.end(), outR.begin(), outR.end());
        return outL;
    };

    const auto whole = run (1000);
    // Equality is exact, with no tolerance. Size 1 puts a call boundary after every sample, while
    // 7, 32 and 333 end on short blocks of 6, 8 and 1.
    for (const int blockSize : { 1, 7, 32, 333 })
        EXPECT_EQ (run (blockSize), whole) << "block " << blockSize;
}

TEST (SidechainHighPassRecovery, NonFiniteStateIsClearedAndSparesTheOtherChannel)
{
    const auto c = butterworthHighPass (80.0);
    // The second filter hears only the left signal, in mono, and serves as the reference for a
    // left channel that never had a NaN beside it.
    vexalt::SidechainHighPass filter, leftAlone;
    filter.setCoefficients (c.data());
    leftAlone.setCoefficients (c.data());

    std::vector<float> l (16, 0.25f), r (16, NAN), outL (16), outR (16), expectedL (16);
    const float* in[] = { l.data(), r.data() };
    float* out[] = { outL.data(), outR.data() };
    const float* inLeft[] = { l.data() };
    float* outLeft[] = { expectedL.data() };

    filter.process (in, out, 2, 16);
    leftAlone.process (inLeft, outLeft, 1, 16);

    EXPECT_TRUE (filter.resetNonFiniteState());
    // The first reset reports that it cleared something; a second one straight after must find
    // nothing left to clear.
    EXPECT_FALSE (filter.resetNonFiniteState());

    std::fill (r.begin(), r.end(), 0.25f);
    filter.process (in, out, 2, 16);
    leftAlone.process (inLeft, outLeft, 1, 16);

    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_TRUE (std::isfinite (outR[i])) << i;
        // Both outputs now hold the second block, so a match shows that the reset kept the left
        // channel's history. A NaN here would fail the comparison too.
        EXPECT_NEAR (outL[i], expectedL[i], 1.0e-6f) << i;
    }
}
}
