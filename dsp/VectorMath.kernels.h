#pragma once

// The portable drive curve and gain law, written once over N double-precision lanes.
// Every translation unit that includes this file compiles it for its own instruction set
// (SSE2 or NEON by default, AVX2 and AVX-512 in their own files), and everything here
// has internal linkage, so the linker can never hand one instruction set's copy to
// another's caller.
//
// Accuracy. Each float input is widened to double, the function is evaluated there, and
// the result is rounded once to float. The approximations below and their errors:
//   expm1 (f) = f + f^2 P (f), |f| <= ln2/2 (plus rounding), P fitted within 1.4e-9:
//     relative error < 0.3466 * 1.4e-9 / (1 - 0.3466/2) < 6.0e-10
//   e^g = 1 + g + g^2 P (g), |g| <= ln2/2: absolute error < 0.3466^2 * 1.4e-9 < 1.7e-10,
//     relative (e^g >= 0.707) < 2.4e-10
//   ln m = 2 atanh s, |s| <= 0.1716, Taylor terms to s^9: absolute error < 2 s^11/11/(1-s^2)
//     < 7.2e-10, which the gain law's exponent (|e| < 1) carries into a relative error below 7.2e-10
// and the double arithmetic adds a few times 2^-53 on top. All of it stays below
// 1.5e-9 relative, under 3 % of a float ulp (2^-24 relative), so the float result is the
// correctly rounded one except when the exact value lies that close to the midpoint
// between two floats, where it may be its neighbour: at most 1 ulp from the exact value.
// The C library's tanhf and powf are themselves within 1 ulp of it, so the two agree
// within 2 ulp (the tests check this over dense sweeps, and exhaustively when asked).
//
// Arithmetic is lane-wise IEEE double with no fused multiply-add (the files are built
// with -ffp-contract=off), so every width and every processor gives the same bits, and
// a sample's result never depends on its neighbours or on where a block ends.

#include <cstdint>
#include <cstring>
#include <limits>

namespace vexalt::vecmath
{
namespace
{
#if defined (__GNUC__) || defined (__clang__)
 #define VEXALT_VECMATH_INLINE inline __attribute__ ((always_inline))

// Vector types are spelt out per width: the vector_size attribute does not take a
// template argument in every compiler.
template <int N> struct LaneTypes;
template <> struct LaneTypes<2> { typedef double D __attribute__ ((vector_size (16))); typedef unsigned long long I __attribute__ ((vector_size (16))); };
template <> struct LaneTypes<4> { typedef double D __attribute__ ((vector_size (32))); typedef unsigned long long I __attribute__ ((vector_size (32))); };
template <> struct LaneTypes<8> { typedef double D __attribute__ ((vector_size (64))); typedef unsigned long long I __attribute__ ((vector_size (64))); };

template <int N>
struct Lanes
{
    typedef typename LaneTypes<N>::D D;
    typedef typename LaneTypes<N>::I I;

    static VEXALT_VECMATH_INLINE D splat (double x) noexcept { return x - D {}; }   // keeps -0
    static VEXALT_VECMATH_INLINE I splatBits (unsigned long long x) noexcept { return I {} + x; }
    static VEXALT_VECMATH_INLINE I bits (D x) noexcept { return (I) x; }
    static VEXALT_VECMATH_INLINE D fromBits (I x) noexcept { return (D) x; }
    static VEXALT_VECMATH_INLINE D select (I mask, D a, D b) noexcept { return fromBits ((mask & bits (a)) | (~mask & bits (b))); }
    static VEXALT_VECMATH_INLINE I less (D a, D b) noexcept { return (I) (a < b); }
    static VEXALT_VECMATH_INLINE I unordered (D a) noexcept { return (I) (a != a); }
    static VEXALT_VECMATH_INLINE D min (D a, D b) noexcept { return select (less (a, b), a, b); }
    static VEXALT_VECMATH_INLINE D max (D a, D b) noexcept { return select (less (b, a), a, b); }

    static VEXALT_VECMATH_INLINE D load (const float* src) noexcept
    {
        D v {};
        for (int j = 0; j < N; ++j)
            v[j] = (double) src[j];
        return v;
    }

    /** The float products src[j] * factor (rounded to float), widened. */
    static VEXALT_VECMATH_INLINE D loadScaled (const float* src, float factor) noexcept
    {
        D v {};
        for (int j = 0; j < N; ++j)
            v[j] = (double) (src[j] * factor);
        return v;
    }

