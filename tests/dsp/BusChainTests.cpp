#include <gtest/gtest.h>

#include "BusChain.h"
#include "HalfBandTaps.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The whole chain driven without a host: blocks longer than the prepared size give what
// prepared-size blocks give; bypass keeps the audio in time and fades over its length;
// the levels are the block's peaks; the key is delayed with the drive and heard only
// when it is whole.

namespace
{
using vexalt::BusChain;

constexpr double rate = 48000.0;

std::vector<vexalt::HalfBandOversampler::Taps> testStages()
{
    using vexalt::test::halfBand;
    return { halfBand (23), halfBand (7), halfBand (5), halfBand (3) };
}

// Signals of channels x samples: noise under a slow swell and a low tone, peaks a little
// above full scale, so the compressor works on most samples.
struct Signal
{
    std::vector<std::vector<float>> channels;

    Signal (int numChannels, int numSamples, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-0.4f, 0.4f);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            std::vector<float> c ((size_t) numSamples);
            for (int i = 0; i < numSamples; ++i)
            {
                const auto t = i / rate;
                const auto swell = 0.5 + 0.5 * std::sin (2.0 * 3.141592653589793 * 3.1 * t + ch);
                c[(size_t) i] = (float) (swell * (0.7 * std::sin (2.0 * 3.141592653589793 * 90.0 * t) + noise (random)) * 1.2);
            }
            channels.push_back (std::move (c));
        }
    }

    int numSamples() const { return (int) channels.front().size(); }
};

BusChain::Settings defaults()
{
    BusChain::Settings s;
    s.thresholdDb = -10.0f;
    s.ratio = 2.0f;
    s.attackMs = 30.0f;
    s.releaseMs = 600.0f;
    s.highPassHz = 80.0f;
    s.drive = 0.1f;
    return s;
}

// Host blocks of blockSize over length samples (the last one shorter), each cut into
// pieces of up to pieceSize.
std::vector<int> blocksOf (int length, int blockSize, int pieceSize = 1 << 30)
{
    std::vector<int> lengths;
    for (int start = 0; start < length; start += blockSize)
    {
        const auto block = std::min (blockSize, length - start);
        for (int done = 0; done < block; done += pieceSize)
            lengths.push_back (std::min (pieceSize, block - done));
    }
    return lengths;
}

using SettingsAt = std::function<BusChain::Settings (int start)>;

// first for the blocks that start before thenFrom, then for the rest.
SettingsAt firstThen (const BusChain::Settings& first, const BusChain::Settings& then, int thenFrom)
{
    return [=] (int start) { return start < thenFrom ? first : then; };
}

// Runs main (and key) through a prepared chain in host blocks of the lengths given, each
// with the settings for where it starts; returns the largest levels any block gave.
BusChain::Levels run (BusChain& chain, Signal& main, Signal* key, const std::vector<int>& lengths,
                      const SettingsAt& settingsAt, bool keyHeard = true)
{
    BusChain::Levels largest;
    int start = 0;
    for (const auto length : lengths)
    {
        std::vector<float*> mainPointers, keyPointers;
        for (auto& c : main.channels)
            mainPointers.push_back (c.data() + start);
        if (key != nullptr)
            for (auto& c : key->channels)
                keyPointers.push_back (c.data() + start);

        BusChain::Buses buses;
        buses.main = mainPointers.data();
        buses.mainChannels = (int) mainPointers.size();
        buses.key = keyPointers.data();
        buses.keyChannels = (int) keyPointers.size();
        buses.keyHeard = keyHeard;
        buses.numSamples = length;

        const auto levels = chain.process (settingsAt (start), buses);
        start += length;
        largest.input = std::max (largest.input, levels.input);
        largest.output = std::max (largest.output, levels.output);
        largest.key = std::max (largest.key, levels.key);
        largest.keyHeard = largest.keyHeard || levels.keyHeard;
    }
    return largest;
}

struct ChainCase
{
    const char* name;
    void (*change) (BusChain::Settings&);
    int keyChannels;
};

const ChainCase chainCases[] = {
    { "defaults", [] (BusChain::Settings&) {}, 0 },
    { "moving drive, mix, output, threshold and ratio",
      [] (BusChain::Settings& s) { s.drive = 0.7f; s.mix = 0.6f; s.outputDb = -4.0f; s.thresholdDb = -25.0f; s.ratio = 8.0f; }, 0 },
    { "no high-pass, knee, auto release, link",
      [] (BusChain::Settings& s) { s.highPassHz = 0.0f; s.kneeDb = 12.0f; s.autoRelease = true; s.linkPercent = 60.0f; }, 0 },
    { "2x, lookahead", [] (BusChain::Settings& s) { s.quality = 1; s.lookaheadSamples = 37; }, 0 },
    { "16x, M/S", [] (BusChain::Settings& s) { s.quality = 4; s.midSide = true; s.thresholdDb = -20.0f; }, 0 },
    { "stereo key at 4x, M/S", [] (BusChain::Settings& s) { s.keyOn = true; s.quality = 2; s.midSide = true; }, 2 },
    { "mono key, lookahead", [] (BusChain::Settings& s) { s.keyOn = true; s.lookaheadSamples = 100; s.highPassHz = 150.0f; }, 1 },
    { "bypassing", [] (BusChain::Settings& s) { s.bypassed = true; s.quality = 3; s.lookaheadSamples = 20; }, 0 },
};

