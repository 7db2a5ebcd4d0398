// The portable drive curve and gain law built for AVX512 registers (this file is compiled
// with -mavx512f); VectorMath.cpp calls it only when the processor has them.
#include "VectorMath.isa.h"
#include "VectorMath.kernels.h"

namespace vexalt::vecmath::isa
{
void scaledTanhAvx512 (float* dst, const float* src, float gain, int numSamples) noexcept
{
    scaledTanhBlock<8> (dst, src, gain, numSamples);
}

void gainFromEnvelopeAvx512 (float* env, float threshold, float thresholdInverse, float exponent, int numSamples) noexcept
{
    gainBlock<8> (env, threshold, thresholdInverse, exponent, numSamples);
}

void movingGainFromEnvelopeAvx512 (float* env, const float* thresholds, const float* thresholdInverses,
                                 const float* exponents, int numSamples) noexcept
{
    movingGainBlock<8> (env, thresholds, thresholdInverses, exponents, numSamples);
}
}
