#include "VectorMath.h"
#include "VectorMath.kernels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if VEXALT_HAVE_LIBMVEC
 #include <immintrin.h>

// glibc's libmvec entry points (vector function ABI names): 'b' takes SSE
// registers, 'd' AVX2 and 'e' AVX-512 ones. All are exported by libmvec.so.1 since 2.35.
// Only the 16-lane powf is used: the 16-lane tanhf is less accurate than the others.
extern "C"
{
    __m128 _ZGVbN4v_tanhf (__m128);
    __m128 _ZGVbN4vv_powf (__m128, __m128);
    __attribute__ ((target ("avx2"))) __m256 _ZGVdN8v_tanhf (__m256);
    __attribute__ ((target ("avx2"))) __m256 _ZGVdN8vv_powf (__m256, __m256);
    __attribute__ ((target ("avx512f"))) __m512 _ZGVeN16vv_powf (__m512, __m512);
}
#endif

#if VEXALT_VECMATH_X86_DISPATCH
 #include "VectorMath.isa.h"
#endif

namespace vexalt::vecmath
{
namespace
{
    std::atomic<int> laneLimit { 0 };

    void scaledTanhScalar (float* dst, const float* src, float gain, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            dst[i] = std::tanh (gain * src[i]);
    }

    void gainScalar (float* env, float threshold, float thresholdInverse, float exponent, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            env[i] = env[i] < threshold ? 1.0f : std::pow (env[i] * thresholdInverse, exponent);
    }

    void movingGainScalar (float* env, const float* thresholds, const float* thresholdInverses,
                           const float* exponents, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            env[i] = env[i] < thresholds[i] ? 1.0f : std::pow (env[i] * thresholdInverses[i], exponents[i]);
    }

#if VEXALT_HAVE_LIBMVEC
    void scaledTanhSse (float* dst, const float* src, float gain, int n) noexcept
    {
        const auto g = _mm_set1_ps (gain);
        int i = 0;

        for (; i + 4 <= n; i += 4)
            _mm_storeu_ps (dst + i, _ZGVbN4v_tanhf (_mm_mul_ps (g, _mm_loadu_ps (src + i))));

        if (i < n)
        {
            // The tail goes through the same vector routine, so a sample's result never
            // depends on where a block boundary falls.
            float tail[4] = {};
            std::copy (src + i, src + n, tail);
            _mm_storeu_ps (tail, _ZGVbN4v_tanhf (_mm_mul_ps (g, _mm_loadu_ps (tail))));
            std::copy (tail, tail + (n - i), dst + i);
        }
    }

    void gainSse (float* env, float threshold, float thresholdInverse, float exponent, int n) noexcept
    {
        const auto thr = _mm_set1_ps (threshold);
        const auto inv = _mm_set1_ps (thresholdInverse);
        const auto ex  = _mm_set1_ps (exponent);
        const auto one = _mm_set1_ps (1.0f);
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            const auto e = _mm_loadu_ps (env + i);
            const auto below = _mm_cmplt_ps (e, thr);

            if (_mm_movemask_ps (below) == 0xf)
            {
                _mm_storeu_ps (env + i, one);
                continue;
            }

            const auto p = _ZGVbN4vv_powf (_mm_mul_ps (e, inv), ex);
            _mm_storeu_ps (env + i, _mm_or_ps (_mm_and_ps (below, one), _mm_andnot_ps (below, p)));
        }

        if (i < n)
        {
            float tail[4] = {};
            std::copy (env + i, env + n, tail);
            gainSse (tail, threshold, thresholdInverse, exponent, 4);
            std::copy (tail, tail + (n - i), env + i);
        }
    }

    /** The last values of a block (fewer than width) through the same routine, padded,
        so a value's result never depends on where a block boundary falls. */
    template <std::size_t width, typename Kernel>
    void movingTail (Kernel kernel, float* env, const float* thresholds, const float* thresholdInverses,
                     const float* exponents, int count) noexcept
    {
        float e[width] = {}, t[width] = {}, inverse[width] = {}, x[width];
        std::fill (x, x + width, 1.0f);
        std::copy (env, env + count, e);
        std::copy (thresholds, thresholds + count, t);
        std::copy (thresholdInverses, thresholdInverses + count, inverse);
        std::copy (exponents, exponents + count, x);
        kernel (e, t, inverse, x, static_cast<int> (width));
        std::copy (e, e + count, env);
    }