float largestMagnitude (const std::vector<float>& c)
{
    float m = 0.0f;
    for (auto x : c)
        m = std::max (m, std::abs (x));
    return m;
}
} // namespace

// Blocks longer than the prepared size are processed in prepared-size pieces: the same
// bits as a host that hands over those pieces one by one, key included, and the same
// peaks.
TEST (BusChain, LongBlocksGiveWhatPreparedSizeBlocksGive)
{
    constexpr int prepared = 64, length = 6000;

    for (const auto& c : chainCases)
    {
        SCOPED_TRACE (c.name);
        const auto first = defaults();
        auto then = first;
        c.change (then);
        // The quality and lookahead are those prepared with, as announced before playing.
        auto initial = first;
        initial.quality = then.quality;
        initial.lookaheadSamples = then.lookaheadSamples;

        Signal mainA (2, length, 3), mainB (2, length, 3);
        Signal keyA (std::max (1, c.keyChannels), length, 4), keyB (std::max (1, c.keyChannels), length, 4);

        BusChain a (testStages()), b (testStages());
        a.prepare (rate, prepared, 480, initial);
        b.prepare (rate, prepared, 480, initial);

        const auto levelsA = run (a, mainA, c.keyChannels > 0 ? &keyA : nullptr, blocksOf (length, 1000, prepared),
                                  firstThen (initial, then, 1000));
        const auto levelsB = run (b, mainB, c.keyChannels > 0 ? &keyB : nullptr, blocksOf (length, 1000),
                                  firstThen (initial, then, 1000));

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (mainA.channels[(size_t) ch], mainB.channels[(size_t) ch]) << "channel " << ch;
        EXPECT_EQ (keyA.channels, keyB.channels);
        EXPECT_EQ (levelsA.input, levelsB.input);
        EXPECT_EQ (levelsA.output, levelsB.output);
        EXPECT_EQ (levelsA.key, levelsB.key);
        EXPECT_EQ (levelsA.keyHeard, c.keyChannels > 0);
        EXPECT_EQ (levelsB.keyHeard, c.keyChannels > 0);
    }
}

// With the dry signal alone in the mix, processing and bypass both give the input
// delayed by the latency (drive and lookahead): switching bypass back and forth, fades
// included, never moves the audio in time or changes a bit of it.
TEST (BusChain, BypassKeepsTheAudioInTime)
{
    constexpr int block = 100, length = 12000;

    for (const auto& [quality, lookahead] : { std::pair { 0, 0 }, std::pair { 2, 0 }, std::pair { 0, 48 }, std::pair { 4, 200 } })
    {
        SCOPED_TRACE ("quality " + std::to_string (quality) + ", lookahead " + std::to_string (lookahead));
        auto s = defaults();
        s.mix = 0.0f;
        s.quality = quality;
        s.lookaheadSamples = lookahead;

        BusChain chain (testStages());
        chain.prepare (rate, block, 480, s);
        const auto latency = chain.latencyOf (quality) + lookahead;

        const Signal input (2, length, 5);
        auto io = input;
        run (chain, io, nullptr, blocksOf (length, block), [&] (int start)
        {
            // On and off, some fades cut short, some run out.
            auto now = s;
            now.bypassed = (start / block) % 7 == 2 || (start / block) % 7 == 3 || (start / block) % 11 == 5;
            return now;
        });

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ (io.channels[(size_t) ch][(size_t) i],
                           i >= latency ? input.channels[(size_t) ch][(size_t) (i - latency)] : 0.0f)
                    << "channel " << ch << ", sample " << i;
    }
}

