#pragma once

#include <juce_dsp/juce_dsp.h>

#include "VectorMath.h"

#include <array>
#include <memory>

namespace vexalt
{
/**
    The drive curve, tanh (gain * x), at the host's rate (mode 0) or oversampled 2, 4, 8
    or 16 times (modes 1 to 4) through the framework's linear-phase half-band FIR stages,
    so its harmonics above half the sample rate are filtered instead of folded back.

    Linear phase means a pure delay, a whole number of samples at the highest rate; a few
    samples more at that rate make it a whole number at the host's rate. The dry signal
    goes through a delay of the same length, so the parallel mix lines the two up exactly, and bypass keeps the time
    the host compensates for. Mode 0 has no delay and is the plain curve, bit for bit.

    A mode change fades from the old mode's output to the new one's over a few
    milliseconds; the new mode's filters are first run over the recent input, so they do
    not start from silence. Everything is allocated in prepare(); process() and
    delayOnly() never allocate, lock or wait.
*/
class OversampledDrive
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int numModes = 5;

    OversampledDrive();
    ~OversampledDrive();

    /** The oversampling factor of a mode: 1, 2, 4, 8 or 16. */
    static constexpr int factorOf (int mode) noexcept { return 1 << mode; }

    /** A mode's delay in samples at the host's rate (the same at every rate). */
    int latencyOf (int mode) const noexcept;

    /** Sizes every mode's buffers for blocks of up to maximumBlockSize samples. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Clears the filters and the dry delay (silence before now). */
    void reset() noexcept;

    /** The mode from the next process() on. */
    void setMode (int mode) noexcept;
    int getMode() const noexcept { return mode; }

    /** io holds the input and receives it delayed by the mode's latency; wet receives
        tanh (gain * input) delayed by the same amount, or with gains given (a gain per
        sample, while the drive moves), tanh (gains[i] * input). Up to the prepared block
        size, one or two channels. */
    void process (float* const* io, float* const* wet, int numChannels, int numSamples, float gain,
                  const float* gains = nullptr) noexcept;

    /** The block maths to use (the best this processor runs unless told otherwise; tests
        and benchmarks give each set). Not while processing. */
    void setKernels (const vexalt::vecmath::Kernels& k) noexcept { kernels = &k; }

    /** The dry delay alone, for bypass: io receives its input delayed by the latency.
        Any length. The drive's filters warm up again from the delayed history when
        process() next runs. */
    void delayOnly (float* const* io, int numChannels, int numSamples) noexcept;

private:
    void computeWet (int forMode, const float* const* in, float* const* out, int numChannels, int numSamples,
                     float gain, const float* gains) noexcept;
    void warmUp (int forMode, int numChannels, float gain) noexcept;
    void writeHistory (const float* const* in, int numChannels, int numSamples) noexcept;
    float delayed (int channel, int samplesAgo) const noexcept;

    const vecmath::Kernels* kernels = &vecmath::bestKernels();
    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, numModes> oversamplers;
    std::array<int, numModes> latencies {};
    std::array<int, numModes> topRatePadding {};   // samples at the mode's highest rate
    juce::AudioBuffer<float> padding;              // what the padding holds back, per mode and channel

    // The recent input, a ring a power of two long: enough for the longest delay plus a
    // block, and for warming up the filters of any mode.
    juce::AudioBuffer<float> history;
    int historyMask = 0, writeIndex = 0;

    juce::AudioBuffer<float> scratch;     // warm-up input and the outgoing mode's wet signal
    int maxBlockSize = 0;

    int mode = 0;                 // chosen
    int activeMode = 0;           // running
    int fadingFromMode = 0;
    int fadeLength = 1, fadePosition = 0;
    bool fading = false;
    bool needsWarmUp = false;     // the filters missed input (bypass) or were reset

    JUCE_DECLARE_NON_COPYABLE (OversampledDrive)
};
} // namespace vexalt