    void movingGainSse (float* env, const float* thresholds, const float* thresholdInverses,
                        const float* exponents, int n) noexcept
    {
        const auto one = _mm_set1_ps (1.0f);
        int i = 0;

        for (; i + 4 <= n; i += 4)
        {
            const auto e = _mm_loadu_ps (env + i);
            const auto below = _mm_cmplt_ps (e, _mm_loadu_ps (thresholds + i));

            if (_mm_movemask_ps (below) == 0xf)
            {
                _mm_storeu_ps (env + i, one);
                continue;
            }

            const auto p = _ZGVbN4vv_powf (_mm_mul_ps (e, _mm_loadu_ps (thresholdInverses + i)), _mm_loadu_ps (exponents + i));
            _mm_storeu_ps (env + i, _mm_or_ps (_mm_and_ps (below, one), _mm_andnot_ps (below, p)));
        }

        if (i < n)
            movingTail<4> (movingGainSse, env + i, thresholds + i, thresholdInverses + i, exponents + i, n - i);
    }

    __attribute__ ((target ("avx2")))
    void movingGainAvx2 (float* env, const float* thresholds, const float* thresholdInverses,
                         const float* exponents, int n) noexcept
    {
        const auto one = _mm256_set1_ps (1.0f);
        int i = 0;

        for (; i + 8 <= n; i += 8)
        {
            const auto e = _mm256_loadu_ps (env + i);
            const auto below = _mm256_cmp_ps (e, _mm256_loadu_ps (thresholds + i), _CMP_LT_OQ);

            if (_mm256_movemask_ps (below) == 0xff)
            {
                _mm256_storeu_ps (env + i, one);
                continue;
            }

            const auto p = _ZGVdN8vv_powf (_mm256_mul_ps (e, _mm256_loadu_ps (thresholdInverses + i)),
                                           _mm256_loadu_ps (exponents + i));
            _mm256_storeu_ps (env + i, _mm256_blendv_ps (p, one, below));
        }

        if (i < n)
            movingTail<8> (movingGainAvx2, env + i, thresholds + i, thresholdInverses + i, exponents + i, n - i);
    }

    __attribute__ ((target ("avx512f")))
    void movingGainAvx512 (float* env, const float* thresholds, const float* thresholdInverses,
                           const float* exponents, int n) noexcept
    {
        const auto one = _mm512_set1_ps (1.0f);
        int i = 0;

        for (; i + 16 <= n; i += 16)
        {
            const auto e = _mm512_loadu_ps (env + i);
            const auto below = _mm512_cmp_ps_mask (e, _mm512_loadu_ps (thresholds + i), _CMP_LT_OQ);

            if (below == 0xffff)
            {
                _mm512_storeu_ps (env + i, one);
                continue;
            }

            const auto p = _ZGVeN16vv_powf (_mm512_mul_ps (e, _mm512_loadu_ps (thresholdInverses + i)),
                                            _mm512_loadu_ps (exponents + i));
            _mm512_storeu_ps (env + i, _mm512_mask_blend_ps (below, p, one));
        }

        if (i < n)
            movingTail<16> (movingGainAvx512, env + i, thresholds + i, thresholdInverses + i, exponents + i, n - i);
    }

    __attribute__ ((target ("avx2")))
    void scaledTanhAvx2 (float* dst, const float* src, float gain, int n) noexcept
    {
        const auto g = _mm256_set1_ps (gain);
        int i = 0;

        for (; i + 8 <= n; i += 8)
            _mm256_storeu_ps (dst + i, _ZGVdN8v_tanhf (_mm256_mul_ps (g, _mm256_loadu_ps (src + i))));

        if (i < n)
        {
            float tail[8] = {};
            std::copy (src + i, src + n, tail);
            _mm256_storeu_ps (tail, _ZGVdN8v_tanhf (_mm256_mul_ps (g, _mm256_loadu_ps (tail))));
            std::copy (tail, tail + (n - i), dst + i);
        }
    }

