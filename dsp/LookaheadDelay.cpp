/*
 * Delays audio by writing each block into per-channel rings and reading it back further behind.
 * process() splits a block into stretches read at one delay and stretches that crossfade between
 * two, so a change can start or end mid-block. The count of samples kept from earlier blocks
 * decides when a longer delay can begin. setDelay() only records a request, which process() picks
 * up when no crossfade is running.
 */
#include "LookaheadDelay.h"

#include <algorithm>

namespace vexalt
{
void LookaheadDelay::prepare (int maxDelay, int maxBlockSize, int fadeSamples)
{
    maximum = std::max (0, maxDelay);
    blockSize = std::max (1, maxBlockSize);
    fadeLength = std::max (1, fadeSamples);

    // A read reaches back up to maximum samples from the block's start while the whole new block
    // is already written, so the ring must hold both. The power of two lets a mask do the
    // wrapping.
    ringSize = 1;
    while (ringSize < maximum + blockSize)
        ringSize *= 2;

    ringMask = ringSize - 1;
    ring.assign ((size_t) ringSize * maxChannels, 0.0f);
    // Zeroed before reset(), which takes its delay from requested.
    current = requested = fadeTarget = 0;
    reset();
}

void LookaheadDelay::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writeIndex = 0;

    // The rings now hold silence, which is what came before: any delay reads at once.
    current = requested;
    fadePosition = -1;
    kept = current > 0 ? maximum : 0;
}

void LookaheadDelay::setDelay (int samples) noexcept
{
    requested = std::clamp (samples, 0, maximum);
}

void LookaheadDelay::readAt (int channel, int delay, int first, int count, float* out) const noexcept
{
    // At most two stretches: up to the ring's end, then from its start.
    const float* channelRing = ring.data() + (size_t) channel * (size_t) ringSize;
    // writeIndex is still the block's start here, as process() advances it last. Adding ringSize
    // keeps the sum from going negative: index 2, first 0 and delay 5 in a ring of 16 give 13.
    const int start = (writeIndex + first - delay + ringSize) & ringMask;
    const int beforeEnd = std::min (count, ringSize - start);

    std::copy (channelRing + start, channelRing + start + beforeEnd, out);
    std::copy (channelRing, channelRing + (count - beforeEnd), out + beforeEnd);
}

void LookaheadDelay::process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);
    numSamples = std::min (numSamples, blockSize);

    if (! isActive() || numChannels < 1 || numSamples < 1 || ring.empty())
    {
        for (int ch = 0; ch < numChannels; ++ch)
            if (out[ch] != in[ch])
                std::copy (in[ch], in[ch] + numSamples, out[ch]);
        return;
    }

    // The whole block goes into the rings first, so every read below comes from them and
    // out may be in.
    const int beforeEnd = std::min (numSamples, ringSize - writeIndex);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float* channelRing = ring.data() + (size_t) ch * (size_t) ringSize;
        std::copy (in[ch], in[ch] + beforeEnd, channelRing + writeIndex);
        std::copy (in[ch] + beforeEnd, in[ch] + numSamples, channelRing);
    }

    const int keptBefore = kept;

    for (int position = 0; position < numSamples;)
    {
        if (fadePosition < 0)
        {
            int length = numSamples - position;

            if (requested != current)
            {
                // A sample at `position` can be read at the new delay once that much of
                // the signal before it is kept.
                const int missing = requested - (keptBefore + position);

                if (missing <= 0)
                {
                    fadeTarget = requested;
                    fadePosition = 0;
                    continue;
                }

                // Stops the old-delay stretch where the fade can start. From 0 to 100 in blocks of
                // 64, the first block plays undelayed, and the second has 100 - 64 = 36 samples to
                // go before fading.
                length = std::min (length, missing);
            }

            for (int ch = 0; ch < numChannels; ++ch)
                readAt (ch, current, position, length, out[ch] + position);

            position += length;
            continue;
        }

        const int length = std::min (numSamples - position, fadeLength - fadePosition);
        float newer[64];

        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (int done = 0; done < length; done += 64)
            {
                const int piece = std::min (64, length - done);
                float* o = out[ch] + position + done;
                // The old delay goes straight to the output and the new one to the small buffer,
                // which is why long fades run in pieces of 64.
                readAt (ch, current, position + done, piece, o);
                readAt (ch, fadeTarget, position + done, piece, newer);

                for (int i = 0; i < piece; ++i)
                {
                    // The + 1 makes the last weight exactly 1, so the switch to the new delay is
                    // seamless: a fade of 4 uses 0.25, 0.5, 0.75 and 1.
                    const float w = (float) (fadePosition + done + i + 1) / (float) fadeLength;
                    o[i] += w * (newer[i] - o[i]);
                }
            }
        }

        // Advanced only after all channels are done, so they share the same weights.
        fadePosition += length;
        position += length;

        if (fadePosition >= fadeLength)
        {
            current = fadeTarget;
            fadePosition = -1;
        }
    }

    writeIndex = (writeIndex + numSamples) & ringMask;
    // Once inactive, later blocks bypass the rings, so what they hold no longer adjoins the next
    // input and counts as nothing.
    kept = isActive() ? std::min (kept + numSamples, maximum) : 0;
}
} // namespace vexalt
