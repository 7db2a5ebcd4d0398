#pragma once

#include "HalfBandOversampler.h"
#include "VectorMath.h"

#include <array>
#include <memory>
#include <vector>

namespace vexalt
{
/**
    The drive curve, tanh (gain * x), at the host's rate (mode 0) or oversampled 2, 4, 8
    or 16 times (modes 1 to 4) through linear-phase half-band FIR stages
    (HalfBandOversampler, with the equiripple half-band taps the caller designs as
    stageDesigns says and hands over), so its harmonics above
    half the sample rate are filtered instead of folded back.

    Every oversampled mode has the same latency, a whole number of samples at the host's
    rate: the 16x cascade's delay rounded up, the lower modes padded to it (at the host's
    rate before their first stage, and at their top rate for the fraction). The dry
    signal goes through a delay of the same length, so the parallel mix lines the two up
    exactly, and bypass keeps the time the host compensates for. Mode 0 has no delay and
    is the plain curve, bit for bit.

    A mode change never steps and never dips (see the law in OversampledDrive.cpp):
    between oversampled modes the new mode's filters start from silence on the live input
    while the old mode plays on, then the two fade in phase; between 1x and an oversampled
    mode the delay glides between 0 and the latency, the 1x curve running on the gliding
    input, and the fade to or from the oversampled output happens where both are at the
    latency. Everything is allocated in prepare(); process() and delayOnly() never
    allocate, lock or wait.
*/
class OversampledDrive
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int numModes = 5;

    /** stages: the half-band taps of the 2x stages, first stage first, one per
        oversampled mode's extra stage (designed as stageDesigns says). */
    explicit OversampledDrive (std::vector<HalfBandOversampler::Taps> stages);
    ~OversampledDrive();

    OversampledDrive (const OversampledDrive&) = delete;
    OversampledDrive& operator= (const OversampledDrive&) = delete;

    /** One 2x stage's half-band filter: transition width (a fraction of the stage's own,
        higher rate) and stop-band level. Up- and down-sampling use the same design.

        The first stage keeps the band up to 20 kHz at 44.1 kHz (pass band to 0.455 of the
        host's rate) and stops everything that would fold back below it. Later stages only
        have to stop what folds onto the first stage's pass and transition bands, which lie
        far from their own half rate, so they are wide and short. The stop bands sit past
        100 dB: the drive's harmonics of a full-scale tone reach within 10 dB of the tone. */
    struct StageDesign
    {
        float width, stopDb;
    };

    static constexpr StageDesign stageDesigns[numModes - 1] = {
        { 0.045f, -110.0f },
        { 0.20f, -110.0f },
        { 0.30f, -110.0f },
        { 0.34f, -110.0f },
    };

    /** The oversampling factor of a mode: 1, 2, 4, 8 or 16. */
    static constexpr int factorOf (int mode) noexcept { return 1 << mode; }

    /** A mode's delay in samples at the host's rate: 0 for mode 0, one common figure for
        the others (the same at every rate). */
    int latencyOf (int mode) const noexcept;

    /** Sizes every mode's buffers for blocks of up to maximumBlockSize samples. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Silence before now: the filters, the padding, the history and dry delay, and any
        glide or fade; the chosen mode is running at once. */
    void reset() noexcept;

    /** The mode from the next process() on (once a change under way has ended). */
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
    void setKernels (const vexalt::vecmath::Kernels& k) noexcept;

    /** The dry delay alone, for bypass: io receives its input delayed by the latency
        (gliding as in process() when the mode moves between 1x and oversampled). Any
        length. The oversampled filters start again from the live input when process()
        next runs, the 1x curve at the latency playing until they are ready. */
    void delayOnly (float* const* io, int numChannels, int numSamples) noexcept;

    /** Host-rate samples from a change of mode to its end, for the longest kind of change
        (1x to oversampled or back): glide, priming and fade. */
    int longestChangeSamples() const noexcept { return glideLength + fadeLength + primeLength; }

private:
    enum class Phase
    {
        steady,      // activeMode alone
        glideUp,     // 1x at a delay gliding 0 -> latency
        prime,       // fromMode heard at the latency; toMode primes
        fade,        // fromMode -> toMode at the latency (mode 0 meaning 1x delayed)
        glideDown    // 1x at a delay gliding latency -> 0
    };

    void runSegment (float* const* io, float* const* wet, int numChannels, int n, float gain,
                     const float* gains) noexcept;
    void startChange() noexcept;
    void endPhase() noexcept;
    void reverseGlide() noexcept;
    int phaseRemaining() const noexcept;
    void runOversampled (int forMode, float* const* io, float* const* out, int numChannels, int n, float gain,
                         const float* gains) noexcept;
    void oneTimesCurve (const float* const* in, float* const* out, int numChannels, int n, float gain,
                        const float* gains) noexcept;
    void writeHistory (const float* const* in, int numChannels, int numSamples) noexcept;
    void readDelayed (float* const* out, int numChannels, int n, int delay) noexcept;
    void readGliding (float* const* out, int numChannels, int n, bool upwards) noexcept;
    void clearNonFinite (int numChannels, int numSamples) noexcept;
    float delayed (int channel, int samplesAgo) const noexcept;

    const vecmath::Kernels* kernels = &vecmath::bestKernels();
    std::array<HalfBandOversampler, numModes> oversamplers;
    std::array<int, numModes> inputDelays {}, topPaddings {};
    std::vector<HalfBandOversampler::Taps> stageTaps;
    int commonLatency = 0;

    // The recent input, a ring a power of two long per channel: enough for the latency, a
    // block and the glide's interpolation.
    std::vector<float> history;
    int historyMask = 0, writeIndex = 0;
    float* historyOf (int channel) noexcept { return history.data() + (size_t) channel * (size_t) (historyMask + 1); }
    const float* historyOf (int channel) const noexcept { return history.data() + (size_t) channel * (size_t) (historyMask + 1); }

    std::vector<float> scratch;     // the gained input and the second output of a change, per channel
    int maxBlockSize = 0;
    float* scratchOf (int channel) noexcept { return scratch.data() + (size_t) channel * (size_t) maxBlockSize; }

    int mode = 0;                 // chosen
    int activeMode = 0;           // heard while steady
    Phase phase = Phase::steady;
    int fromMode = 0, toMode = 0; // of the change under way
    int phasePosition = 0, primeLeft = 0;
    int glideLength = 1, fadeLength = 1, primeLength = 1;
    std::vector<double> glideShape;    // the raised cosine, glideLength + 1 values from 0 to 1
    bool filtersMissedInput = false;   // after delayOnly(): oversampled filters are stale
    bool historyChecked = true;        // no non-finite value in the history ring
};
} // namespace vexalt
