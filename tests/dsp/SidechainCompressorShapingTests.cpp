#include <gtest/gtest.h>

#include "GainLaw.h"
#include "SidechainCompressor.h"
#include "SidechainHighPass.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// The soft knee and auto release: the knee's static curve against the gain law in
// decibels, auto release's recovery after short and long compression, and both kept to
// the bits of the plain compressor when off, independent of the block split.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr double twoPi = 6.283185307179586;

double toDb (double gain) { return 20.0 * std::log10 (gain); }
float fromDb (float db) { return std::pow (10.0f, db / 20.0f); }

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

using Signal = std::vector<std::vector<float>>;

/** Noise in bursts of several levels with a slow sine under it, so the envelopes cross
    the threshold and the knee both ways. */
Signal programSignal (int numChannels, int n)
{
    Signal s ((size_t) numChannels, std::vector<float> ((size_t) n));
    uint32_t state = 17;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < n; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const auto noise = (float) (state >> 8) / 8388608.0f - 1.0f;
            const float levels[] = { 0.9f, 0.02f, 0.3f, 1.6f, 0.0f, 0.12f };
            const auto level = levels[(i / 1700 + ch) % 6];
            s[(size_t) ch][(size_t) i] = level * (0.6f * noise + 0.4f * (float) std::sin (0.003 * i + ch));
        }
    return s;
}

enum class Path { plain, highPass, keyed };

/** A compressor and the filter of its detector path, fed blocks of a signal. */
struct Rig
{
    vexalt::SidechainCompressor compressor;
    vexalt::SidechainHighPass filter;
    Path path = Path::plain;

    Rig (Path p, float link, float kneeDb, bool autoRelease) : path (p)
    {
        compressor.prepare (sampleRate);
        compressor.setGlideTime (sampleRate, 0.02);
        compressor.setThreshold (-18.0f);
        compressor.setRatio (4.0f);
        compressor.setAttack (2.0f);
        compressor.setRelease (80.0f);
        compressor.setLink (link);
        compressor.setKnee (kneeDb);
        compressor.setAutoRelease (autoRelease);

        // A second-order high-pass near 90 Hz at 48 kHz (b0, b1, b2, a1, a2).
        const float coefficients[] = { 0.991700f, -1.983400f, 0.991700f, -1.983332f, 0.983468f };
        filter.setCoefficients (coefficients);
    }

    /** Compresses signal[start, start + n) in place. */
    void run (Signal& wet, const Signal& input, int start, int n)
    {
        const auto channels = (int) wet.size();
        std::vector<std::vector<float>> side ((size_t) channels, std::vector<float> ((size_t) n)), scratch = side;
        float* w[2] {};
        const float* in[2] {};
        float* sidePointers[2] {};
        float* scratchPointers[2] {};
        for (int ch = 0; ch < channels; ++ch)
        {
            w[ch] = wet[(size_t) ch].data() + start;
            in[ch] = input[(size_t) ch].data() + start;
            sidePointers[ch] = side[(size_t) ch].data();
            scratchPointers[ch] = scratch[(size_t) ch].data();
        }

        switch (path)
        {
            case Path::plain:
                compressor.process (w, in, scratchPointers, channels, n);
                break;
            case Path::highPass:
                compressor.processWithHighPass (w, in, filter, 1.5f, sidePointers, scratchPointers, channels, n);
                break;
            case Path::keyed:
                compressor.processKeyed (w, in, nullptr, 1.5f, sidePointers, scratchPointers, channels, n);
                break;
        }
    }
};

/** The signal through a rig in blocks of the sizes given in turn (cycled), a glide of
    threshold and ratio starting at sample glideAt. */
Signal runInBlocks (Rig& rig, const Signal& input, const std::vector<int>& blockSizes, int glideAt)
{
    auto wet = input;
    const auto n = (int) input[0].size();
    size_t next = 0;
    bool glided = false;

    for (int start = 0; start < n;)
    {
        auto length = std::min (blockSizes[next++ % blockSizes.size()], n - start);
        if (! glided && start + length > glideAt)
        {
            if (start < glideAt)
                length = glideAt - start;
            else
            {
                rig.compressor.glideTo (-26.0f, 6.0f);
                glided = true;
            }
        }

        rig.run (wet, input, start, length);
        start += length;
    }
    return wet;
}