    /** The float products a[j] * b[j] (rounded to float), widened. */
    static VEXALT_VECMATH_INLINE D loadProduct (const float* a, const float* b) noexcept
    {
        D v {};
        for (int j = 0; j < N; ++j)
            v[j] = (double) (a[j] * b[j]);
        return v;
    }

    static VEXALT_VECMATH_INLINE void store (float* dst, D v) noexcept
    {
        for (int j = 0; j < N; ++j)
            dst[j] = (float) v[j];
    }
};
#else
 #define VEXALT_VECMATH_INLINE inline

// Compilers without vector extensions run the same arithmetic one lane at a time.
template <int N>
struct Lanes
{
    static_assert (N == 1, "one lane without vector extensions");
    typedef double D;
    typedef unsigned long long I;

    static D splat (double x) noexcept { return x; }
    static I splatBits (unsigned long long x) noexcept { return x; }
    static I bits (D x) noexcept { I i; std::memcpy (&i, &x, sizeof i); return i; }
    static D fromBits (I x) noexcept { D d; std::memcpy (&d, &x, sizeof d); return d; }
    static D select (I mask, D a, D b) noexcept { return mask != 0 ? a : b; }
    static I less (D a, D b) noexcept { return a < b ? ~0ULL : 0; }
    static I unordered (D a) noexcept { return a != a ? ~0ULL : 0; }
    static D min (D a, D b) noexcept { return a < b ? a : b; }
    static D max (D a, D b) noexcept { return b < a ? a : b; }
    static D load (const float* src) noexcept { return (double) *src; }
    static D loadScaled (const float* src, float factor) noexcept { return (double) (*src * factor); }
    static D loadProduct (const float* a, const float* b) noexcept { return (double) (*a * *b); }
    static void store (float* dst, D v) noexcept { *dst = (float) v; }
};
#endif

// 1.5 * 2^52: adding it rounds a double below 2^51 in magnitude to an integer, which
// then also sits, in two's complement, in the low bits of the sum's representation.
constexpr double roundingShift = 6755399441055744.0;
constexpr double ln2 = 0.6931471805599453094;
constexpr double log2e = 1.4426950408889634074;

/** 2^k for integral k in [-1022, 1023], given the bits of k + roundingShift. */
template <int N>
VEXALT_VECMATH_INLINE typename Lanes<N>::D powerOfTwo (typename Lanes<N>::I shiftedBits) noexcept
{
    using L = Lanes<N>;
    return L::fromBits ((shiftedBits + 1023) << 52);
}

/** (e^f - 1 - f) / f^2 for |f| <= 0.34658, so that e^f = 1 + f + f^2 (this): the degree-5
    polynomial interpolating it at the Chebyshev points of that interval (close to the
    best fit of its degree), within 1.4e-9 of it, where the Taylor series needs degree 6. */
template <int N>
VEXALT_VECMATH_INLINE typename Lanes<N>::D expSeriesTail (typename Lanes<N>::D f) noexcept
{
    auto p = Lanes<N>::splat (1.989098271079246524e-4);
    p = p * f + 1.3933642689829186596e-3;
    p = p * f + 8.3333109327904869558e-3;
    p = p * f + 4.1666464991106768651e-2;
    p = p * f + 1.6666666681615915381e-1;
    return p * f + 5.0000000134592215857e-1;
}

/** e^y - 1 for |y| <= 22, accurate relative to the result (also near zero). */
template <int N>
VEXALT_VECMATH_INLINE typename Lanes<N>::D expm1Small (typename Lanes<N>::D y) noexcept
{
    using L = Lanes<N>;
    const auto shifted = y * log2e + roundingShift;
    const auto k = shifted - roundingShift;              // nearest integer to y / ln2
    const auto f = y - k * ln2;                          // |f| <= ln2/2 (plus rounding)

    const auto em1f = f + (f * f) * expSeriesTail<N> (f);

    // e^y - 1 = 2^k (expm1 (f) + 1) - 1 = 2^k expm1 (f) + (2^k - 1); exact for k = 0.
    const auto scale = powerOfTwo<N> (L::bits (shifted));
    return scale * em1f + (scale - 1.0);
}

/** tanhf (x) for N floats: tanh |x| = e / (e + 2) with e = expm1 (2|x|), sign restored. */
template <int N>
VEXALT_VECMATH_INLINE void tanhLanes (float* dst, const float* src, float gain) noexcept
{
    using L = Lanes<N>;

    // The product is rounded to float, as the C library receives it.
    const auto x = L::loadScaled (src, gain);
    const auto signBit = L::splatBits (0x8000000000000000ULL);

    // Beyond 10 the result rounds to 1 in float; the limit also keeps infinities finite.
    // A NaN is not limited: it goes through the arithmetic and comes out a NaN.
    const auto magnitude = L::fromBits (L::bits (x) & ~signBit);
    const auto ten = L::splat (10.0);
    const auto a = L::select (L::less (ten, magnitude), ten, magnitude);
    const auto e = expm1Small<N> (a + a);
    auto t = e / (e + 2.0);
    t = L::fromBits (L::bits (t) | (L::bits (x) & signBit));
    L::store (dst, t);
}

/** 2^y for y in [-1000, 1000]. */
template <int N>
VEXALT_VECMATH_INLINE typename Lanes<N>::D exp2Lanes (typename Lanes<N>::D y) noexcept
{
    using L = Lanes<N>;
    const auto shifted = y + roundingShift;
    const auto k = shifted - roundingShift;
    const auto g = (y - k) * ln2;                        // |g| <= ln2/2

    const auto eg = (g * g) * expSeriesTail<N> (g) + g + 1.0;
    return eg * powerOfTwo<N> (L::bits (shifted));
}

/** log2 x for positive, finite, normal double x; 0 gives -1023 and infinity 1024. */
template <int N>
VEXALT_VECMATH_INLINE typename Lanes<N>::D log2Lanes (typename Lanes<N>::D x) noexcept
{
    using L = Lanes<N>;
    const auto xb = L::bits (x);
    const auto mantissaMask = L::splatBits (0x000fffffffffffffULL);
    const auto exponentOfOne = L::splatBits (0x3ff0000000000000ULL);

    // x = m 2^k with m in [1, 2), then moved into [sqrt 1/2, sqrt 2).
    auto m = L::fromBits ((xb & mantissaMask) | exponentOfOne);
    auto k = L::fromBits (((xb >> 52) & 0x7ff) | L::bits (L::splat (4503599627370496.0))) - (4503599627370496.0 + 1023.0);
    const auto high = L::less (L::splat (1.4142135623730951), m);
    m = L::select (high, m * 0.5, m);
    k = L::select (high, k + 1.0, k);

    // ln m = 2 atanh s = 2 (s + s^3/3 + ... + s^9/9), s = (m - 1) / (m + 1)
    const auto s = (m - 1.0) / (m + 1.0);
    const auto s2 = s * s;
    auto p = L::splat (1.0 / 9.0);
    p = p * s2 + 1.0 / 7.0;
    p = p * s2 + 1.0 / 5.0;
    p = p * s2 + 1.0 / 3.0;
    const auto lnM = (s + s) + (s + s) * s2 * p;
    return k + lnM * log2e;
}

/** The gain law for N lanes: e the envelope, x the envelope over the threshold (rounded
    to float first, as the C library receives it): 1 below the threshold, else
    powf (x, exponent), with powf's results for 0, infinity and NaN. */
template <int N>
VEXALT_VECMATH_INLINE typename Lanes<N>::D gainLaw (typename Lanes<N>::D e, typename Lanes<N>::D x,
                                                   typename Lanes<N>::D exponent, typename Lanes<N>::D threshold) noexcept
{
    using L = Lanes<N>;
    // Float denormals are normal doubles. Zero reads as 2^-1023 and infinity as 2^1024,
    // which with the clamp of y give powf's +inf at zero and +0 at infinity for negative
    // exponents (and the reverse for positive ones). NaN is put back below.
    const auto y = L::max (L::min (exponent * log2Lanes<N> (x), L::splat (1000.0)), L::splat (-1000.0));
    auto g = exp2Lanes<N> (y);
    g = L::select (L::less (x, L::splat (0.0)), L::splat (std::numeric_limits<double>::quiet_NaN()), g);
    g = L::select (L::unordered (x), x, g);
    return L::select (L::less (e, threshold), L::splat (1.0), g);
}

/** The gain law for N envelope values in place, with one setting for all. */
template <int N>
VEXALT_VECMATH_INLINE void gainLanes (float* env, float threshold, float thresholdInverse, double exponent) noexcept
{
    using L = Lanes<N>;
    L::store (env, gainLaw<N> (L::load (env), L::loadScaled (env, thresholdInverse), L::splat (exponent),
                               L::splat ((double) threshold)));
}

/** The gain law for N envelope values in place, with the settings given per value. */
template <int N>
VEXALT_VECMATH_INLINE void movingGainLanes (float* env, const float* thresholds, const float* thresholdInverses,
                                            const float* exponents) noexcept
{
    using L = Lanes<N>;
    L::store (env, gainLaw<N> (L::load (env), L::loadProduct (env, thresholdInverses), L::load (exponents),
                               L::load (thresholds)));
}

/** Whether all N envelope values are below the threshold, where the gain is 1 whatever
    the exponent: a compressor spends much of its time there, and skips the power. */
template <int N>
VEXALT_VECMATH_INLINE bool allBelow (const float* env, float threshold) noexcept
{
    bool below = true;
    for (int j = 0; j < N; ++j)
        below = below & (env[j] < threshold);
    return below;
}

/** Runs a lane kernel over a block; the tail goes through the same kernel, padded. */
template <int N, typename Kernel>
VEXALT_VECMATH_INLINE void forEachLaneGroup (float* data, int n, Kernel&& kernel) noexcept
{
    int i = 0;

    for (; i + N <= n; i += N)
        kernel (data + i);

    if (i < n)
    {
        float tail[static_cast<std::size_t> (N)] = {};
        std::memcpy (tail, data + i, sizeof (float) * (size_t) (n - i));
        kernel (tail);
        std::memcpy (data + i, tail, sizeof (float) * (size_t) (n - i));
    }
}

template <int N>
VEXALT_VECMATH_INLINE void scaledTanhBlock (float* dst, const float* src, float gain, int n) noexcept
{
    int i = 0;

    for (; i + N <= n; i += N)
        tanhLanes<N> (dst + i, src + i, gain);

    if (i < n)
    {
        float tail[static_cast<std::size_t> (N)] = {};
        std::memcpy (tail, src + i, sizeof (float) * (size_t) (n - i));
        tanhLanes<N> (tail, tail, gain);
        std::memcpy (dst + i, tail, sizeof (float) * (size_t) (n - i));
    }
}

template <int N>
VEXALT_VECMATH_INLINE void gainBlock (float* env, float threshold, float thresholdInverse, float exponent, int n) noexcept
{
    // powf (x, 0) is 1 for every x, NaN included.
    if (exponent >= 0.0f && exponent <= 0.0f)
    {
        for (int i = 0; i < n; ++i)
            env[i] = 1.0f;
        return;
    }

    forEachLaneGroup<N> (env, n, [&] (float* p)
    {
        if (allBelow<N> (p, threshold))
        {
            for (int j = 0; j < N; ++j)
                p[j] = 1.0f;
        }
        else
        {
            gainLanes<N> (p, threshold, thresholdInverse, (double) exponent);
        }
    });
}

template <int N>
VEXALT_VECMATH_INLINE void movingGainBlock (float* env, const float* thresholds, const float* thresholdInverses,
                                            const float* exponents, int n) noexcept
{
    const auto group = [] (float* e, const float* t, const float* inverse, const float* x)
    {
        bool below = true;
        for (int j = 0; j < N; ++j)
            below = below & (e[j] < t[j]);

        if (below)
        {
            for (int j = 0; j < N; ++j)
                e[j] = 1.0f;
        }
        else
        {
            movingGainLanes<N> (e, t, inverse, x);
        }
    };

    int i = 0;

    for (; i + N <= n; i += N)
        group (env + i, thresholds + i, thresholdInverses + i, exponents + i);

    if (i < n)
    {
        constexpr auto size = static_cast<std::size_t> (N);
        float e[size] = {}, t[size] = {}, inverse[size] = {}, x[size] = {};
        const auto bytes = sizeof (float) * (size_t) (n - i);
        std::memcpy (e, env + i, bytes);
        std::memcpy (t, thresholds + i, bytes);
        std::memcpy (inverse, thresholdInverses + i, bytes);
        std::memcpy (x, exponents + i, bytes);
        group (e, t, inverse, x);
        std::memcpy (env + i, e, bytes);
    }
}
}
}