// Bypassing crossfades from the processed signal to the delayed input over
// bypassFadeSeconds: before the switch the chain plays as one never bypassed, from the
// fade's end on the delayed input itself, and in between neither.
TEST (BusChain, BypassFadesOverItsLength)
{
    constexpr int block = 256, length = 8192, switchAt = 4096;
    const auto fade = (int) std::lround (rate * BusChain::bypassFadeSeconds);

    for (const auto quality : { 0, 3 })
    {
        SCOPED_TRACE ("quality " + std::to_string (quality));
        auto s = defaults();
        s.thresholdDb = -30.0f;
        s.ratio = 10.0f;
        s.drive = 0.8f;
        s.quality = quality;

        const Signal input (2, length, 6);
        Signal processed = input, switched = input;
        BusChain never (testStages()), bypassing (testStages());
        never.prepare (rate, block, 0, s);
        bypassing.prepare (rate, block, 0, s);
        auto bypassed = s;
        bypassed.bypassed = true;

        run (never, processed, nullptr, blocksOf (length, block), firstThen (s, s, 0));
        run (bypassing, switched, nullptr, blocksOf (length, block), firstThen (s, bypassed, switchAt));

        const auto latency = bypassing.latencyOf (quality);
        float fromProcessed = 0.0f, fromBypassed = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& out = switched.channels[(size_t) ch];
            for (int i = 0; i < switchAt; ++i)
                ASSERT_EQ (out[(size_t) i], processed.channels[(size_t) ch][(size_t) i]) << "sample " << i;
            for (int i = switchAt + fade; i < length; ++i)
                ASSERT_EQ (out[(size_t) i], input.channels[(size_t) ch][(size_t) (i - latency)]) << "sample " << i;
            for (int i = switchAt + fade / 4; i < switchAt + 3 * fade / 4; ++i)
            {
                fromProcessed = std::max (fromProcessed, std::abs (out[(size_t) i] - processed.channels[(size_t) ch][(size_t) i]));
                fromBypassed = std::max (fromBypassed, std::abs (out[(size_t) i] - input.channels[(size_t) ch][(size_t) (i - latency)]));
            }
        }
        EXPECT_GT (fromProcessed, 1.0e-3f);
        EXPECT_GT (fromBypassed, 1.0e-3f);
    }
}

// The levels are the block's peak magnitudes: the input as it comes (at 1x without a
// lookahead), the output as it leaves, channels past the second counting for both and
// passing untouched, and the key as the detector hears it; bypassed, input and output
// are the input's.
TEST (BusChain, LevelsAreTheBlocksPeaks)
{
    constexpr int length = 700;

    struct Case
    {
        const char* name;
        bool keyOn, keyHeard, bypassed;
    };

    for (const auto& c : { Case { "key", true, true, false }, Case { "key off", false, true, false },
                           Case { "key not whole", true, false, false }, Case { "bypassed", true, true, true } })
    {
        SCOPED_TRACE (c.name);
        auto s = defaults();
        s.thresholdDb = -25.0f;
        s.outputDb = 5.0f;
        s.keyOn = c.keyOn;
        s.bypassed = c.bypassed;

        BusChain chain (testStages());
        chain.prepare (rate, 256, 0, s);

        const Signal input (3, length, 8), keyIn (1, length, 9);
        auto io = input;
        auto key = keyIn;
        const auto levels = run (chain, io, &key, { length }, firstThen (s, s, 0), c.keyHeard);

        EXPECT_EQ (levels.input, std::max ({ largestMagnitude (input.channels[0]), largestMagnitude (input.channels[1]),
                                             largestMagnitude (input.channels[2]) }));
        EXPECT_EQ (levels.output, std::max ({ largestMagnitude (io.channels[0]), largestMagnitude (io.channels[1]),
                                              largestMagnitude (io.channels[2]) }));
        EXPECT_EQ (io.channels[2], input.channels[2]);
        EXPECT_EQ (io.channels[0] == input.channels[0], c.bypassed);

        const auto heard = c.keyOn && c.keyHeard && ! c.bypassed;
        EXPECT_EQ (levels.keyHeard, heard);
        EXPECT_EQ (levels.key, heard ? largestMagnitude (keyIn.channels[0]) : 0.0f);
    }
}

// Above 1x the key goes through the drive's delay, in place, whether or not the detector
// hears it, so it stays in time with the audio; at 1x it is left alone.
TEST (BusChain, KeyIsDelayedWithTheDrive)
{
    constexpr int length = 3000, block = 512;

    for (const auto quality : { 0, 1, 4 })
        for (const auto keyHeard : { true, false })
        {
            SCOPED_TRACE ("quality " + std::to_string (quality) + (keyHeard ? "" : ", key not whole"));
            auto s = defaults();
            s.keyOn = true;
            s.quality = quality;

            BusChain chain (testStages());
            chain.prepare (rate, block, 0, s);
            const auto latency = chain.latencyOf (quality);

            Signal io (2, length, 10);
            const Signal keyIn (2, length, 11);
            auto key = keyIn;
            run (chain, io, &key, blocksOf (length, block), firstThen (s, s, 0), keyHeard);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ (key.channels[(size_t) ch][(size_t) i],
                               i >= latency ? keyIn.channels[(size_t) ch][(size_t) (i - latency)] : 0.0f)
                        << "channel " << ch << ", sample " << i;
        }
}