/** Steady levels (dB) through one channel, or two with the second `otherDb` lower,
    long enough for the 1 ms envelopes to settle: the gains in dB at the end. */
std::vector<double> steadyGainsDb (float thresholdDb, float ratio, float kneeDb, float levelDb, int channels,
                                   float link = 0.0f, float otherDb = 0.0f)
{
    vexalt::SidechainCompressor c;
    c.prepare (sampleRate);
    c.setThreshold (thresholdDb);
    c.setRatio (ratio);
    c.setAttack (1.0f);
    c.setRelease (1.0f);
    c.setKnee (kneeDb);
    c.setLink (link);

    const int n = 4800;
    Signal detector { std::vector<float> (n, fromDb (levelDb)), std::vector<float> (n, fromDb (levelDb - otherDb)) };
    Signal wet (2, std::vector<float> (n, 1.0f)), scratch = wet;
    const float* d[] = { detector[0].data(), detector[1].data() };
    float* w[] = { wet[0].data(), wet[1].data() };
    float* s[] = { scratch[0].data(), scratch[1].data() };
    c.process (w, d, s, channels, n);
    return { toDb (wet[0].back()), toDb (wet[1].back()) };
}

// The static curve: levels below, at the edges of, inside and above the knee, for widths
// from the hard knee to the widest, against gainlaw::gainDb, mono and stereo linked
// (fully: both sides take the louder one's gain; half: each moves half way to it).
TEST (SidechainCompressorKnee, SteadyGainFollowsTheGainLawAtEveryLevel)
{
    struct Setting { float thresholdDb, ratio; };
    const Setting settings[] = { { -20.0f, 4.0f }, { -10.0f, 2.0f }, { -30.0f, 10.0f } };
    const float widths[] = { 0.0f, 6.0f, 12.0f, 24.0f };
    // Relative to the threshold, in units of half the width (and plain dB around it).
    const float intoKnee[] = { -1.5f, -1.05f, -0.9f, -0.5f, -0.1f, 0.0f, 0.3f, 0.7f, 0.95f, 1.05f, 2.0f };
    const float plainDb[] = { -25.0f, -3.0f, 0.5f, 4.0f, 18.0f };

    for (const auto& s : settings)
    for (const float w : widths)
    {
        std::vector<float> levels;
        for (const float k : intoKnee)
            levels.push_back (s.thresholdDb + k * (w > 0.0f ? 0.5f * w : 1.0f));
        for (const float p : plainDb)
            levels.push_back (s.thresholdDb + p);

        for (const float level : levels)
        {
            SCOPED_TRACE (testing::Message() << "threshold " << s.thresholdDb << " dB, ratio " << s.ratio
                                             << ", knee " << w << " dB, level " << level << " dB");
            const auto expected = vexalt::gainlaw::gainDb (level, s.thresholdDb, s.ratio, w);
            EXPECT_NEAR (steadyGainsDb (s.thresholdDb, s.ratio, w, level, 1)[0], expected, 0.01);

            // The other side 6 dB lower: its own gain is the curve's there.
            const auto quieter = vexalt::gainlaw::gainDb (level - 6.0, s.thresholdDb, s.ratio, w);
            const auto full = steadyGainsDb (s.thresholdDb, s.ratio, w, level, 2, 1.0f, 6.0f);
            EXPECT_NEAR (full[0], expected, 0.01);
            EXPECT_NEAR (full[1], expected, 0.01);

            const auto half = steadyGainsDb (s.thresholdDb, s.ratio, w, level, 2, 0.5f, 6.0f);
            const auto halfWay = 0.5 * (std::pow (10.0, quieter / 20.0) + std::pow (10.0, expected / 20.0));
            EXPECT_NEAR (half[0], expected, 0.01);
            EXPECT_NEAR (half[1], toDb (halfWay), 0.01);
        }
    }
}

