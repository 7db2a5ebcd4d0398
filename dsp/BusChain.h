#pragma once

#include "HalfBandOversampler.h"
#include "LookaheadDelay.h"
#include "OversampledDrive.h"
#include "ParameterRamp.h"
#include "SidechainCompressor.h"
#include "SidechainHighPass.h"
#include "VectorMath.h"

#include <array>
#include <vector>

namespace vexalt
{
/**
    The whole signal chain of one bus, in its order: the key's delay, the tanh drive
    (OversampledDrive), the lookahead, M/S, the detector (high-pass, drive curve,
    SidechainCompressor) and its gain, the dry/wet mix and output gain, the bypass
    crossfade, and the block's peaks.

    "drive", "mix" and "output" glide to a new value over parameterRampSeconds instead of
    jumping (output gain multiplicatively), and so do the compressor's threshold and
    ratio; while none of them moves, a block takes the constant-setting path. Bypassing
    crossfades over bypassFadeSeconds both ways with the bypassed signal, which goes
    through the same delays as the processed one; once bypassed, the output is the input
    delayed by the latency.

    Driven by plain settings and channel pointers, so tests run it without a host.
    Everything is allocated in prepare(); process() never allocates, locks or waits, and
    takes blocks of any length (in pieces of up to the prepared block size).
*/
class BusChain
{
public:
    static constexpr int maxChannels = SidechainCompressor::maxChannels;

    /** How long "drive", "mix", "output", "threshold" and "ratio" take to reach a new value. */
    static constexpr double parameterRampSeconds = 0.02;

    /** How long bypassing, or ending a bypass, crossfades. */
    static constexpr double bypassFadeSeconds = 0.02;

    /** How long a change of the lookahead crossfades between the two delays. */
    static constexpr double lookaheadFadeSeconds = 0.005;

    /** What a block is processed with, in the parameters' own units. */
    struct Settings
    {
        float thresholdDb = 0.0f, ratio = 1.0f, attackMs = 0.0f, releaseMs = 0.0f;
        float highPassHz = 0.0f;    // the detector's high-pass; 0 is off
        float drive = 0.0f;         // 0 to 1: the curve's gain is 1 + 5 drive
        float mix = 1.0f;           // the wet share
        float outputDb = 0.0f;
        float linkPercent = 0.0f;
        float kneeDb = 0.0f;
        bool keyOn = false;         // the detector listens to the key, where one is given
        bool autoRelease = false;
        bool midSide = false;       // a stereo pair is compressed as mid and side
        bool bypassed = false;
        int quality = 0;            // the drive's mode, as the host was told of its latency
        int lookaheadSamples = 0;   // likewise
    };

    /** One block's channels. The main ones are processed in place (past the second they
        pass through untouched); the key's are delayed in place by the drive's latency
        while the key is on. */
    struct Buses
    {
        float* const* main = nullptr;
        int mainChannels = 0;
        float* const* key = nullptr;
        int keyChannels = 0;        // as delivered, up to maxChannels
        bool keyHeard = true;       // false: the host delivered fewer key channels than its
                                    // layout holds, which are delayed but not listened to
        int numSamples = 0;
    };

    /** A block's peak magnitudes: the input and output (both taken in the mix), and the
        key's, when the detector heard one. */
    struct Levels
    {
        float input = 0.0f, output = 0.0f, key = 0.0f;
        bool keyHeard = false;
    };

    /** stages: the drive's half-band taps (see OversampledDrive). */
    explicit BusChain (std::vector<HalfBandOversampler::Taps> driveStages);

    BusChain (const BusChain&) = delete;
    BusChain& operator= (const BusChain&) = delete;

    /** Sizes everything for blocks of up to maxBlockSize samples (every mode's filters
        and room for lookaheads up to maxLookaheadSamples), and starts from silence at
        the settings given, which the first block then plays without a ramp. */
    void prepare (double sampleRate, int maxBlockSize, int maxLookaheadSamples, const Settings& initial);

    bool isPrepared() const noexcept { return blockSize > 0; }

    /** Silence before now: every delay, filter and envelope, and the next block starts
        at its settings without a ramp or a bypass fade. */
    void reset() noexcept;

    /** Processes one block (any length) in place. */
    Levels process (const Settings& settings, const Buses& buses) noexcept;

    /** The latency a quality adds, in samples at the host's rate (fixed from construction). */
    int latencyOf (int quality) const noexcept { return drive.latencyOf (quality); }

    /** The block maths for the whole chain. Not while processing. */
    void setKernels (const vecmath::Kernels& k) noexcept;

