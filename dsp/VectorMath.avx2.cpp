// The portable drive curve and gain law built for AVX2 registers (this file is compiled
// with -mavx2); VectorMath.cpp calls it only when the processor has them.
#include "VectorMath.isa.h"
#include "VectorMath.kernels.h"

namespace vexalt::vecmath::isa
{
void scaledTanhAvx2 (float* dst, const float* src, float gain, int numSamples) noexcept
{
    scaledTanhBlock<4> (dst, src, gain, numSamples);
}

void gainFromEnvelopeAvx2 (float* env, float threshold, float thresholdInverse, float exponent, int numSamples) noexcept
{
    gainBlock<4> (env, threshold, thresholdInverse, exponent, numSamples);
}

void movingGainFromEnvelopeAvx2 (float* env, const float* thresholds, const float* thresholdInverses,
                                 const float* exponents, int numSamples) noexcept
{
    movingGainBlock<4> (env, thresholds, thresholdInverses, exponents, numSamples);
}
}
