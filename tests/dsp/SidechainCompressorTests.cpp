#include <gtest/gtest.h>

#include "GainLaw.h"
#include "SidechainCompressor.h"
#include "SidechainHighPass.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;

float toDb (float gain) { return 20.0f * std::log10 (gain); }
float fromDb (float db) { return std::pow (10.0f, db / 20.0f); }

// Runs a steady level through one channel long enough for the envelope to settle and
// returns the level that comes out, in dB.
float steadyOutputDb (float thresholdDb, float ratio, float inputDb)
{
    vexalt::SidechainCompressor c;
    c.prepare (sampleRate);
    c.setThreshold (thresholdDb);
    c.setRatio (ratio);
    c.setAttack (1.0f);
    c.setRelease (1.0f);

    const int n = 4800;
    std::vector<float> wet (n, fromDb (inputDb)), scratch (n);
    float* wetChannels[] = { wet.data() };
    float* scratchChannels[] = { scratch.data() };
    c.process (wetChannels, wetChannels, scratchChannels, 1, n);
    return toDb (wet.back());
}

TEST (SidechainCompressorGain, HardKneeStaticCurveInDb)
{
    struct Row { float thresholdDb, ratio, inputDb, expectedOutputDb; };

    // Below the threshold nothing changes; above it the excess is divided by the ratio.
    const Row rows[] = {
        { -10.0f,  2.0f, -20.0f, -20.0f },
        { -10.0f,  2.0f, -10.5f, -10.5f },
        { -10.0f,  2.0f,   0.0f,  -5.0f },
        { -10.0f,  2.0f,  10.0f,   0.0f },
        { -20.0f,  4.0f,   0.0f, -15.0f },
        { -30.0f, 10.0f, -10.0f, -28.0f },
        { -30.0f,  1.5f,  -6.0f, -14.0f },
        {   0.0f,  2.0f,  -0.5f,  -0.5f },
        {   6.0f,  3.0f,  12.0f,   8.0f },
    };

    for (const auto& r : rows)
        EXPECT_NEAR (steadyOutputDb (r.thresholdDb, r.ratio, r.inputDb), r.expectedOutputDb, 0.01f)
            << "threshold " << r.thresholdDb << " dB, ratio " << r.ratio << ", input " << r.inputDb << " dB";
}

// The envelope is a one-pole peak follower: env += (1 - cte) (level - env), with
// cte = exp (-2 pi 1000 / (fs t)) for a time t in ms. After t ms a step has covered
// 1 - exp (-2 pi) of the way.
TEST (SidechainCompressorBallistics, AttackAndReleaseFollowTheirTimeConstants)
{
    for (const float timeMs : { 0.5f, 3.0f, 30.0f, 600.0f })
    {
        SCOPED_TRACE (timeMs);
        const auto cte = std::exp (-twoPi * 1000.0 / (sampleRate * timeMs));
        const int samplesInTime = (int) std::lround (sampleRate * timeMs / 1000.0);
        const int n = samplesInTime + 10;

        vexalt::SidechainCompressor c;
        c.prepare (sampleRate);
        c.setThreshold (0.0f);
        c.setRatio (2.0f);
        c.setAttack (timeMs);
        c.setRelease (timeMs);

        std::vector<float> wet (n), detector (n, 1.0f), scratch (n);
        float* wetChannels[] = { wet.data() };
        const float* detectorChannels[] = { detector.data() };
        float* scratchChannels[] = { scratch.data() };

        // Rising: after k samples the envelope is 1 - cte^k.
        c.process (wetChannels, detectorChannels, scratchChannels, 1, 1);
        EXPECT_NEAR (c.getEnvelope (0), 1.0 - cte, 1.0e-6);
        c.process (wetChannels, detectorChannels, scratchChannels, 1, samplesInTime - 1);
        EXPECT_NEAR (c.getEnvelope (0), 1.0 - std::pow (cte, samplesInTime), 1.0e-4);
        EXPECT_NEAR (c.getEnvelope (0), 1.0 - std::exp (-twoPi), 2.0e-3);

        // Settle, then fall: after k samples of silence the envelope is env0 cte^k.
        c.process (wetChannels, detectorChannels, scratchChannels, 1, n);
        const auto start = c.getEnvelope (0);
        std::fill (detector.begin(), detector.end(), 0.0f);
        c.process (wetChannels, detectorChannels, scratchChannels, 1, samplesInTime);
        EXPECT_NEAR (c.getEnvelope (0), start * std::pow (cte, samplesInTime), 1.0e-4);
        EXPECT_NEAR (c.getEnvelope (0), std::exp (-twoPi), 2.0e-3);
    }
}