// The kernels: every instruction set gives the same bits; above the knee they are the hard
// knee's bits; the per-value settings give the fixed settings' bits where they agree; and
// the whole range, zero, infinity and NaN included, is handled as the hard knee has it.
TEST (SidechainCompressorKnee, KernelsAgreeAcrossInstructionSetsAndWithTheHardKneeAboveIt)
{
    std::vector<float> env;
    for (int i = 0; i < 997; ++i)
        env.push_back (std::pow (10.0f, -6.0f + 7.0f * (float) i / 997.0f));
    for (const float special : { 0.0f, 1.0e-40f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(), 3.0e38f })
        env.push_back (special);

    const float threshold = fromDb (-20.0f), thresholdInverse = 1.0f / threshold, exponent = 1.0f / 4.0f - 1.0f;
    const auto& kernelSets = vexalt::vecmath::availableKernels();
    ASSERT_GT (kernelSets.size(), 0u);

    for (const float width : { 0.5f, 6.0f, 12.0f, 24.0f })
    {
        SCOPED_TRACE (width);
        std::vector<float> reference;

        for (const auto& k : kernelSets)
        {
            SCOPED_TRACE (k.name);
            auto knee = env, hard = env, moving = env;
            k.kneeGainFromEnvelope (knee.data(), threshold, thresholdInverse, exponent, width, (int) knee.size());
            k.gainFromEnvelope (hard.data(), threshold, thresholdInverse, exponent, (int) hard.size());
            const std::vector<float> t (env.size(), threshold), ti (env.size(), thresholdInverse), e (env.size(), exponent);
            k.movingKneeGainFromEnvelope (moving.data(), t.data(), ti.data(), e.data(), width, (int) moving.size());

            EXPECT_TRUE (sameBits (knee, moving));

            // Applied to a signal, one channel or two: the gains multiplied in, to the bit.
            const std::vector<float> signal (env.size(), -0.75f);
            std::vector<float> product (env.size());
            for (size_t i = 0; i < env.size(); ++i)
                product[i] = signal[i] * knee[i];
            for (const int channels : { 1, 2 })
            {
                std::vector<std::vector<float>> fixedWet (2, signal), movingWet (2, signal);
                float* fw[] = { fixedWet[0].data(), fixedWet[1].data() };
                float* mw[] = { movingWet[0].data(), movingWet[1].data() };
                const float* e2[] = { env.data(), env.data() };
                k.applyKneeGainFromEnvelope (fw, e2, channels, threshold, thresholdInverse, exponent, width, (int) env.size());
                k.applyMovingKneeGainFromEnvelope (mw, e2, channels, t.data(), ti.data(), e.data(), width, (int) env.size());
                for (int ch = 0; ch < channels; ++ch)
                {
                    EXPECT_TRUE (sameBits (fixedWet[(size_t) ch], product)) << channels << " channels";
                    EXPECT_TRUE (sameBits (movingWet[(size_t) ch], product)) << channels << " channels";
                }
            }
            if (reference.empty())
                reference = knee;
            EXPECT_TRUE (sameBits (knee, reference));

            for (size_t i = 0; i < env.size(); ++i)
            {
                const auto overDb = toDb (env[i]) + 20.0;
                if (std::isnan (env[i]))
                    EXPECT_TRUE (std::isnan (knee[i]));
                else if (overDb >= 0.5 * width + 1.0e-3)
                    EXPECT_EQ (0, std::memcmp (&knee[i], &hard[i], sizeof (float))) << env[i];
                else if (overDb <= -0.5 * width)
                    EXPECT_EQ (knee[i], 1.0f) << env[i];
                else
                    EXPECT_NEAR (toDb (knee[i]), vexalt::gainlaw::gainDb (toDb (env[i]), -20.0, 4.0, width), 1.0e-4)
                        << env[i];
            }
        }
    }
}

