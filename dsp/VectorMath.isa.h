#pragma once

// The portable kernels built for wider x86-64 registers (VectorMath.avx2.cpp, compiled
// with -mavx2, and VectorMath.avx512.cpp, with -mavx512f). VectorMath.cpp calls them only
// when the processor has those registers.
namespace vexalt::vecmath::isa
{
void scaledTanhAvx2 (float* dst, const float* src, float gain, int numSamples) noexcept;
void gainFromEnvelopeAvx2 (float* env, float threshold, float thresholdInverse, float exponent, int numSamples) noexcept;
void movingGainFromEnvelopeAvx2 (float* env, const float* thresholds, const float* thresholdInverses,
                                 const float* exponents, int numSamples) noexcept;
void scaledTanhAvx512 (float* dst, const float* src, float gain, int numSamples) noexcept;
void gainFromEnvelopeAvx512 (float* env, float threshold, float thresholdInverse, float exponent, int numSamples) noexcept;
void movingGainFromEnvelopeAvx512 (float* env, const float* thresholds, const float* thresholdInverses,
                                 const float* exponents, int numSamples) noexcept;
}