TEST (SidechainCompressorBallistics, TimesBelowAMicrosecondFollowInstantly)
{
    vexalt::SidechainCompressor c;
    c.prepare (sampleRate);
    c.setAttack (0.0f);
    c.setRelease (0.0f);

    std::vector<float> wet (4), detector { 0.5f, -0.25f, 0.0f, 0.75f }, scratch (4);
    float* wetChannels[] = { wet.data() };
    const float* detectorChannels[] = { detector.data() };
    float* scratchChannels[] = { scratch.data() };

    for (int i = 0; i < 4; ++i)
    {
        c.process (wetChannels, detectorChannels, scratchChannels, 1, 1);
        EXPECT_FLOAT_EQ (c.getEnvelope (0), std::abs (detector[0]));
        std::rotate (detector.begin(), detector.begin() + 1, detector.end());
    }
}

TEST (SidechainCompressorChannels, EachChannelHasItsOwnEnvelope)
{
    vexalt::SidechainCompressor c;
    c.prepare (sampleRate);
    c.setThreshold (-20.0f);
    c.setRatio (4.0f);
    c.setAttack (1.0f);
    c.setRelease (50.0f);

    const int n = 2400;
    std::vector<float> left (n, 1.0f), right (n, 0.01f), scratchL (n), scratchR (n);
    float* wet[] = { left.data(), right.data() };
    float* scratch[] = { scratchL.data(), scratchR.data() };
    c.process (wet, wet, scratch, 2, n);

    EXPECT_NEAR (toDb (left.back()), -15.0f, 0.01f);
    EXPECT_FLOAT_EQ (right.back(), 0.01f); // -40 dB: below the threshold, untouched
    EXPECT_NEAR (c.getEnvelope (1), 0.01f, 1.0e-6f);
}

TEST (SidechainCompressorRecovery, ANonFiniteEnvelopeIsResetAndTheNextBlockIsClean)
{
    vexalt::SidechainCompressor c;
    c.prepare (sampleRate);
    c.setThreshold (-10.0f);
    c.setRatio (4.0f);

    for (const float poison : { NAN, INFINITY })
    {
        std::vector<float> wet (64, poison), scratch (64);
        float* wetChannels[] = { wet.data() };
        float* scratchChannels[] = { scratch.data() };
        c.process (wetChannels, wetChannels, scratchChannels, 1, 64);
        c.resetNonFiniteState();
        EXPECT_TRUE (std::isfinite (c.getEnvelope (0))) << poison;

        std::fill (wet.begin(), wet.end(), 0.5f);
        c.process (wetChannels, wetChannels, scratchChannels, 1, 64);
        for (const float s : wet)
            ASSERT_TRUE (std::isfinite (s)) << poison;
    }
}

// The envelope is the framework's peak ballistics to the bit: level + cte * (env - level),
// cte the attack constant where the level is above the envelope, else the release one, for
// attack faster than release (always so in the plug-in), slower, equal, and instant,
// on both channels of a signal that rises, falls, holds and is silent, read after blocks
// of every length from 1 up.
TEST (SidechainCompressorEnvelope, FollowsTheFrameworkBallisticsBitForBit)
{
    struct Row { float attackMs, releaseMs; };
    const Row rows[] = { { 0.3f, 40.0f }, { 40.0f, 0.3f }, { 10.0f, 10.0f }, { 0.0f, 5.0f }, { 5.0f, 0.0f } };

    const int n = 3000;
    std::vector<std::vector<float>> signal (2, std::vector<float> ((size_t) n));
    uint32_t state = 5;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const auto noise = ((float) (state >> 8) / 16777216.0f - 0.5f);
            const auto burst = (i / 400) % 2 == 0 ? 0.9f : 0.05f;
            signal[(size_t) ch][(size_t) i] = i > 2600 ? 0.0f : (i % 700 > 650 ? 0.25f : burst * noise);
        }

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.attackMs);
        SCOPED_TRACE (r.releaseMs);
        vexalt::SidechainCompressor c;
        c.prepare (sampleRate);
        c.setAttack (r.attackMs);
        c.setRelease (r.releaseMs);

        const double expFactor = -2.0 * 3.141592653589793238 * 1000.0 / sampleRate;
        const auto cte = [&] (float ms) { return ms < 1.0e-3f ? 0.0f : (float) std::exp (expFactor / ms); };
        const float attack = cte (r.attackMs), release = cte (r.releaseMs);
        float expected[2] = {};

        for (int start = 0, size = 1; start < n; start += size, size = size % 37 + 1)
        {
            const int len = std::min (size, n - start);
            std::vector<float> wetL (signal[0].begin() + start, signal[0].begin() + start + len);
            std::vector<float> wetR (signal[1].begin() + start, signal[1].begin() + start + len);
            std::vector<float> scratchL ((size_t) len), scratchR ((size_t) len);
            float* wet[] = { wetL.data(), wetR.data() };
            float* scratch[] = { scratchL.data(), scratchR.data() };
            const float* detector[] = { signal[0].data() + start, signal[1].data() + start };
            c.process (wet, detector, scratch, 2, len);

            for (int ch = 0; ch < 2; ++ch)
            {
                auto& env = expected[ch];
                for (int i = start; i < start + len; ++i)
                {
                    const float level = std::abs (signal[(size_t) ch][(size_t) i]);
                    env = level + (level > env ? attack : release) * (env - level);
                }
                const float got = c.getEnvelope (ch);
                ASSERT_EQ (0, std::memcmp (&got, &env, sizeof (float))) << "channel " << ch << " after sample " << start + len << ": " << got << " vs " << env;
            }
        }
    }
}