    __attribute__ ((target ("avx2")))
    void gainAvx2 (float* env, float threshold, float thresholdInverse, float exponent, int n) noexcept
    {
        const auto thr = _mm256_set1_ps (threshold);
        const auto inv = _mm256_set1_ps (thresholdInverse);
        const auto ex  = _mm256_set1_ps (exponent);
        const auto one = _mm256_set1_ps (1.0f);
        int i = 0;

        for (; i + 8 <= n; i += 8)
        {
            const auto e = _mm256_loadu_ps (env + i);
            const auto below = _mm256_cmp_ps (e, thr, _CMP_LT_OQ);

            if (_mm256_movemask_ps (below) == 0xff)
            {
                _mm256_storeu_ps (env + i, one);
                continue;
            }

            const auto p = _ZGVdN8vv_powf (_mm256_mul_ps (e, inv), ex);
            _mm256_storeu_ps (env + i, _mm256_blendv_ps (p, one, below));
        }

        if (i < n)
        {
            float tail[8] = {};
            std::copy (env + i, env + n, tail);
            gainAvx2 (tail, threshold, thresholdInverse, exponent, 8);
            std::copy (tail, tail + (n - i), env + i);
        }
    }

    __attribute__ ((target ("avx512f")))
    void gainAvx512 (float* env, float threshold, float thresholdInverse, float exponent, int n) noexcept
    {
        const auto thr = _mm512_set1_ps (threshold);
        const auto inv = _mm512_set1_ps (thresholdInverse);
        const auto ex  = _mm512_set1_ps (exponent);
        const auto one = _mm512_set1_ps (1.0f);
        int i = 0;

        for (; i + 16 <= n; i += 16)
        {
            const auto e = _mm512_loadu_ps (env + i);
            const auto below = _mm512_cmp_ps_mask (e, thr, _CMP_LT_OQ);

            if (below == 0xffff)
            {
                _mm512_storeu_ps (env + i, one);
                continue;
            }

            const auto p = _ZGVeN16vv_powf (_mm512_mul_ps (e, inv), ex);
            _mm512_storeu_ps (env + i, _mm512_mask_blend_ps (below, p, one));
        }

        if (i < n)
        {
            float tail[16] = {};
            std::copy (env + i, env + n, tail);
            gainAvx512 (tail, threshold, thresholdInverse, exponent, 16);
            std::copy (tail, tail + (n - i), env + i);
        }
    }

#endif

    // The widest registers this processor has (and the operating system saves).
    enum class Width { scalar, w128, w256, w512 };

    Width detectWidth() noexcept
    {
#if VEXALT_VECMATH_X86_DISPATCH || VEXALT_HAVE_LIBMVEC
        __builtin_cpu_init();
        if (__builtin_cpu_supports ("avx512f"))
            return Width::w512;
        if (__builtin_cpu_supports ("avx2"))
            return Width::w256;
#endif
        return Width::w128;
    }

    const Width cpuWidth = detectWidth();

    Width activeWidth() noexcept
    {
        switch (laneLimit.load (std::memory_order_relaxed))
        {
            case 0:  return cpuWidth;
            case 1:  return Width::scalar;
            case 4:  return Width::w128;
            case 8:  return std::min (cpuWidth, Width::w256);
            default: return cpuWidth;
        }
    }

    Implementation initialImplementation() noexcept
    {
#if VEXALT_HAVE_LIBMVEC
        // VEXALT_VECMATH=portable switches glibc's library off, to compare the two.
        const char* choice = std::getenv ("VEXALT_VECMATH");
        if (choice != nullptr && std::strcmp (choice, "portable") == 0)
            return Implementation::portable;
        return Implementation::systemLibrary;
#else
        return Implementation::portable;
#endif
    }

    std::atomic<Implementation> implementation { initialImplementation() };

    // The portable kernels for 128-bit registers (SSE2, NEON) are built in this file;
    // without vector extensions the same code runs one lane at a time.
#if defined (__GNUC__) || defined (__clang__)
    constexpr int baseLanes = 2;
#else
    constexpr int baseLanes = 1;
#endif
}