// Off, both settings leave every path's bits as a compressor never told of them gives,
// also after being switched on and off again; on, they change the output.
TEST (SidechainCompressorShaping, OffGivesThePlainCompressorsBits)
{
    const int n = 12000;
    for (const auto path : { Path::plain, Path::highPass, Path::keyed })
    for (const int channels : { 1, 2 })
    for (const float link : { 0.0f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (testing::Message() << "path " << (int) path << ", " << channels << " channels, link " << link);
        const auto input = programSignal (channels, n);

        Rig plain (path, link, 0.0f, false);
        Rig toggled (path, link, 9.0f, true);
        toggled.compressor.setKnee (0.0f);
        toggled.compressor.setAutoRelease (false);
        Rig knee (path, link, 9.0f, false), autoRelease (path, link, 0.0f, true);

        const std::vector<int> blocks { 256 };
        const auto expected = runInBlocks (plain, input, blocks, 5000);
        const auto got = runInBlocks (toggled, input, blocks, 5000);
        const auto withKnee = runInBlocks (knee, input, blocks, 5000);
        const auto withAutoRelease = runInBlocks (autoRelease, input, blocks, 5000);
        for (int ch = 0; ch < channels; ++ch)
        {
            EXPECT_TRUE (sameBits (got[(size_t) ch], expected[(size_t) ch])) << "channel " << ch;
            EXPECT_FALSE (sameBits (withKnee[(size_t) ch], expected[(size_t) ch])) << "channel " << ch;
            EXPECT_FALSE (sameBits (withAutoRelease[(size_t) ch], expected[(size_t) ch])) << "channel " << ch;
        }
    }
}

// Knee and auto release, alone and together, on every path, mono and stereo, linked or
// not, through a glide: the same bits whatever the block sizes.
TEST (SidechainCompressorShaping, ResultsDoNotDependOnTheBlockSplit)
{
    const int n = 12000;
    struct Setting { float kneeDb; bool autoRelease; };
    const Setting settings[] = { { 12.0f, false }, { 0.0f, true }, { 24.0f, true } };

    for (const auto& s : settings)
    for (const auto path : { Path::plain, Path::highPass, Path::keyed })
    for (const int channels : { 1, 2 })
    for (const float link : { 0.0f, 0.5f, 1.0f })
    {
        if (channels == 1 && link > 0.0f)
            continue;

        SCOPED_TRACE (testing::Message() << "knee " << s.kneeDb << ", auto " << s.autoRelease << ", path "
                                         << (int) path << ", " << channels << " channels, link " << link);
        const auto input = programSignal (channels, n);
        Rig whole (path, link, s.kneeDb, s.autoRelease), split (path, link, s.kneeDb, s.autoRelease);
        const auto expected = runInBlocks (whole, input, { n }, 5000);
        const auto got = runInBlocks (split, input, { 1, 7, 64, 33, 512, 3, 129, 16, 1000, 17 }, 5000);

        for (int ch = 0; ch < channels; ++ch)
            EXPECT_TRUE (sameBits (got[(size_t) ch], expected[(size_t) ch])) << "channel " << ch;
    }
}

// Unlinked, each channel of a stereo pair gets the bits it gets alone, on every path,
// with the knee, auto release and both.
TEST (SidechainCompressorShaping, UnlinkedStereoGivesEachChannelItsMonoBits)
{
    const int n = 12000;
    const auto input = programSignal (2, n);
    struct Setting { float kneeDb; bool autoRelease; };

    for (const auto& s : { Setting { 12.0f, false }, Setting { 0.0f, true }, Setting { 6.0f, true } })
    for (const auto path : { Path::plain, Path::highPass, Path::keyed })
    {
        SCOPED_TRACE (testing::Message() << "knee " << s.kneeDb << ", auto " << s.autoRelease << ", path " << (int) path);
        Rig stereo (path, 0.0f, s.kneeDb, s.autoRelease);
        const auto both = runInBlocks (stereo, input, { 100, 333 }, 5000);

        for (int ch = 0; ch < 2; ++ch)
        {
            Rig mono (path, 0.0f, s.kneeDb, s.autoRelease);
            const auto alone = runInBlocks (mono, { input[(size_t) ch] }, { 100, 333 }, 5000);
            EXPECT_TRUE (sameBits (both[(size_t) ch], alone[0])) << "channel " << ch;
        }
    }
}

/** Auto release's recovery: a 1 kHz sine for burstMs that takes 6 dB (threshold -10 dB,
    ratio as given, attack 10 ms), then silence. Returns the deepest gain in the last
    10 ms of the burst (dB) and how long after the burst the gain takes to come back
    within 1 dB of unity (ms), read from unity wet signals. */
struct Recovery { double reductionDb, recoveryMs; };

Recovery recoveryAfter (double burstMs, float ratio, bool autoRelease, int channels = 1, float link = 0.0f)
{
    Rig rig (Path::plain, link, 0.0f, autoRelease);
    auto& c = rig.compressor;
    c.setThreshold (-10.0f);
    c.setRatio (ratio);
    c.setAttack (10.0f);
    c.setRelease (600.0f);

    // 6 dB of reduction: the peak 6 / (1 - 1/ratio) dB over the threshold.
    const auto peak = fromDb (-10.0f + 6.0f / (1.0f - 1.0f / ratio));
    const int burst = (int) (burstMs * sampleRate / 1000.0), n = burst + (int) (3.0 * sampleRate);
    Signal detector ((size_t) channels, std::vector<float> ((size_t) n, 0.0f));
    for (int i = 0; i < burst; ++i)
    {
        detector[0][(size_t) i] = peak * (float) std::sin (twoPi * 1000.0 * i / sampleRate);
        if (channels > 1)
            detector[1][(size_t) i] = 0.5f * detector[0][(size_t) i];
    }

    Signal wet ((size_t) channels, std::vector<float> ((size_t) n, 1.0f));
    for (int start = 0; start < n; start += 512)
        rig.run (wet, detector, start, std::min (512, n - start));

    const auto& gain = wet[0];
    const auto deepest = *std::min_element (gain.begin() + burst - 480, gain.begin() + burst);
    int back = burst;
    while (back < n && toDb (gain[(size_t) back]) < -1.0)
        ++back;

    return { toDb (deepest), (back - burst) * 1000.0 / sampleRate };
}

// A short burst recovers fast, a long one slowly: within 1 dB in under 200 ms after 50 ms
// of 6 dB reduction, in over 600 ms after 3 s of it. Without auto release both recover
// alike, at the release setting's pace. Mono and stereo linked (the louder left side).
TEST (SidechainCompressorAutoRelease, RecoveryDependsOnHowLongTheGainWasReduced)
{
    for (const float ratio : { 2.0f, 4.0f })
    for (const auto& [channels, link] : { std::pair { 1, 0.0f }, std::pair { 2, 1.0f } })
    {
        SCOPED_TRACE (testing::Message() << "ratio " << ratio << ", " << channels << " channels");
        const auto shortBurst = recoveryAfter (50.0, ratio, true, channels, link);
        const auto longBurst = recoveryAfter (3000.0, ratio, true, channels, link);

        EXPECT_NEAR (shortBurst.reductionDb, -6.0, 0.5);
        EXPECT_NEAR (longBurst.reductionDb, -6.0, 0.5);
        EXPECT_LT (shortBurst.recoveryMs, 200.0);
        EXPECT_GT (longBurst.recoveryMs, 600.0);

        const auto shortPlain = recoveryAfter (50.0, ratio, false, channels, link);
        const auto longPlain = recoveryAfter (3000.0, ratio, false, channels, link);
        EXPECT_NEAR (shortPlain.recoveryMs, longPlain.recoveryMs, 1.0);

        std::printf ("ratio %g, %d channel(s): recovery within 1 dB after 50 ms %.1f ms, after 3 s %.1f ms "
                     "(release 600 ms: %.1f and %.1f ms)\n",
                     (double) ratio, channels, shortBurst.recoveryMs, longBurst.recoveryMs, shortPlain.recoveryMs,
                     longPlain.recoveryMs);
    }
}

// A steady 100 Hz sine held at about 6 dB of reduction: from the first cycles on, the
// gain's ripple over each cycle is no more than the release setting's default (600 ms)
// gives (the fast stage's own), less as the slow stage takes over, and the gain holds still.
TEST (SidechainCompressorAutoRelease, ASteadySineGivesASteadyGain)
{
    const auto gainDb = [] (bool autoRelease, float releaseMs)
    {
        vexalt::SidechainCompressor c;
        c.prepare (sampleRate);
        c.setThreshold (-10.0f);
        c.setRatio (2.0f);
        c.setAttack (10.0f);
        c.setRelease (releaseMs);
        c.setAutoRelease (autoRelease);

        const int n = (int) (4.0 * sampleRate);
        std::vector<float> wet ((size_t) n, 1.0f), detector ((size_t) n), scratch ((size_t) n);
        for (int i = 0; i < n; ++i)
            detector[(size_t) i] = fromDb (2.0f) * (float) std::sin (twoPi * 100.0 * i / sampleRate);
        float* w[] = { wet.data() };
        const float* d[] = { detector.data() };
        float* s[] = { scratch.data() };
        c.process (w, d, s, 1, n);

        std::vector<double> db;
        for (const auto g : wet)
            db.push_back (toDb (g));
        return db;
    };

    const auto ripple = [] (const std::vector<double>& db, int from, int to)
    {
        const auto [lo, hi] = std::minmax_element (db.begin() + from, db.begin() + to);
        return *hi - *lo;
    };

    const auto automatic = gainDb (true, 600.0f), byDefault = gainDb (false, 600.0f);
    const int cycle = (int) (sampleRate / 100.0);

    for (int start = 5 * cycle; start + cycle <= (int) automatic.size(); start += cycle)
        ASSERT_LE (ripple (automatic, start, start + cycle), ripple (byDefault, start, start + cycle) + 1.0e-6) << start;

    // The level of reduction is the default release's, and holds still from cycle to cycle.
    const auto last = (int) automatic.size() - cycle;
    EXPECT_NEAR (*std::min_element (automatic.begin() + last, automatic.end()),
                 *std::min_element (byDefault.begin() + last, byDefault.end()), 0.2);
    EXPECT_NEAR (automatic[(size_t) last], automatic[(size_t) (last - 50 * cycle)], 0.05);
    std::printf ("ripple over the last cycle: auto %.4f dB, release 600 ms %.4f dB\n",
                 ripple (automatic, last, last + cycle), ripple (byDefault, last, last + cycle));
}

// reset() clears both stages and the blend's weight: what follows is a fresh compressor's
// bits. A non-finite input leaves no non-finite state after resetNonFiniteState, and the
// next block is clean, with the knee and auto release on.
TEST (SidechainCompressorAutoRelease, ResetAndNonFiniteInputClearItsState)
{
    const int n = 6000;
    const auto input = programSignal (2, n);

    for (const int channels : { 1, 2 })
    {
        Rig used (Path::plain, 0.5f, 12.0f, true), fresh (Path::plain, 0.5f, 12.0f, true);
        Signal in ((size_t) channels), wetUsed, wetFresh;
        for (int ch = 0; ch < channels; ++ch)
            in[(size_t) ch] = input[(size_t) ch];
        runInBlocks (used, in, { 300 }, n);
        used.compressor.reset();
        wetUsed = runInBlocks (used, in, { 300 }, n);
        wetFresh = runInBlocks (fresh, in, { 300 }, n);
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_TRUE (sameBits (wetUsed[(size_t) ch], wetFresh[(size_t) ch])) << channels << " channels";

        for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE (testing::Message() << poison << ", " << channels << " channels");
            Signal bad ((size_t) channels, std::vector<float> (64, poison));
            used.run (bad, bad, 0, 64);
            used.compressor.resetNonFiniteState();
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_TRUE (std::isfinite (used.compressor.getEnvelope (ch)));

            Signal loud ((size_t) channels, std::vector<float> (4800, 0.5f));
            used.run (loud, loud, 0, 4800);
            for (const auto& channel : loud)
            {
                for (const float x : channel)
                    ASSERT_TRUE (std::isfinite (x));
                EXPECT_LT (channel.back(), 0.5f * fromDb (-1.0f)); // -6 dB, 12 dB over: compressed
            }
        }
    }
}
}