// The high-pass, drive curve and compressor in one call give exactly the bits of the three
// run one after another, for stereo and mono, over blocks of every length the stretches
// split differently (and across settings changes that move the coefficients), with one
// drive gain or, as while the drive ramps, a gain per sample.
TEST (SidechainCompressorWithHighPass, MatchesFilterDriveAndCompressorRunInTurn)
{
    // A second-order high-pass near 90 Hz at 48 kHz (b0, b1, b2, a1, a2).
    const float coefficients[] = { 0.991700f, -1.983400f, 0.991700f, -1.983332f, 0.983468f };
    const int blockSizes[] = { 1, 2, 7, 15, 16, 17, 31, 32, 33, 64, 100, 127, 128, 129, 512, 1000 };

    // Attack faster than release, as in the plug-in, and slower.
    for (const auto& [attackMs, releaseMs] : { std::pair { 0.3f, 40.0f }, std::pair { 40.0f, 0.3f } })
    for (const bool driveMoves : { false, true })
    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        SCOPED_TRACE (driveMoves ? "drive per sample" : "one drive gain");
        SCOPED_TRACE (attackMs);
        vexalt::SidechainCompressor fused, inTurn;
        vexalt::SidechainHighPass fusedFilter, inTurnFilter;

        for (auto* c : { &fused, &inTurn })
        {
            c->prepare (sampleRate);
            c->setThreshold (-18.0f);
            c->setRatio (4.0f);
            c->setAttack (attackMs);
            c->setRelease (releaseMs);
        }

        fusedFilter.setCoefficients (coefficients);
        inTurnFilter.setCoefficients (coefficients);

        uint32_t state = 99;
        int blockIndex = 0;

        for (const int n : blockSizes)
        {
            SCOPED_TRACE (n);
            std::vector<std::vector<float>> input (2, std::vector<float> ((size_t) n));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    state = state * 1664525u + 1013904223u;
                    const auto noise = ((float) (state >> 8) / 16777216.0f - 0.5f) * 0.6f;
                    input[(size_t) ch][(size_t) i] = noise + 0.8f * (float) std::sin (0.01 * (blockIndex * 1000 + i) + ch);
                }

            auto wetA = input, wetB = input, sideA = input, sideB = input, scratchA = input, scratchB = input;
            auto pointers = [] (std::vector<std::vector<float>>& v) { return std::vector<float*> { v[0].data(), v[1].data() }; };
            const float* in[] = { input[0].data(), input[1].data() };
            const float driveGain = 1.0f + 5.0f * 0.3f;
            std::vector<float> driveGains ((size_t) n);
            for (int i = 0; i < n; ++i)
                driveGains[(size_t) i] = driveGain + 0.002f * (float) ((blockIndex * 37 + i) % 1000);

            fused.processWithHighPass (pointers (wetA).data(), in, fusedFilter, driveGain,
                                       pointers (sideA).data(), pointers (scratchA).data(), channels, n,
                                       driveMoves ? driveGains.data() : nullptr);

            inTurnFilter.process (in, pointers (sideB).data(), channels, n);
            for (int ch = 0; ch < channels; ++ch)
            {
                auto* side = sideB[(size_t) ch].data();
                if (driveMoves)
                    for (int i = 0; i < n; ++i)
                        side[i] *= driveGains[(size_t) i];

                vexalt::vecmath::scaledTanh (side, side, driveMoves ? 1.0f : driveGain, n);
            }
            const auto sidePointers = pointers (sideB);
            const float* detector[] = { sidePointers[0], sidePointers[1] };
            inTurn.process (pointers (wetB).data(), detector, pointers (scratchB).data(), channels, n);

            for (int ch = 0; ch < channels; ++ch)
            {
                EXPECT_EQ (0, std::memcmp (wetA[(size_t) ch].data(), wetB[(size_t) ch].data(), sizeof (float) * (size_t) n)) << "channel " << ch;
                EXPECT_EQ (0, std::memcmp (scratchA[(size_t) ch].data(), scratchB[(size_t) ch].data(), sizeof (float) * (size_t) n)) << "channel " << ch;
                const float envelopes[] = { fused.getEnvelope (ch), inTurn.getEnvelope (ch) };
                EXPECT_EQ (0, std::memcmp (&envelopes[0], &envelopes[1], sizeof (float))) << envelopes[0] << " vs " << envelopes[1];
            }

            // The compressor worked on this block: somewhere the wet sample came out below
            // 0.99 of what went in (with the slow attack, the envelope stays low).
            if (n >= 16 && attackMs < releaseMs)
            {
                float smallestGain = 1.0f;
                for (int i = 0; i < n; ++i)
                    if (std::abs (input[0][(size_t) i]) > 0.1f)
                        smallestGain = std::min (smallestGain, wetA[0][(size_t) i] / input[0][(size_t) i]);
                EXPECT_LT (smallestGain, 0.99f);
            }
            ++blockIndex;
        }
    }
}
}

