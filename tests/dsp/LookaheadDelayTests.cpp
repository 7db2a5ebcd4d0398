#include <gtest/gtest.h>

#include "LookaheadDelay.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int maxDelay = 480, maxBlock = 256, fade = 240;

std::vector<float> sine (int length, double cyclesPerSample, double phase = 0.0)
{
    std::vector<float> s ((size_t) length);
    for (int i = 0; i < length; ++i)
        s[(size_t) i] = (float) (0.8 * std::sin (phase + 2.0 * M_PI * cyclesPerSample * i));
    return s;
}

struct Change
{
    int atSample, delay;
};

/** Runs two channels through the delay in pieces of `piece`, setting each change's delay
    before the piece that holds its sample. */
std::vector<std::vector<float>> run (vexalt::LookaheadDelay& d, const std::vector<float>& left,
                                     const std::vector<float>& right, int piece, std::vector<Change> changes = {})
{
    std::vector<std::vector<float>> out { left, right };
    const int length = (int) left.size();

    for (int start = 0; start < length; start += piece)
    {
        const int n = std::min (piece, length - start);
        for (const auto& c : changes)
            if (c.atSample >= start && c.atSample < start + n)
                d.setDelay (c.delay);

        float* io[] = { out[0].data() + start, out[1].data() + start };
        d.process (io, io, 2, n);
    }

    return out;
}
} // namespace

// At a delay of 0 the signal passes untouched; at a steady delay each channel comes out
// exactly that many samples late, silence before it, whatever the pieces.
TEST (LookaheadDelay, SteadyDelayIsExactInEveryPieceSize)
{
    const auto left = sine (3000, 0.013), right = sine (3000, 0.007, 1.0);

    for (const int delay : { 0, 1, 37, maxDelay })
    for (const int piece : { 1, 31, maxBlock })
    {
        SCOPED_TRACE (testing::Message() << "delay " << delay << ", pieces of " << piece);
        vexalt::LookaheadDelay d;
        d.prepare (maxDelay, maxBlock, fade);
        d.setDelay (delay);
        d.reset();
        EXPECT_EQ (d.isActive(), delay > 0);

        const auto out = run (d, left, right, piece);
        for (int i = 0; i < 3000; ++i)
        {
            const auto at = (size_t) i;
            ASSERT_EQ (out[0][at], i < delay ? 0.0f : left[at - (size_t) delay]) << i;
            ASSERT_EQ (out[1][at], i < delay ? 0.0f : right[at - (size_t) delay]) << i;
        }
    }
}

// A change while the signal plays never steps it: once enough of the signal is kept, the
// two delays crossfade, and after the fade the output is the input at the new delay
// exactly. The largest step between samples stays that of the sine itself (plus the
// fade's share), and how the block is split changes nothing.
TEST (LookaheadDelay, ChangesCrossfadeWithoutAStep)
{
    const double cycles = 0.004;
    const auto left = sine (6000, cycles), right = sine (6000, cycles, 2.0);
    const float sineStep = (float) (0.8 * 2.0 * M_PI * cycles);

    const struct
    {
        std::vector<Change> changes;
        int finalDelay, settledBy;
    } cases[] = {
        // Changes fall on the start of a piece in every split, so each split hears them at
        // the same sample.
        { { { 1024, 300 } }, 300, 1024 + 300 + fade },                     // from 0: keeps 300 first
        { { { 0, 100 }, { 2048, 400 } }, 400, 2048 + fade },               // longer
        { { { 0, 400 }, { 2048, 50 } }, 50, 2048 + fade },                 // shorter
        { { { 0, 200 }, { 2048, 0 } }, 0, 2048 + fade },                   // back to none
        { { { 0, 200 }, { 2048, 350 }, { 2176, 10 } }, 10, 2048 + 2 * fade }, // a change during a change
    };

    for (const auto& c : cases)
    {
        std::vector<std::vector<float>> first;

        for (const int piece : { 1, 64, 128 })
        {
            SCOPED_TRACE (testing::Message() << "final delay " << c.finalDelay << ", pieces of " << piece);
            vexalt::LookaheadDelay d;
            d.prepare (maxDelay, maxBlock, fade);
            const auto out = run (d, left, right, piece, c.changes);

            if (first.empty())
                first = out;
            else
                EXPECT_EQ (out, first);

            // From the first change on: no step beyond the sine's own, with room for the
            // crossfade between two readings of it.
            const auto from = (size_t) c.changes.front().atSample + (size_t) c.changes.front().delay + 1;
            float largest = 0.0f;
            for (size_t i = from; i < out[0].size(); ++i)
                largest = std::max (largest, std::abs (out[0][i] - out[0][i - 1]));
            EXPECT_LT (largest, sineStep + 2.0f * 0.8f / fade);

            for (int i = c.settledBy; i < 6000; ++i)
                ASSERT_EQ (out[0][(size_t) i], left[(size_t) (i - c.finalDelay)]) << i;

            EXPECT_EQ (d.getDelay(), c.finalDelay);
            EXPECT_EQ (d.isActive(), c.finalDelay > 0);
        }
    }
}

// reset() forgets the signal: what follows starts from silence at the delay set.
TEST (LookaheadDelay, ResetLeavesSilence)
{
    vexalt::LookaheadDelay d;
    d.prepare (maxDelay, maxBlock, fade);
    d.setDelay (120);
    d.reset();
    run (d, sine (1000, 0.01), sine (1000, 0.02), 100);

    d.reset();
    const auto out = run (d, std::vector<float> (200, 0.5f), std::vector<float> (200, 0.5f), 64);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ (out[0][(size_t) i], i < 120 ? 0.0f : 0.5f) << i;
}
