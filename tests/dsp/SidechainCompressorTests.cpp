#include <gtest/gtest.h>

#include "SidechainCompressor.h"

#include <cmath>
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
}
