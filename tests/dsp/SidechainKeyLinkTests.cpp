#include <gtest/gtest.h>

#include "SidechainCompressor.h"
#include "SidechainHighPass.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

// The detector's source (the input or a key) and stereo link.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int length = 4800; // 100 ms: 1 ms ballistics settle many times over

float fromDb (float db) { return std::pow (10.0f, db / 20.0f); }

struct Stereo
{
    std::vector<float> left, right;
    float* channels[2];

    Stereo (float l, float r) : left (length, l), right (length, r), channels { left.data(), right.data() } {}
    Stereo (std::vector<float> l, std::vector<float> r) : left (std::move (l)), right (std::move (r)),
                                                         channels { left.data(), right.data() } {}
};

void setUp (vexalt::SidechainCompressor& c, float link)
{
    c.prepare (sampleRate);
    c.setThreshold (-10.0f);
    c.setRatio (4.0f);
    c.setAttack (1.0f);
    c.setRelease (1.0f);
    c.setLink (link);
}

std::vector<float> noise (unsigned seed, float level)
{
    std::vector<float> v (length);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = level * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Unity wet signals, so what comes out is the gain. A steady 0 dB detector on one side,
// silence on the other: threshold -10 dB and ratio 4 give the loud side 10 dB * (1/4 - 1)
// = -7.5 dB; the silent side's own gain is 1.
TEST (SidechainCompressorLink, OneSidedSignalAgainstHandComputedGains)
{
    const float loud = fromDb (-7.5f);

    struct Row { float link; bool loudOnLeft; float expectedLoud, expectedQuiet; };
    const Row rows[] = {
        { 0.0f,  true,  loud, 1.0f },
        { 0.0f,  false, loud, 1.0f },
        { 0.5f,  true,  loud, 0.5f * 1.0f + 0.5f * loud },
        { 0.5f,  false, loud, 0.5f * 1.0f + 0.5f * loud },
        { 0.25f, true,  loud, 0.75f * 1.0f + 0.25f * loud },
        { 1.0f,  true,  loud, loud },
        { 1.0f,  false, loud, loud },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (::testing::Message() << "link " << r.link << (r.loudOnLeft ? ", left loud" : ", right loud"));
        vexalt::SidechainCompressor c;
        setUp (c, r.link);

        Stereo wet (1.0f, 1.0f), scratch (0.0f, 0.0f);
        Stereo detector (r.loudOnLeft ? 1.0f : 0.0f, r.loudOnLeft ? 0.0f : 1.0f);
        c.process (wet.channels, detector.channels, scratch.channels, 2, length);

        const float loudOut = r.loudOnLeft ? wet.left.back() : wet.right.back();
        const float quietOut = r.loudOnLeft ? wet.right.back() : wet.left.back();
        EXPECT_NEAR (loudOut, r.expectedLoud, 1.0e-5f);
        EXPECT_NEAR (quietOut, r.expectedQuiet, 1.0e-5f);
    }
}

// Fully linked, both channels get exactly the gain of the louder detector, sample by
// sample, whichever side is louder at the time; at 0 each keeps exactly its own.
TEST (SidechainCompressorLink, FullLinkTakesTheLouderChannelsGainExactly)
{
    const auto left = noise (1, 1.5f), right = noise (2, 0.8f);

    const auto runLinked = [&] (float link, int numChannels, Stereo& wet)
    {
        vexalt::SidechainCompressor c;
        setUp (c, link);
        Stereo detector (left, right), scratch (0.0f, 0.0f);
        c.process (wet.channels, detector.channels, scratch.channels, numChannels, length);
    };

    Stereo linked (1.0f, 1.0f), unlinked (1.0f, 1.0f), never (1.0f, 1.0f);
    runLinked (1.0f, 2, linked);
    runLinked (0.0f, 2, unlinked);
    {
        vexalt::SidechainCompressor c;
        c.prepare (sampleRate);
        c.setThreshold (-10.0f);
        c.setRatio (4.0f);
        c.setAttack (1.0f);
        c.setRelease (1.0f);
        Stereo detector (left, right), scratch (0.0f, 0.0f);
        c.process (never.channels, detector.channels, scratch.channels, 2, length);
    }

    EXPECT_TRUE (sameBits (unlinked.left, never.left) && sameBits (unlinked.right, never.right));
    EXPECT_TRUE (sameBits (linked.left, linked.right));

    int leftWins = 0, rightWins = 0;
    for (int i = 0; i < length; ++i)
    {
        const auto louder = std::min (unlinked.left[(size_t) i], unlinked.right[(size_t) i]);
        ASSERT_EQ (linked.left[(size_t) i], louder) << i;
        (unlinked.left[(size_t) i] < unlinked.right[(size_t) i] ? leftWins : rightWins)++;
    }

    // Both sides lead at times, so both branches of the choice are taken.
    EXPECT_GT (leftWins, 0);
    EXPECT_GT (rightWins, 0);
}

// While threshold and ratio glide (a program change), the link works on the gliding gain
// law: fully linked, both sides get exactly the louder side's gliding gain; half linked,
// each side sits halfway between its own and that one.
TEST (SidechainCompressorLink, LinkHoldsWhileThresholdAndRatioGlide)
{
    const auto left = noise (3, 1.5f), right = noise (4, 0.8f);

    const auto run = [&] (float link, Stereo& wet)
    {
        vexalt::SidechainCompressor c;
        setUp (c, link);
        c.setGlideTime (sampleRate, 0.05); // 2400 samples: the glide ends inside the run
        c.glideTo (-25.0f, 8.0f);
        EXPECT_TRUE (c.isGliding());
        Stereo detector (left, right), scratch (0.0f, 0.0f);
        c.process (wet.channels, detector.channels, scratch.channels, 2, length);
        EXPECT_FALSE (c.isGliding());
    };

    Stereo unlinked (1.0f, 1.0f), linked (1.0f, 1.0f), half (1.0f, 1.0f);
    run (0.0f, unlinked);
    run (1.0f, linked);
    run (0.5f, half);

    for (int i = 0; i < length; ++i)
    {
        const auto own = std::pair { unlinked.left[(size_t) i], unlinked.right[(size_t) i] };
        const auto louder = std::min (own.first, own.second);
        ASSERT_EQ (linked.left[(size_t) i], louder) << i;
        ASSERT_EQ (linked.right[(size_t) i], louder) << i;
        ASSERT_NEAR (half.left[(size_t) i], 0.5f * own.first + 0.5f * louder, 1.0e-6f) << i;
        ASSERT_NEAR (half.right[(size_t) i], 0.5f * own.second + 0.5f * louder, 1.0e-6f) << i;
    }

    // The glide moved the gain: the end compresses harder than the start.
    EXPECT_LT (unlinked.left.back(), unlinked.left[10] * 0.9f);
}

TEST (SidechainCompressorLink, OneChannelIgnoresLink)
{
    const auto signal = noise (3, 1.2f);
    std::vector<float> outputs[2];

    for (const int linked : { 0, 1 })
    {
        vexalt::SidechainCompressor c;
        setUp (c, (float) linked);
        std::vector<float> wet (length, 1.0f), scratch (length);
        float* w[] = { wet.data() };
        const float* d[] = { signal.data() };
        float* s[] = { scratch.data() };
        c.process (w, d, s, 1, length);
        outputs[linked] = wet;
    }

    EXPECT_TRUE (sameBits (outputs[0], outputs[1]));
    EXPECT_LT (*std::min_element (outputs[0].begin(), outputs[0].end()), 0.9f);
}

// Fed the input, the key path is the input path bit for bit, with and without the
// high-pass, for one and two channels.
TEST (SidechainCompressorKey, KeyPathGivenTheInputIsTheInputPath)
{
    const auto left = noise (4, 1.3f), right = noise (5, 0.6f);
    const float driveGain = 1.5f;
    const double hp[6] = { 0.99f, -1.98f, 0.99f, 1.0f, -1.97f, 0.97f }; // a gentle high-pass
    float coefficients[5];
    for (int i = 0; i < 5; ++i)
        coefficients[i] = (float) (hp[i < 3 ? i : i + 1] / hp[3]);

    for (const int numChannels : { 1, 2 })
        for (const bool highPass : { false, true })
        {
            SCOPED_TRACE (::testing::Message() << numChannels << " channel(s), high-pass " << highPass);
            Stereo viaInput (left, right), viaKey (left, right);
            Stereo side (0.0f, 0.0f), scratch (0.0f, 0.0f), side2 (0.0f, 0.0f), scratch2 (0.0f, 0.0f);
            const float* input[] = { left.data(), right.data() };

            for (int ch = 0; ch < 2; ++ch)
            {
                vexalt::vecmath::scaledTanh (viaInput.channels[ch], input[ch], driveGain, length);
                vexalt::vecmath::scaledTanh (viaKey.channels[ch], input[ch], driveGain, length);
            }

            vexalt::SidechainCompressor a, b;
            setUp (a, 0.0f);
            setUp (b, 0.0f);
            vexalt::SidechainHighPass fa, fb;
            fa.setCoefficients (coefficients);
            fb.setCoefficients (coefficients);

            if (highPass)
                a.processWithHighPass (viaInput.channels, input, fa, driveGain, side.channels, scratch.channels, numChannels, length);
            else
                a.process (viaInput.channels, viaInput.channels, scratch.channels, numChannels, length);

            b.processKeyed (viaKey.channels, input, highPass ? &fb : nullptr, driveGain, side2.channels, scratch2.channels,
                            numChannels, length);

            EXPECT_TRUE (sameBits (viaInput.left, viaKey.left));
            EXPECT_TRUE (sameBits (viaInput.right, viaKey.right));
        }
}

// The detector follows the key, not the input: a loud input under a silent key is left
// alone, a quiet input under a loud key is pulled down by the key's gain; one key
// signal given to both channels moves both alike.
TEST (SidechainCompressorKey, GainFollowsTheKeyNotTheInput)
{
    const std::vector<float> silent (length, 0.0f), loudKey (length, 1.0f);

    struct Row { const std::vector<float>* key; float input; };
    const Row rows[] = { { &silent, 1.0f }, { &loudKey, 0.01f } };

    for (const auto& r : rows)
    {
        vexalt::SidechainCompressor c;
        setUp (c, 0.0f);
        Stereo wet (r.input, 0.5f * r.input), side (0.0f, 0.0f), scratch (0.0f, 0.0f);
        const float* key[] = { r.key->data(), r.key->data() };
        c.processKeyed (wet.channels, key, nullptr, 1.0f, side.channels, scratch.channels, 2, length);

        // With drive gain 1 the detector hears tanh (key).
        const float keyDetector = std::tanh ((*r.key)[0]);
        const float expected = keyDetector > fromDb (-10.0f)
                                   ? std::pow (keyDetector / fromDb (-10.0f), 0.25f - 1.0f)
                                   : 1.0f;
        EXPECT_NEAR (wet.left.back() / r.input, expected, 1.0e-4f);
        EXPECT_NEAR (wet.right.back() / (0.5f * r.input), expected, 1.0e-4f);
        if (r.key == &silent)
            EXPECT_EQ (wet.left.back(), r.input);
        else
            EXPECT_LT (wet.left.back() / r.input, fromDb (-3.0f));
    }
}
}