    /** The second-order Butterworth high-pass's normalised coefficients b0, b1, b2, a1, a2
        (the bilinear transform with a prewarped cut-off), as SidechainHighPass takes them. */
    static std::array<float, 5> highPassCoefficients (double sampleRate, float cutOffHz) noexcept;

    /** A level in decibels as a gain: 0 at -100 dB or below. */
    static float decibelsToGain (float decibels) noexcept;

private:
    // What one piece of a block is processed with: the settings, and while a ramp runs,
    // the moving ones per sample (null while they stand still).
    struct ChunkSettings
    {
        bool highPass;     // the sidechain high-pass is on
        float driveGain;
        float mix;
        float outputGain;
        const float* driveGains;   // drive gain per sample
        const float* mixes;        // wet share per sample, with outputGains
        const float* outputGains;  // output gain per sample, with mixes
    };

    // The key a block's detector listens to, one signal per detector.
    struct Key
    {
        int numChannels = 0;   // detectors fed (0: the input is heard)
        const float* channels[maxChannels] {};
        float peak = 0.0f;
    };

    /** The key's delay: each channel a ring the drive's latency long, so above 1x the
        detector hears the key in time with the (delayed) audio it compresses. */
    class KeyDelay
    {
    public:
        void prepare (int length);
        void reset() noexcept;
        void process (float* samples, int channel, int numSamples) noexcept;

    private:
        std::vector<float> ring;   // maxChannels rings of length samples
        int length = 0;
        std::array<int, maxChannels> position {};
    };

    void takeSettings (const Settings& s) noexcept;
    ChunkSettings nextChunkSettings (bool highPass, int numSamples) noexcept;
    vecmath::Peaks processChunk (float* const* chunk, int numChannels, int numSamples, const ChunkSettings& settings,
                                 const float* const* key, vecmath::Peaks peaks) noexcept;
    void delayKey (const Buses& buses) noexcept;
    Key findKey (const Buses& buses) const noexcept;
    Levels passThrough (const Buses& buses) noexcept;
    void takeBypassSignal (const float* const* dry, int numChannels, int numSamples) noexcept;
    void delayBypassed (float* const* io, int numChannels, int numSamples) noexcept;
    float crossfadeWithBypassSignal (float* const* chunk, int numChannels, int numSamples, float peak) noexcept;
    static void encodeMidSide (float* const* io, int numSamples) noexcept;
    static void decodeMidSide (float* const* io, int numSamples) noexcept;

    const vecmath::Kernels* kernels = &vecmath::bestKernels();
    OversampledDrive drive;
    SidechainCompressor compressor;
    SidechainHighPass highPass;   // channel 0 (left) and channel 1 (right)
    LookaheadDelay lookahead;     // the audio, dry and wet, waits while the detector hears it undelayed
    KeyDelay keyDelay;
    bool keyDelayed = false;      // the last block's key went through keyDelay

    double sampleRate = 0.0;
    int blockSize = 0;

    // Working rows of blockSize samples each, in one allocation.
    std::vector<float> storage;
    float* wet[maxChannels] {};        // driven, then compressed signal; the block stays dry until the mix
    float* side[maxChannels] {};       // high-passed, driven detector signal
    float* gain[maxChannels] {};       // envelope, then gain, per sample
    float* ramps[4] {};                // drive gain, wet share, output gain, bypass share, per sample while moving
    float* bypassSignal[maxChannels] {}; // the bypassed signal while the bypass fades
    float* delayed[2 * maxChannels] {}; // dry and wet through the lookahead
    float* midSideKey[maxChannels] {};  // the detector's input as mid and side

    float lastHighPassHz = -1.0f;
    float lastOutputDb = 0.0f;
    float outputGain = 1.0f;     // decibelsToGain (lastOutputDb), recomputed only on change
    bool midSide = false;        // M/S for this block

    // Drive gain (1 + 5 drive), wet share and output gain. The first block after prepare,
    // reset or bypass starts them at the settings, without a ramp: a session that restores
    // its state before playing does not fade in.
    ParameterRamp driveRamp { ParameterRamp::Law::linear };
    ParameterRamp mixRamp { ParameterRamp::Law::linear };
    ParameterRamp outputRamp { ParameterRamp::Law::multiplicative };
    bool snapRamps = true;

    // The bypassed share of the output: 0 processed, 1 bypassed, in between while the
    // bypass fades. Set without a fade when processing starts (prepare, reset).
    ParameterRamp bypassFade { ParameterRamp::Law::linear };
    bool snapBypass = true;
};
} // namespace vexalt
