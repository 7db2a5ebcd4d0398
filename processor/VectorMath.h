#pragma once

// Block-wise maths for the audio path. On x86-64 Linux these run glibc's vector
// maths library (4 lanes with SSE, 8 with AVX2 when the CPU has it, chosen once at
// run time); elsewhere they fall back to plain scalar loops. Results stay within
// 2 ulp of the scalar tanhf/powf.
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

    /** Forces the scalar fallback on or off; for tests and benchmarks only. */
    void forceScalar (bool shouldForce) noexcept;
}
