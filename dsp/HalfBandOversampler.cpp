/*
 * Carries audio up through a cascade of doubling FIR stages, lets it be shaped at the top rate,
 * then brings it back down through the same filters in reverse order. Going up, each stage writes
 * into the next one's input buffer and the last into the top buffer, where down() starts. These
 * buffers hold their history in front of the new block, and the tail of each block is moved there
 * for the next. So prepare() must come first, and each up() needs one down() with the same n and
 * channel count.
 */
#include "HalfBandOversampler.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace vexalt
{
namespace
{
    /** The taps with the centre at an odd index (see Taps). */
    HalfBandOversampler::Taps normalised (const HalfBandOversampler::Taps& taps)
    {
        assert (taps.size() % 2 == 1);
        const auto centre = taps.size() / 2;
        if (centre % 2 == 1)
            return taps;

        // One zero at each end moves the centre by one and keeps the symmetry: 5 taps with centre
        // 2 become 7 with centre 3. The non-zero side taps then fall on even indices, where
        // prepare() collects them.
        HalfBandOversampler::Taps padded (taps.size() + 2, 0.0f);
        std::copy (taps.begin(), taps.end(), padded.begin() + 1);
        return padded;
    }

    /** Moves the last `keep` samples of a buffer whose data ends at `end` to its front. */
    void keepHistory (std::vector<float>& buffer, int end, int keep) noexcept
    {
        // The ranges overlap when the block is shorter than the history, hence memmove: with keep
        // 3 and end 4, samples 1 to 3 move to 0 to 2.
        if (keep > 0)
            std::memmove (buffer.data(), buffer.data() + end - keep, sizeof (float) * (size_t) keep);
    }
}

double HalfBandOversampler::delayOf (const std::vector<Taps>& stageTaps)
{
    // Stage s runs at 2^(s+1) times the host's rate, where its up and down filters
    // delay by c samples each.
    double d = 0.0;
    for (size_t s = 0; s < stageTaps.size(); ++s)
    {
        const auto c = (double) (normalised (stageTaps[s]).size() / 2);
        // Both directions together take 2c samples at the stage's higher rate: c = 3 adds 6 / 2 =
        // 3 host samples at stage 0, but 6 / 4 = 1.5 at stage 1.
        d += 2.0 * c / (double) (2 << s);
    }
    return d;
}

void HalfBandOversampler::prepare (const std::vector<Taps>& stageTaps, int maximumBlockSize, int inputDelay,
                                   int topPadding)
{
    assert (! stageTaps.empty() && stageTaps.size() <= (size_t) maxStages);
    maxBlock = std::max (1, maximumBlockSize);
    extraInputDelay = std::max (0, inputDelay);
    topPaddingSamples = std::max (0, topPadding);
    stages.assign (stageTaps.size(), Stage {});

    for (size_t s = 0; s < stages.size(); ++s)
    {
        auto& st = stages[s];
        const auto taps = normalised (stageTaps[s]);
        const auto c = (int) taps.size() / 2;
        // Exact because c is odd: c = 3 gives two pairs, h[0] and h[2], beside the centre h[3],
        // while h[1] is zero and left out.
        st.numPairs = (c + 1) / 2;

        // Going up, the input was stretched with zeros and must be doubled in level.
        for (int j = 0; j < st.numPairs; ++j)
        {
            st.pairTaps.push_back (2.0f * taps[(size_t) (2 * j)]);
            st.downTaps.push_back (taps[(size_t) (2 * j)]);
        }
        st.centreUp = 2.0f * taps[(size_t) c];
        st.centreDown = taps[(size_t) c];

        const auto lowRateBlock = maxBlock << s;
        st.upHistory = c + (s == 0 ? extraInputDelay : 0);

        for (int ch = 0; ch < maxChannels; ++ch)
        {
            st.upInput[ch].assign ((size_t) (st.upHistory + lowRateBlock), 0.0f);
            st.downEven[ch].assign ((size_t) (c + lowRateBlock), 0.0f);
            // The centre tap reaches c samples back at the higher rate, which is numPairs back
            // among the odd samples: 2n - c = 2 (n - numPairs) + 1.
            st.downOdd[ch].assign ((size_t) (st.numPairs + lowRateBlock), 0.0f);
        }
    }

    for (int ch = 0; ch < maxChannels; ++ch)
    {
        top[ch].assign ((size_t) (topPaddingSamples + (maxBlock << stages.size())), 0.0f);
        // The longest intermediate result is the last stage's output, at half the top rate.
        downScratch[ch].assign ((size_t) (maxBlock << (stages.size() - 1)), 0.0f);
    }

    totalDelay = extraInputDelay + delayOf (stageTaps) + topPaddingSamples / (double) factor();
}

void HalfBandOversampler::reset() noexcept
{
    // downScratch needs no clearing, since down() writes it before reading it.
    for (auto& st : stages)
        for (int ch = 0; ch < maxChannels; ++ch)
        {
            std::fill (st.upInput[ch].begin(), st.upInput[ch].end(), 0.0f);
            std::fill (st.downEven[ch].begin(), st.downEven[ch].end(), 0.0f);
            std::fill (st.downOdd[ch].begin(), st.downOdd[ch].end(), 0.0f);
        }

    for (auto& t : top)
        std::fill (t.begin(), t.end(), 0.0f);
}

void HalfBandOversampler::up (const float* const* in, int numChannels, int n) noexcept
{
    assert (n <= maxBlock && numChannels <= maxChannels);
    const auto numStages = (int) stages.size();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        std::memcpy (stages[0].upInput[ch].data() + stages[0].upHistory, in[ch], sizeof (float) * (size_t) n);

        for (int s = 0; s < numStages; ++s)
        {
            auto& st = stages[(size_t) s];
            const auto len = n << s;
            auto* input = st.upInput[ch].data() + st.upHistory;
            // Writing straight behind the next stage's history puts its input in place without
            // another copy.
            auto* out = s + 1 < numStages ? stages[(size_t) s + 1].upInput[ch].data() + stages[(size_t) s + 1].upHistory
                                          : topRate (ch);

            // The first stage reads its input extraInputDelay samples late.
            const auto* x = s == 0 ? input - extraInputDelay : input;
            kernels->halfBandUp (out, x, len, st.pairTaps.data(), st.numPairs, st.centreUp);
            // Must follow the kernel call, which still needs the old history at the front.
            keepHistory (st.upInput[ch], st.upHistory + len, st.upHistory);
        }
    }
}

