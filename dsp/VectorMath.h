#pragma once

// Block-wise maths for the audio path: the drive curve and the compressor's gain law.
//
// The portable implementation (VectorMath.kernels.h) is plain C++ over fixed-width lanes
// that the compiler turns into SSE2, AVX2 or AVX-512 code on x86-64 (the widest the
// processor has, chosen once at run time; the baseline needs nothing beyond SSE2) and
// into NEON code on ARM64. On x86-64 Linux glibc's vector maths library is used instead
// where it is present. Either way results stay within 2 ulp of the scalar tanhf/powf and
// do not depend on where a block boundary falls.
namespace vexalt::vecmath
{
    /** dst[i] = tanhf (gain * src[i]). dst may equal src. */
    void scaledTanh (float* dst, const float* src, float gain, int numSamples) noexcept;

    /** The compressor's gain law over an envelope block, written in place:
        env[i] = env[i] < threshold ? 1 : powf (env[i] * thresholdInverse, exponent). */
    void gainFromEnvelope (float* env, float threshold, float thresholdInverse,
                           float exponent, int numSamples) noexcept;

    /** The gain law with its settings per value, for a compressor whose threshold or ratio
        is moving: env[i] = env[i] < thresholds[i] ? 1
                            : powf (env[i] * thresholdInverses[i], exponents[i]).
        The exponents are not zero. Wherever the settings equal those of gainFromEnvelope,
        the results agree within 2 ulp of it (the same bits with the portable code). */
    void gainFromEnvelope (float* env, const float* thresholds, const float* thresholdInverses,
                           const float* exponents, int numSamples) noexcept;

    /** max (peak, |src[0]|, ..., |src[n-1]|); NaNs are passed over. */
    float peakMagnitude (const float* src, int numSamples, float peak) noexcept;

    /** The largest magnitudes seen so far going into and coming out of the mix. */
    struct Peaks
    {
        float input = 0.0f, output = 0.0f;
    };

    /** The parallel mix in place: io[i] = gain * (io[i] * dryShare + wet[i] * wetShare),
        io holding the dry signal before and the result after. Folds the magnitudes of the
        dry samples into peaks.input and of the results into peaks.output, as
        peakMagnitude does. */
    Peaks mixWithPeaks (float* io, const float* wet, float dryShare, float wetShare, float gain,
                        int numSamples, Peaks peaks) noexcept;

    /** The same mix with the wet share and the gain given per sample, the dry share being
        1 - wetShares[i]: io[i] = gains[i] * (io[i] * (1 - wetShares[i]) + wet[i] * wetShares[i]).
        With every share and gain equal it gives the bits of the mix above. */
    Peaks mixWithPeaks (float* io, const float* wet, const float* wetShares, const float* gains,
                        int numSamples, Peaks peaks) noexcept;

    /** Whether the vector code is in use (false on the scalar fallback). */
    bool isVectorised() noexcept;

    /** Caps the vector width: 1 forces the C library's scalar functions, 4 128-bit
        registers, 8 256-bit ones, 0 lifts the cap. For tests and benchmarks only. */
    void limitLanes (int maxLanes) noexcept;

    enum class Implementation
    {
        portable,       // the built-in vector code, everywhere
        systemLibrary   // glibc's vector maths library (x86-64 Linux only)
    };

    /** Chooses the vector code; where glibc's library is missing the portable code stays.
        The start value is the system library where present, unless the environment
        variable VEXALT_VECMATH is "portable". For tests and benchmarks only. */
    void selectImplementation (Implementation) noexcept;
    Implementation activeImplementation() noexcept;
}