void scaledTanh (float* dst, const float* src, float gain, int numSamples) noexcept
{
    const auto width = activeWidth();

    if (width == Width::scalar)
        return scaledTanhScalar (dst, src, gain, numSamples);

#if VEXALT_HAVE_LIBMVEC
    if (implementation.load (std::memory_order_relaxed) == Implementation::systemLibrary)
    {
        // glibc's 16-lane tanhf strays up to 3 ulp from tanhf; the 8-lane one stays within 2.
        if (width >= Width::w256)
            return scaledTanhAvx2 (dst, src, gain, numSamples);
        return scaledTanhSse (dst, src, gain, numSamples);
    }
#endif

#if VEXALT_VECMATH_X86_DISPATCH
    if (width == Width::w512)
        return isa::scaledTanhAvx512 (dst, src, gain, numSamples);
    if (width == Width::w256)
        return isa::scaledTanhAvx2 (dst, src, gain, numSamples);
#endif
    scaledTanhBlock<baseLanes> (dst, src, gain, numSamples);
}

void gainFromEnvelope (float* env, float threshold, float thresholdInverse,
                       float exponent, int numSamples) noexcept
{
    const auto width = activeWidth();

    if (width == Width::scalar)
        return gainScalar (env, threshold, thresholdInverse, exponent, numSamples);

#if VEXALT_HAVE_LIBMVEC
    if (implementation.load (std::memory_order_relaxed) == Implementation::systemLibrary)
    {
        if (width == Width::w512)
            return gainAvx512 (env, threshold, thresholdInverse, exponent, numSamples);
        if (width == Width::w256)
            return gainAvx2 (env, threshold, thresholdInverse, exponent, numSamples);
        return gainSse (env, threshold, thresholdInverse, exponent, numSamples);
    }
#endif

#if VEXALT_VECMATH_X86_DISPATCH
    if (width == Width::w512)
        return isa::gainFromEnvelopeAvx512 (env, threshold, thresholdInverse, exponent, numSamples);
    if (width == Width::w256)
        return isa::gainFromEnvelopeAvx2 (env, threshold, thresholdInverse, exponent, numSamples);
#endif
    gainBlock<baseLanes> (env, threshold, thresholdInverse, exponent, numSamples);
}

void gainFromEnvelope (float* env, const float* thresholds, const float* thresholdInverses,
                       const float* exponents, int numSamples) noexcept
{
    const auto width = activeWidth();

    if (width == Width::scalar)
        return movingGainScalar (env, thresholds, thresholdInverses, exponents, numSamples);

#if VEXALT_HAVE_LIBMVEC
    if (implementation.load (std::memory_order_relaxed) == Implementation::systemLibrary)
    {
        if (width == Width::w512)
            return movingGainAvx512 (env, thresholds, thresholdInverses, exponents, numSamples);
        if (width == Width::w256)
            return movingGainAvx2 (env, thresholds, thresholdInverses, exponents, numSamples);
        return movingGainSse (env, thresholds, thresholdInverses, exponents, numSamples);
    }
#endif

#if VEXALT_VECMATH_X86_DISPATCH
    if (width == Width::w512)
        return isa::movingGainFromEnvelopeAvx512 (env, thresholds, thresholdInverses, exponents, numSamples);
    if (width == Width::w256)
        return isa::movingGainFromEnvelopeAvx2 (env, thresholds, thresholdInverses, exponents, numSamples);
#endif
    movingGainBlock<baseLanes> (env, thresholds, thresholdInverses, exponents, numSamples);
}

namespace
{
#if defined (__GNUC__) || defined (__clang__)
    // Block peaks, alone or next to the mix, eight samples at a time in two 4-lane
    // registers (SSE2, NEON). As in the scalar tail, NaN never wins (x > peak is false).
    typedef float Quad __attribute__ ((vector_size (16)));
    typedef int32_t QuadMask __attribute__ ((vector_size (16)));
    constexpr int peakStep = 8;

    inline Quad loadQuad (const float* p) noexcept { Quad q; std::memcpy (&q, p, sizeof q); return q; }
    inline void storeQuad (float* p, Quad q) noexcept { std::memcpy (p, &q, sizeof q); }

    inline Quad foldPeak (Quad peak, Quad x) noexcept
    {
        const QuadMask absMask = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
        const auto magnitude = (Quad) ((QuadMask) x & absMask);
        const auto larger = (QuadMask) (magnitude > peak);
        return (Quad) ((larger & (QuadMask) magnitude) | (~larger & (QuadMask) peak));
    }

    inline float foldPeak (float peak, Quad a, Quad b) noexcept
    {
        for (int j = 0; j < 4; ++j)
        {
            peak = a[j] > peak ? a[j] : peak;
            peak = b[j] > peak ? b[j] : peak;
        }
        return peak;
    }