void HalfBandOversampler::down (float* const* out, int numChannels, int n) noexcept
{
    const auto numStages = (int) stages.size();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        // The padding: the top-rate signal is read topPadding samples late.
        const float* input = top[ch].data();

        for (int s = numStages - 1; s >= 0; --s)
        {
            auto& st = stages[(size_t) s];
            const auto len = n << s;   // outputs at the stage's lower rate
            const auto span = 2 * st.numPairs - 1;
            auto* even = st.downEven[ch].data() + span;
            auto* odd = st.downOdd[ch].data() + st.numPairs;
            kernels->deinterleave (even, odd, input, len);

            // One scratch buffer serves every inner stage: deinterleave has already copied the
            // previous result into even and odd when this one overwrites it.
            auto* result = s == 0 ? out[ch] : downScratch[ch].data();
            kernels->halfBandDown (result, even, odd, len, st.downTaps.data(), st.numPairs, st.centreDown);
            keepHistory (st.downEven[ch], span + len, span);
            keepHistory (st.downOdd[ch], st.numPairs + len, st.numPairs);
            input = result;
        }

        // The padding tail goes to the front, so the next down() reads it before the samples that
        // up() writes behind it.
        keepHistory (top[ch], topPaddingSamples + (n << numStages), topPaddingSamples);
    }
}

void HalfBandOversampler::processDrive (const float* const* in, float* const* out, int numChannels, int n,
                                        float gain) noexcept
{
    up (in, numChannels, n);
    float* at[maxChannels] {};
    for (int ch = 0; ch < numChannels; ++ch)
        at[ch] = topRate (ch);
    kernels->scaledTanhChannels (at, at, numChannels, gain, n << (int) stages.size());
    down (out, numChannels, n);
}
} // namespace vexalt
