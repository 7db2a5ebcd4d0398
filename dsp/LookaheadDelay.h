#pragma once

#include <vector>

namespace vexalt
{
/**
    The lookahead's delay: a whole number of samples, the same for every channel given to
    it, so the audio it delays (dry and wet alike) stays in line while the detector,
    which is not delayed, hears each sound that much earlier.

    A delay of 0 that is not changing costs nothing and passes the signal untouched (it
    is not even kept). A new delay never steps the signal: once enough of the signal is
    kept to read at the new delay (the delay itself, after a delay of 0), the reading
    crossfades from the old delay to the new over the fade length. A change that comes
    while one is under way waits for it to end.

    Plain class: everything is allocated in prepare(); process() never allocates.
*/
class LookaheadDelay
{
public:
    static constexpr int maxChannels = 4;

    /** Room for delays up to maxDelay samples in blocks of up to maxBlockSize, and the
        length of a change's crossfade. Starts at a delay of 0, silent. */
    void prepare (int maxDelay, int maxBlockSize, int fadeSamples);

    /** Silence before now, at the delay last set (no change under way). */
    void reset() noexcept;

    /** The delay from now on, clamped to 0..maxDelay; see the class notes for how the
        signal moves to it. */
    void setDelay (int samples) noexcept;

    /** The delay the signal has now, or had when a change under way started. */
    int getDelay() const noexcept { return current; }

    /** Whether anything is delayed or changing; when not, process() is a no-op. */
    bool isActive() const noexcept { return current > 0 || requested != current || fadePosition >= 0; }

    /** Writes in, delayed, to out (which may be in), for numChannels channels (up to
        maxChannels) and numSamples up to the prepared block size. */
    void process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

private:
    void readAt (int channel, int delay, int first, int count, float* out) const noexcept;

    std::vector<float> ring;   // maxChannels rings of ringSize, one after another
    int ringSize = 0, ringMask = 0, writeIndex = 0;
    int maximum = 0, blockSize = 0, fadeLength = 1;

    int current = 0;        // the delay read while no crossfade runs
    int requested = 0;      // the last delay set
    int fadeTarget = 0;     // the delay a crossfade under way moves to
    int fadePosition = -1;  // samples into that crossfade, -1 while none runs
    int kept = 0;           // how many samples before now the rings hold (up to the maximum)
};
} // namespace vexalt