// glideTo moves threshold and ratio per sample over the glide time: on a steady level the
// gain falls smoothly and monotonically (no step more than twice the average one), lands
// after exactly the glide's length on the bits of a compressor set at once, and from
// there gives those bits; setThreshold still takes effect at once. With the hard knee far
// above the threshold, and with a 12 dB soft knee whose curve the level stays inside
// (from -16 dB before, -18 to -6 dB after), where the gain ends on the knee's curve.
TEST (SidechainCompressorGlide, ThresholdAndRatioGlideToTheBitsOfTheNewSetting)
{
    struct Row { float kneeDb, levelDb, toThresholdDb, leastChange; };
    const Row rows[] = { { 0.0f, -3.0f, -30.0f, 0.3f }, { 12.0f, -14.0f, -12.0f, 0.01f } };

    for (const auto& r : rows)
    {
    SCOPED_TRACE (r.kneeDb);
    const int glide = 960, n = 4096;
    const auto setUp = [&] (vexalt::SidechainCompressor& c)
    {
        c.prepare (sampleRate);
        c.setAttack (1.0f);
        c.setRelease (1.0f);
        c.setKnee (r.kneeDb);
    };
    const auto run = [&] (bool gliding, bool cutShort)
    {
        vexalt::SidechainCompressor c;
        setUp (c);
        c.setGlideTime (sampleRate, 0.02);
        c.setThreshold (-10.0f);
        c.setRatio (2.0f);

        std::vector<float> wet (n, fromDb (r.levelDb)), scratch (n);
        const auto block = [&] (int start, int length)
        {
            float* w[] = { wet.data() + start };
            float* sc[] = { scratch.data() + start };
            c.process (w, w, sc, 1, length);
        };

        block (0, 1000);   // settled
        if (gliding)
        {
            c.glideTo (r.toThresholdDb, 8.0f);
        }
        else
        {
            c.setThreshold (r.toThresholdDb);
            c.setRatio (8.0f);
        }

        EXPECT_EQ (c.isGliding(), gliding);
        for (int start = 1000; start < n; start += 100)
        {
            if (cutShort && start == 1500)
                c.setThreshold (-20.0f);
            block (start, std::min (100, n - start));
        }
        return wet;
    };

    const auto glided = run (true, false), direct = run (false, false);
    const auto total = glided[999] - direct[1999];
    float largest = 0.0f;
    for (int i = 1000; i < 1000 + glide; ++i)
    {
        ASSERT_LE (glided[(size_t) i], glided[(size_t) i - 1]) << i;
        largest = std::max (largest, glided[(size_t) i - 1] - glided[(size_t) i]);
    }

    EXPECT_GT (total, r.leastChange);
    EXPECT_LE (largest, 2.0f * total / glide);
    EXPECT_NE (glided[1000 + glide - 2], direct[1000 + glide - 2]);
    EXPECT_EQ (0, std::memcmp (glided.data() + 1000 + glide - 1, direct.data() + 1000 + glide - 1,
                               sizeof (float) * (size_t) (n - 1000 - glide + 1)));
    EXPECT_NEAR (toDb (direct.back()) - r.levelDb,
                 vexalt::gainlaw::gainDb (r.levelDb, r.toThresholdDb, 8.0, r.kneeDb), 0.01);

    // setThreshold in the middle of a glide ends it at once.
    const auto cut = run (true, true);
    EXPECT_NE (cut[1499], direct[1499]);
    const auto ratioAtOnce = [&]
    {
        vexalt::SidechainCompressor c;
        setUp (c);
        c.setThreshold (-20.0f);
        c.setRatio (8.0f);
        std::vector<float> wet (n, fromDb (r.levelDb)), scratch (n);
        float* w[] = { wet.data() };
        float* sc[] = { scratch.data() };
        c.process (w, w, sc, 1, n);
        return wet.back();
    }();
    EXPECT_EQ (cut.back(), ratioAtOnce);
    }
}