    inline Quad splatQuad (float x) noexcept { return Quad { x, x, x, x }; }
#endif

    inline float foldPeak (float peak, float x) noexcept
    {
        const auto magnitude = std::abs (x);
        return magnitude > peak ? magnitude : peak;
    }
}

float peakMagnitude (const float* src, int n, float peak) noexcept
{
    int i = 0;
#if defined (__GNUC__) || defined (__clang__)
    auto a = splatQuad (peak), b = a;

    for (; i + peakStep <= n; i += peakStep)
    {
        a = foldPeak (a, loadQuad (src + i));
        b = foldPeak (b, loadQuad (src + i + 4));
    }

    peak = foldPeak (peak, a, b);
#endif
    for (; i < n; ++i)
        peak = foldPeak (peak, src[i]);

    return peak;
}

namespace
{
    /** The shares and gain of the mix, the same for every sample. */
    struct FixedMix
    {
        float dryShare, wetShare, gain;

#if defined (__GNUC__) || defined (__clang__)
        inline Quad mix (Quad dry, const float* wet, int i) const noexcept
        {
            return gain * (dry * dryShare + loadQuad (wet + i) * wetShare);
        }
#endif
        inline float mix (float dry, float wet, int) const noexcept { return gain * (dry * dryShare + wet * wetShare); }
    };

    /** The wet share and gain per sample (the dry share is one less the wet share). */
    struct MovingMix
    {
        const float* wetShares;
        const float* gains;

#if defined (__GNUC__) || defined (__clang__)
        inline Quad mix (Quad dry, const float* wet, int i) const noexcept
        {
            const auto wetShare = loadQuad (wetShares + i);
            return loadQuad (gains + i) * (dry * (1.0f - wetShare) + loadQuad (wet + i) * wetShare);
        }
#endif
        inline float mix (float dry, float wet, int i) const noexcept
        {
            return gains[i] * (dry * (1.0f - wetShares[i]) + wet * wetShares[i]);
        }
    };

    template <typename Mix>
    Peaks mixBlock (float* io, const float* wet, const Mix& m, int n, Peaks peaks) noexcept
    {
        int i = 0;
#if defined (__GNUC__) || defined (__clang__)
        auto inA = splatQuad (peaks.input), inB = inA;
        auto outA = splatQuad (peaks.output), outB = outA;

        for (; i + peakStep <= n; i += peakStep)
        {
            const auto dry0 = loadQuad (io + i), dry1 = loadQuad (io + i + 4);
            inA = foldPeak (inA, dry0);
            inB = foldPeak (inB, dry1);

            const auto x = m.mix (dry0, wet, i);
            const auto y = m.mix (dry1, wet, i + 4);
            storeQuad (io + i, x);
            storeQuad (io + i + 4, y);
            outA = foldPeak (outA, x);
            outB = foldPeak (outB, y);
        }

        peaks.input = foldPeak (peaks.input, inA, inB);
        peaks.output = foldPeak (peaks.output, outA, outB);
#endif
        for (; i < n; ++i)
        {
            peaks.input = foldPeak (peaks.input, io[i]);
            io[i] = m.mix (io[i], wet[i], i);
            peaks.output = foldPeak (peaks.output, io[i]);
        }

        return peaks;
    }
}

Peaks mixWithPeaks (float* io, const float* wet, float dryShare, float wetShare, float gain, int n, Peaks peaks) noexcept
{
    return mixBlock (io, wet, FixedMix { dryShare, wetShare, gain }, n, peaks);
}

Peaks mixWithPeaks (float* io, const float* wet, const float* wetShares, const float* gains, int n, Peaks peaks) noexcept
{
    return mixBlock (io, wet, MovingMix { wetShares, gains }, n, peaks);
}

bool isVectorised() noexcept
{
    return activeWidth() != Width::scalar && (baseLanes > 1 || activeWidth() != Width::w128);
}

void limitLanes (int maxLanes) noexcept
{
    laneLimit.store (maxLanes, std::memory_order_relaxed);
}

void selectImplementation (Implementation choice) noexcept
{
#if ! VEXALT_HAVE_LIBMVEC
    choice = Implementation::portable;
#endif
    implementation.store (choice, std::memory_order_relaxed);
}

Implementation activeImplementation() noexcept
{
    return implementation.load (std::memory_order_relaxed);
}
}
