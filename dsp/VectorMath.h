#pragma once

// Block-wise maths for the audio path. On x86-64 Linux these run glibc's vector
// maths library (4 lanes with SSE, 8 with AVX2, and 16 for powf with AVX-512, the
// widest the CPU has, chosen once at run time); elsewhere they fall back to plain scalar loops.
// Results stay within 2 ulp of the scalar tanhf/powf and do not depend on where a
// block boundary falls.
namespace vexalt::vecmath
{
    /** dst[i] = tanhf (gain * src[i]). dst may equal src. */
    void scaledTanh (float* dst, const float* src, float gain, int numSamples) noexcept;

    /** The compressor's gain law over an envelope block, written in place:
        env[i] = env[i] < threshold ? 1 : powf (env[i] * thresholdInverse, exponent). */
    void gainFromEnvelope (float* env, float threshold, float thresholdInverse,
                           float exponent, int numSamples) noexcept;

    /** Whether the vector library is in use (false on the scalar fallback). */
    bool isVectorised() noexcept;

    /** Caps the vector width: 1 forces the scalar path, 4 SSE, 8 AVX2, 0 lifts the cap.
        For tests and benchmarks only. */
    void limitLanes (int maxLanes) noexcept;
}
