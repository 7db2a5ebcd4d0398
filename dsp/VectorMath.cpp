// The block maths on Highway: this file is compiled once per instruction set
// (hwy/foreach_target.h includes it again for each), each build in its own namespace,
// and the sets are listed at the end.
//
// Accuracy of the drive curve and gain law. Each float input is widened to double, the
// function is evaluated there, and the result is rounded once to float. The
// approximations below and their errors:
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
// Arithmetic is lane-wise IEEE double in a fixed order with no fused multiply-add (Mul
// and Add, never MulAdd, and the file is built with -ffp-contract=off), so every
// instruction set and processor gives the same bits.

#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "VectorMath.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace vexalt::vecmath::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

using DD = hn::ScalableTag<double>;
using DF = hn::Rebind<float, DD>;          // as many floats as DD has doubles
using DU = hn::RebindToUnsigned<DD>;
using VD = hn::Vec<DD>;
using VU = hn::Vec<DU>;
using DP = hn::ScalableTag<float>;         // full float vectors, for the peaks and the mix
using VP = hn::Vec<DP>;

// Room for one vector of floats at the widest this target may have.
constexpr std::size_t maxFloats = HWY_MAX_BYTES / sizeof (float);

// 1.5 * 2^52: adding it rounds a double below 2^51 in magnitude to an integer, which
// then also sits, in two's complement, in the low bits of the sum's representation.
constexpr double roundingShift = 6755399441055744.0;
constexpr double ln2 = 0.6931471805599453094;
constexpr double log2e = 1.4426950408889634074;

HWY_INLINE VD splat (double x) { return hn::Set (DD(), x); }
HWY_INLINE VU splatBits (uint64_t x) { return hn::Set (DU(), x); }
HWY_INLINE VU bits (VD x) { return hn::BitCast (DU(), x); }
HWY_INLINE VD fromBits (VU x) { return hn::BitCast (DD(), x); }
HWY_INLINE VD mulAdd (VD a, VD b, double c) { return hn::Add (hn::Mul (a, b), splat (c)); }

HWY_INLINE VD load (const float* src) { return hn::PromoteTo (DD(), hn::LoadU (DF(), src)); }

/** The float products a[j] * b[j] (rounded to float), widened. */
HWY_INLINE VD loadProduct (const float* a, const float* b)
{
    return hn::PromoteTo (DD(), hn::Mul (hn::LoadU (DF(), a), hn::LoadU (DF(), b)));
}

/** The float products src[j] * factor (rounded to float), widened. */
HWY_INLINE VD loadScaled (const float* src, float factor)
{
    return hn::PromoteTo (DD(), hn::Mul (hn::LoadU (DF(), src), hn::Set (DF(), factor)));
}

/** Each lane rounded once to float. */
HWY_INLINE void store (float* dst, VD v)
{
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    // These two targets' DemoteTo saturates infinities to the largest float; a plain
    // conversion keeps them.
    double lanes[maxFloats];
    hn::StoreU (v, DD(), lanes);
    for (std::size_t j = 0; j < hn::Lanes (DD()); ++j)
        dst[j] = (float) lanes[j];
#else
    hn::StoreU (hn::DemoteTo (DF(), v), DF(), dst);
#endif
}

/** 2^k for integral k in [-1022, 1023], given the bits of k + roundingShift. */
HWY_INLINE VD powerOfTwo (VU shiftedBits)
{
    return fromBits (hn::ShiftLeft<52> (hn::Add (shiftedBits, splatBits (1023))));
}

/** (e^f - 1 - f) / f^2 for |f| <= 0.34658, so that e^f = 1 + f + f^2 (this): the degree-5
    polynomial interpolating it at the Chebyshev points of that interval (close to the
    best fit of its degree), within 1.4e-9 of it, where the Taylor series needs degree 6. */
HWY_INLINE VD expSeriesTail (VD f)
{
    auto p = splat (1.989098271079246524e-4);
    p = mulAdd (p, f, 1.3933642689829186596e-3);
    p = mulAdd (p, f, 8.3333109327904869558e-3);
    p = mulAdd (p, f, 4.1666464991106768651e-2);
    p = mulAdd (p, f, 1.6666666681615915381e-1);
    return mulAdd (p, f, 5.0000000134592215857e-1);
}

/** e^y - 1 for |y| <= 22, accurate relative to the result (also near zero). */
HWY_INLINE VD expm1Small (VD y)
{
    const auto shifted = mulAdd (y, splat (log2e), roundingShift);
    const auto k = hn::Sub (shifted, splat (roundingShift));        // nearest integer to y / ln2
    const auto f = hn::Sub (y, hn::Mul (k, splat (ln2)));           // |f| <= ln2/2 (plus rounding)

    const auto em1f = hn::Add (f, hn::Mul (hn::Mul (f, f), expSeriesTail (f)));

    // e^y - 1 = 2^k (expm1 (f) + 1) - 1 = 2^k expm1 (f) + (2^k - 1); exact for k = 0.
    const auto scale = powerOfTwo (bits (shifted));
    return hn::Add (hn::Mul (scale, em1f), hn::Sub (scale, splat (1.0)));
}

/** tanh x: tanh |x| = e / (e + 2) with e = expm1 (2|x|), sign restored. */
HWY_INLINE VD tanhLanes (VD x)
{
    const auto signBit = splatBits (0x8000000000000000ULL);

    // Beyond 10 the result rounds to 1 in float; the limit also keeps infinities finite.
    // A NaN is not limited: it goes through the arithmetic and comes out a NaN.
    const auto magnitude = fromBits (hn::AndNot (signBit, bits (x)));
    const auto ten = splat (10.0);
    const auto a = hn::IfThenElse (hn::Lt (ten, magnitude), ten, magnitude);
    const auto e = expm1Small (hn::Add (a, a));
    const auto t = hn::Div (e, hn::Add (e, splat (2.0)));
    return fromBits (hn::Or (bits (t), hn::And (bits (x), signBit)));
}

/** 2^y for y in [-1000, 1000]. */
HWY_INLINE VD exp2Lanes (VD y)
{
    const auto shifted = hn::Add (y, splat (roundingShift));
    const auto k = hn::Sub (shifted, splat (roundingShift));
    const auto g = hn::Mul (hn::Sub (y, k), splat (ln2));           // |g| <= ln2/2

    const auto eg = hn::Add (hn::Add (hn::Mul (hn::Mul (g, g), expSeriesTail (g)), g), splat (1.0));
    return hn::Mul (eg, powerOfTwo (bits (shifted)));
}

/** log2 x for positive, finite, normal double x; 0 gives -1023 and infinity 1024. */
HWY_INLINE VD log2Lanes (VD x)
{
    const auto xb = bits (x);

    // x = m 2^k with m in [1, 2), then moved into [sqrt 1/2, sqrt 2).
    auto m = fromBits (hn::Or (hn::And (xb, splatBits (0x000fffffffffffffULL)), splatBits (0x3ff0000000000000ULL)));
    const auto biasedExponent = hn::And (hn::ShiftRight<52> (xb), splatBits (0x7ff));
    auto k = hn::Sub (fromBits (hn::Or (biasedExponent, bits (splat (4503599627370496.0)))),
                      splat (4503599627370496.0 + 1023.0));
    const auto high = hn::Lt (splat (1.4142135623730951), m);
    m = hn::IfThenElse (high, hn::Mul (m, splat (0.5)), m);
    k = hn::IfThenElse (high, hn::Add (k, splat (1.0)), k);

    // ln m = 2 atanh s = 2 (s + s^3/3 + ... + s^9/9), s = (m - 1) / (m + 1)
    const auto s = hn::Div (hn::Sub (m, splat (1.0)), hn::Add (m, splat (1.0)));
    const auto s2 = hn::Mul (s, s);
    auto p = splat (1.0 / 9.0);
    p = mulAdd (p, s2, 1.0 / 7.0);
    p = mulAdd (p, s2, 1.0 / 5.0);
    p = mulAdd (p, s2, 1.0 / 3.0);
    const auto twoS = hn::Add (s, s);
    const auto lnM = hn::Add (twoS, hn::Mul (hn::Mul (twoS, s2), p));
    return hn::Add (k, hn::Mul (lnM, splat (log2e)));
}

/** 2^y for y = exponent * log2 x (or another power of 2 chosen in its place), with
    powf (x, exponent)'s results for 0, infinity and NaN. */
HWY_INLINE VD powerOfTwoFor (VD x, VD y)
{
    // Float denormals are normal doubles. Zero reads as 2^-1023 and infinity as 2^1024,
    // which with the clamp of y give powf's +inf at zero and +0 at infinity for negative
    // exponents (and the reverse for positive ones). NaN is put back below. The clamps
    // are comparisons, so NaN goes the same way on every target.
    y = hn::IfThenElse (hn::Lt (y, splat (1000.0)), y, splat (1000.0));
    y = hn::IfThenElse (hn::Lt (splat (-1000.0), y), y, splat (-1000.0));
    auto g = exp2Lanes (y);
    g = hn::IfThenElse (hn::Lt (x, splat (0.0)), splat (std::numeric_limits<double>::quiet_NaN()), g);
    return hn::IfThenElse (hn::IsNaN (x), x, g);
}

/** The gain law: e the envelope, x the envelope over the threshold (rounded to float
    first, as the C library receives it): 1 below the threshold, else powf (x, exponent),
    with powf's results for 0, infinity and NaN. */
HWY_INLINE VD gainLaw (VD e, VD x, VD exponent, VD threshold)
{
    return hn::IfThenElse (hn::Lt (e, threshold), splat (1.0), powerOfTwoFor (x, hn::Mul (exponent, log2Lanes (x))));
}

/** The largest exponent magnitude for which no value of the hard knee's power reaches the
    clamps of powerOfTwoFor: over the threshold, x is at most the largest float, whose log2
    is below 128, and 7 * 128 < 1000. */
constexpr double maxOrdinaryExponent = 7.0;

/** gainLaw where every x over the threshold is a positive, finite float and the exponent's
    magnitude is at most maxOrdinaryExponent: the power needs none of powf's special cases
    there (its clamps are never reached, and x is no zero, infinity or NaN), so this is
    gainLaw's bits with a dozen instructions fewer. Below the threshold the power is worked
    out on whatever x holds and thrown away. */
HWY_INLINE VD ordinaryGainLaw (VD e, VD x, VD exponent, VD threshold)
{
    return hn::IfThenElse (hn::Lt (e, threshold), splat (1.0), exp2Lanes (hn::Mul (exponent, log2Lanes (x))));
}

/** Whether settings leave every envelope over the threshold, other than an infinite or NaN
    one, a positive, finite x (the envelope times the inverse may still overflow, which the
    caller checks) for ordinaryGainLaw: a positive threshold with a positive, finite inverse
    (then an envelope at or over the threshold has x of about 1 or more), and an ordinary
    exponent. */
inline bool ordinarySettings (float threshold, float thresholdInverse, float exponent)
{
    return threshold > 0.0f && thresholdInverse > 0.0f && thresholdInverse <= std::numeric_limits<float>::max()
           && std::abs ((double) exponent) <= maxOrdinaryExponent;
}

/** Whether every x of the vectors is finite (NaN is not): with ordinary settings, then
    every one over the threshold is positive and finite too. */
HWY_INLINE bool allFinite (VD x)
{
    return hn::AllTrue (DD(), hn::Lt (x, splat (std::numeric_limits<double>::infinity())));
}

HWY_INLINE bool allFinite (VD x0, VD x1)
{
    const auto inf = splat (std::numeric_limits<double>::infinity());
    return hn::AllTrue (DD(), hn::And (hn::Lt (x0, inf), hn::Lt (x1, inf)));
}

/** The soft knee's half width in log2 units, for a width in dB. */
inline double kneeHalfWidth (float widthDb)
{
    return (double) widthDb * (0.5 * 3.3219280948873623479 / 20.0);
}

/** Envelopes below the threshold times this are under the knee for certain (a thousandth
    below its start, far beyond any rounding), so a vector of them is 1 without the log. */
inline double kneeStartFactor (double halfWidth)
{
    return 0.999 * std::exp2 (-halfWidth);
}

/** The soft knee's gain, x the envelope over the threshold (rounded to float first, as
    the hard knee has it): with v = log2 x and h half the width in log2 units, 1 where
    v <= -h, the hard knee's 2^(exponent v) (its bits) where v >= h, and in between
    2^(exponent (v + h)^2 / (4h)), the quadratic knee of the curve in decibels. The power
    is chosen before the one exponential. With ordinary, the power goes without powf's
    special cases (see allFiniteAndNotNegative for where that gives the same bits). */
template <bool ordinary = false>
HWY_INLINE VD kneeGainLaw (VD x, VD exponent, VD halfWidth, VD quarterInverseWidth)
{
    const auto v = log2Lanes (x);
    const auto into = hn::Add (v, halfWidth);
    const auto inKnee = hn::Mul (hn::Mul (exponent, quarterInverseWidth), hn::Mul (into, into));
    const auto power = hn::IfThenElse (hn::Lt (v, halfWidth), inKnee, hn::Mul (exponent, v));
    const auto g = ordinary ? exp2Lanes (power) : powerOfTwoFor (x, power);
    return hn::IfThenElse (hn::Le (into, splat (0.0)), splat (1.0), g);
}

/** The widest knee (half width in log2 units) for which the knee's power stays within the
    clamps of powerOfTwoFor with an ordinary exponent: in the knee its magnitude is at most
    the exponent's times the half width. */
constexpr double maxOrdinaryHalfWidth = 100.0;

/** Whether every x of the vectors is finite and not negative. Where the settings are
    ordinary too (ordinarySettings, and a half width of at most maxOrdinaryHalfWidth),
    kneeGainLaw<true> then gives kneeGainLaw's bits: where the knee has begun, x is
    positive and finite, and the power within the clamps. */
HWY_INLINE bool allFiniteAndNotNegative (VD x0, VD x1)
{
    const auto inf = splat (std::numeric_limits<double>::infinity());
    const auto zero = splat (0.0);
    return hn::AllTrue (DD(), hn::And (hn::And (hn::Lt (x0, inf), hn::Le (zero, x0)),
                                       hn::And (hn::Lt (x1, inf), hn::Le (zero, x1))));
}

/** Runs a kernel over whole vectors of floats (as many as DD has lanes), then over the
    rest padded with zeros, so that every value goes through the same arithmetic. The
    kernel takes the offset and the arrays to read from at it. */
template <std::size_t numArrays, typename Kernel>
HWY_INLINE void forEachVector (int n, float* dst, const float* const (&src)[numArrays], Kernel&& kernel)
{
    const auto lanes = (int) hn::Lanes (DD());
    int i = 0;

    for (; i + lanes <= n; i += lanes)
    {
        const float* at[numArrays];
        for (std::size_t a = 0; a < numArrays; ++a)
            at[a] = src[a] + i;
        kernel (dst + i, at);
    }

    if (i < n)
    {
        const auto bytes = sizeof (float) * (std::size_t) (n - i);
        float tail[numArrays][maxFloats] = {};
        const float* at[numArrays];
        for (std::size_t a = 0; a < numArrays; ++a)
        {
            std::memcpy (tail[a], src[a] + i, bytes);
            at[a] = tail[a];
        }
        float out[maxFloats];
        kernel (out, at);
        std::memcpy (dst + i, out, bytes);
    }
}

/** The drive curve over two streams of n values side by side (two channels, or a block's
    two halves): scaled (k, i) loads the float products of stream k at offset i, widened.
    Both vectors are loaded before either result is stored (the streams may be read and
    written in place), and the two results are worked out together: a vector's chain of
    arithmetic is long, and the processor finds independent work next to it instead of far
    ahead. Returns how many values of each stream were done. */
template <typename Scaled>
HWY_INLINE int scaledTanhInPairs (float* dst0, float* dst1, int n, Scaled&& scaled) noexcept
{
    const auto lanes = (int) hn::Lanes (DD());
    int i = 0;

    for (; i + lanes <= n; i += lanes)
    {
        const auto x0 = scaled (0, i);
        const auto x1 = scaled (1, i);
        const auto t0 = tanhLanes (x0);
        const auto t1 = tanhLanes (x1);
        store (dst0 + i, t0);
        store (dst1 + i, t1);
    }

    return i;
}

/** How many values each half of a block of n holds for scaledTanhInPairs: whole vectors. */
HWY_INLINE int pairedHalf (int n)
{
    const auto lanes = (int) hn::Lanes (DD());
    return n / (2 * lanes) * lanes;
}

static void scaledTanh (float* dst, const float* src, float gain, int n) noexcept
{
    // The two halves of the block in pairs, then what is left one vector at a time.
    // The product is rounded to float, as the C library receives it.
    const auto half = pairedHalf (n);
    const auto done = 2 * scaledTanhInPairs (dst, dst + half, half,
                                             [&] (int k, int i) { return loadScaled (src + k * half + i, gain); });

    const float* const rest[] = { src + done };
    forEachVector<1> (n - done, dst + done, rest, [gain] (float* d, const float* const (&s)[1])
    {
        store (d, tanhLanes (loadScaled (s[0], gain)));
    });
}

static void scaledTanhChannels (float* const* dst, const float* const* src, int numChannels, float gain,
                                int n) noexcept
{
    const auto paired = numChannels == 2
                            ? scaledTanhInPairs (dst[0], dst[1], n,
                                                 [&] (int k, int i) { return loadScaled (src[k] + i, gain); })
                            : 0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* const rest[] = { src[ch] + paired };
        forEachVector<1> (n - paired, dst[ch] + paired, rest, [gain] (float* d, const float* const (&s)[1])
        {
            store (d, tanhLanes (loadScaled (s[0], gain)));
        });
    }
}

static void scaledTanhPerSample (float* const* dst, const float* const* src, int numChannels, const float* gains,
                                 int n) noexcept
{
    // Two channels side by side, or one channel's two halves.
    int paired = 0;

    if (numChannels == 2)
    {
        paired = scaledTanhInPairs (dst[0], dst[1], n,
                                    [&] (int k, int i) { return loadProduct (gains + i, src[k] + i); });
    }
    else if (numChannels == 1)
    {
        const auto half = pairedHalf (n);
        paired = 2 * scaledTanhInPairs (dst[0], dst[0] + half, half, [&] (int k, int i)
        {
            return loadProduct (gains + k * half + i, src[0] + k * half + i);
        });
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* const rest[] = { src[ch] + paired, gains + paired };
        forEachVector<2> (n - paired, dst[ch] + paired, rest, [] (float* d, const float* const (&s)[2])
        {
            store (d, tanhLanes (loadProduct (s[1], s[0])));
        });
    }
}

/** Each frame's gain for both samples of the frame, for the vector of frames from g on. */
HWY_INLINE hn::Vec<DF> gainsForPairs (const float* g)
{
#if HWY_TARGET == HWY_SCALAR
    (void) g;   // one lane holds no pair: not called
    return hn::Zero (DF());
#else
    // Half a vector of gains, each put into both halves of a 64-bit lane.
    using DU64 = hn::Repartition<uint64_t, DF>;
    const auto bits = hn::BitCast (hn::Rebind<uint32_t, DU64>(), hn::LoadU (hn::Rebind<float, DU64>(), g));
    const auto wide = hn::PromoteTo (DU64(), bits);
    return hn::BitCast (DF(), hn::Or (wide, hn::ShiftLeft<32> (wide)));
#endif
}

static void scaledTanhPerFrame (float* pairs, const float* frameGains, int frames) noexcept
{
    int done = 0;

#if HWY_TARGET != HWY_SCALAR
    // The block's two halves in pairs; a vector holds an even number of values, so each
    // half holds whole frames.
    const auto half = pairedHalf (2 * frames);
    const DF df;
    done = 2 * scaledTanhInPairs (pairs, pairs + half, half, [&] (int k, int i)
    {
        const auto at = k * half + i;
        return hn::PromoteTo (DD(), hn::Mul (gainsForPairs (frameGains + at / 2), hn::LoadU (df, pairs + at)));
    });
#endif

    // The rest a frame at a time, its gain written out for both samples.
    for (int f = done / 2; f < frames; ++f)
    {
        const float gains[] = { frameGains[f], frameGains[f] };
        const float* const from[] = { pairs + 2 * f, gains };
        forEachVector<2> (2, pairs + 2 * f, from, [] (float* d, const float* const (&s)[2])
        {
            store (d, tanhLanes (loadProduct (s[1], s[0])));
        });
    }
}

static void gainFromEnvelope (float* env, float threshold, float thresholdInverse, float exponent, int n) noexcept
{
    // powf (x, 0) is 1 for every x, NaN included.
    if (exponent >= 0.0f && exponent <= 0.0f)
    {
        for (int i = 0; i < n; ++i)
            env[i] = 1.0f;
        return;
    }

    const auto thresholds = splat ((double) threshold);
    const auto exponents = splat ((double) exponent);
    const auto ordinary = ordinarySettings (threshold, thresholdInverse, exponent);

    forEachVector<1> (n, env, { env }, [&] (float* d, const float* const (&s)[1])
    {
        const auto e = load (s[0]);

        // A compressor spends much of its time below the threshold, where the gain is 1
        // whatever the exponent: the power is skipped there.
        if (hn::AllTrue (DD(), hn::Lt (e, thresholds)))
        {
            store (d, splat (1.0));
            return;
        }

        const auto x = loadScaled (s[0], thresholdInverse);
        store (d, ordinary && allFinite (x) ? ordinaryGainLaw (e, x, exponents, thresholds)
                                           : gainLaw (e, x, exponents, thresholds));
    });
}

/** The gain law's settings, the same for every sample: the threshold and exponent for
    the values at offset i, and the envelope at p over the threshold (rounded to float). */
struct FixedLaw
{
    double threshold, exponent;   // not vectors: SVE's have no size, so no struct holds one
    float thresholdInverse;
    bool ordinary;                // ordinarySettings: ordinaryGain may stand in for gain

    static FixedLaw of (float threshold, float thresholdInverse, float exponent)
    {
        return { (double) threshold, (double) exponent, thresholdInverse,
                 ordinarySettings (threshold, thresholdInverse, exponent) };
    }

    HWY_INLINE bool hasOrdinarySettings() const { return ordinary; }
    HWY_INLINE bool ordinaryValues (VD x0, VD x1) const { return allFinite (x0, x1); }
    HWY_INLINE VD thresholdAt (int) const { return splat (threshold); }
    HWY_INLINE VD exponentAt (int) const { return splat (exponent); }
    HWY_INLINE VD overThreshold (const float* p, int) const { return loadScaled (p, thresholdInverse); }
    HWY_INLINE VD gain (VD e, VD x, VD power, VD t) const { return gainLaw (e, x, power, t); }
    HWY_INLINE VD ordinaryGain (VD e, VD x, VD power, VD t) const { return ordinaryGainLaw (e, x, power, t); }
};

/** The gain law's settings per sample. */
struct MovingLaw
{
    const float* thresholds;
    const float* thresholdInverses;
    const float* exponents;

    HWY_INLINE VD thresholdAt (int i) const { return load (thresholds + i); }
    HWY_INLINE VD exponentAt (int i) const { return load (exponents + i); }
    HWY_INLINE VD overThreshold (const float* p, int i) const { return loadProduct (p, thresholdInverses + i); }
    HWY_INLINE VD gain (VD e, VD x, VD power, VD t) const { return gainLaw (e, x, power, t); }
    HWY_INLINE bool hasOrdinarySettings() const { return false; }
    HWY_INLINE bool ordinaryValues (VD, VD) const { return false; }
    HWY_INLINE VD ordinaryGain (VD e, VD x, VD power, VD t) const { return gainLaw (e, x, power, t); }
};

/** A law's settings with the soft knee: the threshold below which the gain is 1 for
    certain moved to below the knee's start, and the knee's gain in place of the hard one. */
template <typename Law>
struct KneeLaw : Law
{
    double halfWidth, quarterInverseWidth, startFactor;

    KneeLaw (const Law& law, float kneeWidthDb)
        : Law (law), halfWidth (kneeHalfWidth (kneeWidthDb)), quarterInverseWidth (0.25 / halfWidth),
          startFactor (kneeStartFactor (halfWidth))
    {
    }

    HWY_INLINE VD thresholdAt (int i) const { return hn::Mul (Law::thresholdAt (i), splat (startFactor)); }
    HWY_INLINE VD gain (VD, VD x, VD power, VD) const
    {
        return kneeGainLaw (x, power, splat (halfWidth), splat (quarterInverseWidth));
    }

    HWY_INLINE bool hasOrdinarySettings() const
    {
        return Law::hasOrdinarySettings() && halfWidth <= maxOrdinaryHalfWidth;
    }

    HWY_INLINE bool ordinaryValues (VD x0, VD x1) const { return allFiniteAndNotNegative (x0, x1); }

    HWY_INLINE VD ordinaryGain (VD, VD x, VD power, VD) const
    {
        return kneeGainLaw<true> (x, power, splat (halfWidth), splat (quarterInverseWidth));
    }
};

/** wet[ch][i] *= the gain law of env[ch][i], over one vector of each channel at offset i
    (channels 0 and 1, or channel 0 alone): all loaded before either product is stored,
    so two channels' long chains of arithmetic run side by side. The gain is rounded to
    float first, then the float product is formed, as a gain block multiplied in gives. */
template <int channels, typename Law>
HWY_INLINE void applyGainLawAt (float* const* wet, const float* const* env, const Law& law, int i)
{
    const DF df;
    const auto t = law.thresholdAt (i);
    const auto e0 = load (env[0] + i);
    const auto e1 = channels == 2 ? load (env[1] + i) : e0;
    const auto w0 = hn::LoadU (df, wet[0] + i);
    const auto w1 = channels == 2 ? hn::LoadU (df, wet[channels - 1] + i) : w0;
    float g0[maxFloats], g1[maxFloats];

    // A compressor spends much of its time below the threshold, where the gain is 1
    // whatever the exponent: the power is skipped there.
    if (hn::AllTrue (DD(), hn::And (hn::Lt (e0, t), hn::Lt (e1, t))))
    {
        store (g0, splat (1.0));
        store (g1, splat (1.0));
    }
    else
    {
        const auto exponent = law.exponentAt (i);
        const auto x0 = law.overThreshold (env[0] + i, i);
        const auto x1 = channels == 2 ? law.overThreshold (env[channels - 1] + i, i) : x0;

        if (law.hasOrdinarySettings() && law.ordinaryValues (x0, x1))
        {
            store (g0, law.ordinaryGain (e0, x0, exponent, t));
            store (g1, channels == 2 ? law.ordinaryGain (e1, x1, exponent, t) : splat (1.0));
        }
        else
        {
            store (g0, law.gain (e0, x0, exponent, t));
            store (g1, channels == 2 ? law.gain (e1, x1, exponent, t) : splat (1.0));
        }
    }

    hn::StoreU (hn::Mul (w0, hn::LoadU (df, g0)), df, wet[0] + i);
    if (channels == 2)
        hn::StoreU (hn::Mul (w1, hn::LoadU (df, g1)), df, wet[channels - 1] + i);
}

/** applyGainLawAt over numChannels channels of n values; what is left after the whole
    vectors goes through copies padded with zeros, as in forEachVector. */
template <typename Law, typename LawFrom>
HWY_INLINE void applyGainLaw (float* const* wet, const float* const* env, int numChannels, int n, const Law& law,
                              LawFrom&& lawFrom)
{
    const auto lanes = (int) hn::Lanes (DD());
    int done = 0;

    for (; done + lanes <= n; done += lanes)
    {
        if (numChannels == 2)
            applyGainLawAt<2> (wet, env, law, done);
        else
            for (int ch = 0; ch < numChannels; ++ch)
                applyGainLawAt<1> (wet + ch, env + ch, law, done);
    }

    if (done >= n)
        return;

    // The rest, with the settings from `done` on (lawFrom) copied and padded alike.
    const auto count = std::min (n - done, lanes);
    const auto bytes = sizeof (float) * (std::size_t) count;
    float settings[3][maxFloats] = {};
    const auto tailLaw = lawFrom (done, count, settings);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        float wetTail[maxFloats] = {}, envTail[maxFloats] = {};
        std::memcpy (wetTail, wet[ch] + done, bytes);
        std::memcpy (envTail, env[ch] + done, bytes);
        float* w[] = { wetTail };
        const float* e[] = { envTail };
        applyGainLawAt<1> (w, e, tailLaw, 0);
        std::memcpy (wet[ch] + done, wetTail, bytes);
    }
}

static void applyGainFromEnvelope (float* const* wet, const float* const* env, int numChannels, float threshold,
                                   float thresholdInverse, float exponent, int n) noexcept
{
    // powf (x, 0) is 1 for every x, NaN included: wet[i] * 1.
    if (exponent >= 0.0f && exponent <= 0.0f)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                wet[ch][i] *= 1.0f;
        return;
    }

    const auto law = FixedLaw::of (threshold, thresholdInverse, exponent);
    applyGainLaw (wet, env, numChannels, n, law, [&law] (int, int, float (&)[3][maxFloats]) { return law; });
}

static void movingGainFromEnvelope (float* env, const float* thresholds, const float* thresholdInverses,
                                    const float* exponents, int n) noexcept
{
    forEachVector<4> (n, env, { env, thresholds, thresholdInverses, exponents }, [] (float* d, const float* const (&s)[4])
    {
        const auto e = load (s[0]);
        const auto t = load (s[1]);

        if (hn::AllTrue (DD(), hn::Lt (e, t)))
            store (d, splat (1.0));
        else
            store (d, gainLaw (e, loadProduct (s[0], s[2]), load (s[3]), t));
    });
}

/** The per-value settings from `from` on, count of them, copied into the zero-padded
    buffers of applyGainLaw's tail. */
HWY_INLINE MovingLaw movingLawTail (const float* thresholds, const float* thresholdInverses, const float* exponents,
                                    int from, int count, float (&settings)[3][maxFloats])
{
    const auto bytes = sizeof (float) * (std::size_t) count;
    std::memcpy (settings[0], thresholds + from, bytes);
    std::memcpy (settings[1], thresholdInverses + from, bytes);
    std::memcpy (settings[2], exponents + from, bytes);
    return MovingLaw { settings[0], settings[1], settings[2] };
}

static void applyMovingGainFromEnvelope (float* const* wet, const float* const* env, int numChannels,
                                         const float* thresholds, const float* thresholdInverses,
                                         const float* exponents, int n) noexcept
{
    applyGainLaw (wet, env, numChannels, n, MovingLaw { thresholds, thresholdInverses, exponents },
                  [&] (int from, int count, float (&settings)[3][maxFloats])
                  {
                      return movingLawTail (thresholds, thresholdInverses, exponents, from, count, settings);
                  });
}

static void applyKneeGainFromEnvelope (float* const* wet, const float* const* env, int numChannels, float threshold,
                                       float thresholdInverse, float exponent, float kneeWidthDb, int n) noexcept
{
    const KneeLaw<FixedLaw> law (FixedLaw::of (threshold, thresholdInverse, exponent), kneeWidthDb);
    applyGainLaw (wet, env, numChannels, n, law, [&law] (int, int, float (&)[3][maxFloats]) { return law; });
}

static void applyMovingKneeGainFromEnvelope (float* const* wet, const float* const* env, int numChannels,
                                             const float* thresholds, const float* thresholdInverses,
                                             const float* exponents, float kneeWidthDb, int n) noexcept
{
    applyGainLaw (wet, env, numChannels, n, KneeLaw<MovingLaw> ({ thresholds, thresholdInverses, exponents }, kneeWidthDb),
                  [&] (int from, int count, float (&settings)[3][maxFloats])
                  {
                      return KneeLaw<MovingLaw> (movingLawTail (thresholds, thresholdInverses, exponents, from, count,
                                                                settings),
                                                 kneeWidthDb);
                  });
}

static void kneeGainFromEnvelope (float* env, float threshold, float thresholdInverse, float exponent,
                                  float kneeWidthDb, int n) noexcept
{
    const auto h = kneeHalfWidth (kneeWidthDb);
    const auto kneeStart = splat ((double) threshold * kneeStartFactor (h));
    const auto exponents = splat ((double) exponent);
    const auto halfWidth = splat (h), quarterInverseWidth = splat (0.25 / h);
    const auto ordinary = ordinarySettings (threshold, thresholdInverse, exponent) && h <= maxOrdinaryHalfWidth;

    forEachVector<1> (n, env, { env }, [&] (float* d, const float* const (&s)[1])
    {
        if (hn::AllTrue (DD(), hn::Lt (load (s[0]), kneeStart)))
        {
            store (d, splat (1.0));
            return;
        }

        const auto x = loadScaled (s[0], thresholdInverse);
        store (d, ordinary && allFiniteAndNotNegative (x, x)
                      ? kneeGainLaw<true> (x, exponents, halfWidth, quarterInverseWidth)
                      : kneeGainLaw (x, exponents, halfWidth, quarterInverseWidth));
    });
}

static void movingKneeGainFromEnvelope (float* env, const float* thresholds, const float* thresholdInverses,
                                        const float* exponents, float kneeWidthDb, int n) noexcept
{
    const auto h = kneeHalfWidth (kneeWidthDb);
    const auto startFactor = splat (kneeStartFactor (h));
    const auto halfWidth = splat (h), quarterInverseWidth = splat (0.25 / h);

    forEachVector<4> (n, env, { env, thresholds, thresholdInverses, exponents }, [&] (float* d, const float* const (&s)[4])
    {
        if (hn::AllTrue (DD(), hn::Lt (load (s[0]), hn::Mul (load (s[1]), startFactor))))
            store (d, splat (1.0));
        else
            store (d, kneeGainLaw (loadProduct (s[0], s[2]), load (s[3]), halfWidth, quarterInverseWidth));
    });
}

static double writeRampRuns (float* out, double value, const double* stepsBy, int runs, bool multiply) noexcept
{
    // At most a run's values per vector (a wide SVE vector holds more).
    using DR = hn::CappedTag<double, rampRun>;
    const DR dr;
    const auto lanes = (int) hn::Lanes (dr);

    for (int r = 0; r < runs; ++r, out += rampRun)
    {
        const auto v = hn::Set (dr, value);

        // Each value taken from the run's one running value, as the plain loop does.
        for (int j = 0; j < rampRun; j += lanes)
        {
            const auto by = hn::LoadU (dr, stepsBy + j);
            const auto x = multiply ? hn::Mul (v, by) : hn::Add (v, by);
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
            double lane[rampRun];
            hn::StoreU (x, dr, lane);
            for (int k = 0; k < lanes; ++k)
                out[j + k] = (float) lane[k];
#else
            const hn::Rebind<float, DR> dfr;
            hn::StoreU (hn::DemoteTo (dfr, x), dfr, out + j);
#endif
        }

        value = multiply ? value * stepsBy[rampRun - 1] : value + stepsBy[rampRun - 1];
    }

    return value;
}

// The peaks and the mix in float lanes, two vectors at a time. NaN never wins a peak:
// x > peak is false for it.
HWY_INLINE VP foldPeak (VP peak, VP x)
{
    const auto magnitude = hn::Abs (x);
    return hn::IfThenElse (hn::Gt (magnitude, peak), magnitude, peak);
}

HWY_INLINE float foldPeak (float peak, float x)
{
    const auto magnitude = std::abs (x);
    return magnitude > peak ? magnitude : peak;
}

// The lanes hold magnitudes and the starting peak, never a NaN unless the starting peak
// was one (and then every lane is), so their largest, found across the lanes at once, is
// exactly what folding them one by one gives: this runs once per call, and a short block
// notices a lane-by-lane fold.
HWY_INLINE float foldPeak (float peak, VP a, VP b)
{
    return foldPeak (peak, hn::GetLane (hn::MaxOfLanes (DP(), hn::Max (a, b))));
}

static float peakMagnitude (const float* src, int n, float peak) noexcept
{
    const auto lanes = (int) hn::Lanes (DP());
    auto a = hn::Set (DP(), peak), b = a;
    int i = 0;

    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        a = foldPeak (a, hn::LoadU (DP(), src + i));
        b = foldPeak (b, hn::LoadU (DP(), src + i + lanes));
    }

    peak = foldPeak (peak, a, b);

    for (; i < n; ++i)
        peak = foldPeak (peak, src[i]);

    return peak;
}

/** The shares and gain of the mix, the same for every sample. */
struct FixedMix
{
    float dryShare, wetShare, gain;

    HWY_INLINE VP mix (VP dry, const float* wet, int i) const
    {
        const DP d;
        return hn::Mul (hn::Set (d, gain), hn::Add (hn::Mul (dry, hn::Set (d, dryShare)),
                                                   hn::Mul (hn::LoadU (d, wet + i), hn::Set (d, wetShare))));
    }

    HWY_INLINE float mix (float dry, float wet, int) const { return gain * (dry * dryShare + wet * wetShare); }
};

/** The wet share and gain per sample (the dry share is one less the wet share). */
struct MovingMix
{
    const float* wetShares;
    const float* gains;

    HWY_INLINE VP mix (VP dry, const float* wet, int i) const
    {
        const DP d;
        const auto wetShare = hn::LoadU (d, wetShares + i);
        return hn::Mul (hn::LoadU (d, gains + i), hn::Add (hn::Mul (dry, hn::Sub (hn::Set (d, 1.0f), wetShare)),
                                                           hn::Mul (hn::LoadU (d, wet + i), wetShare)));
    }

    HWY_INLINE float mix (float dry, float wet, int i) const
    {
        return gains[i] * (dry * (1.0f - wetShares[i]) + wet * wetShares[i]);
    }
};

template <typename Mix>
HWY_INLINE Peaks mixBlock (float* io, const float* wet, const Mix& m, int n, Peaks peaks)
{
    const DP d;
    const auto lanes = (int) hn::Lanes (d);
    auto inA = hn::Set (d, peaks.input), inB = inA;
    auto outA = hn::Set (d, peaks.output), outB = outA;
    int i = 0;

    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        const auto dry0 = hn::LoadU (d, io + i), dry1 = hn::LoadU (d, io + i + lanes);
        inA = foldPeak (inA, dry0);
        inB = foldPeak (inB, dry1);

        const auto x = m.mix (dry0, wet, i);
        const auto y = m.mix (dry1, wet, i + lanes);
        hn::StoreU (x, d, io + i);
        hn::StoreU (y, d, io + i + lanes);
        outA = foldPeak (outA, x);
        outB = foldPeak (outB, y);
    }

    peaks.input = foldPeak (peaks.input, inA, inB);
    peaks.output = foldPeak (peaks.output, outA, outB);

    for (; i < n; ++i)
    {
        peaks.input = foldPeak (peaks.input, io[i]);
        io[i] = m.mix (io[i], wet[i], i);
        peaks.output = foldPeak (peaks.output, io[i]);
    }

    return peaks;
}

/** mixBlock over each of numChannels channels, two channels side by side in one loop
    (see scaledTanhInPairs); every sample gets the same arithmetic as in mixBlock,
    and the peaks, being largest values, do not depend on the order. */
template <typename Mix>
HWY_INLINE Peaks mixChannels (float* const* io, const float* const* wet, int numChannels, const Mix& m, int n,
                              Peaks peaks)
{
    if (numChannels != 2)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            peaks = mixBlock (io[ch], wet[ch], m, n, peaks);
        return peaks;
    }

    const DP d;
    const auto lanes = (int) hn::Lanes (d);
    auto inA = hn::Set (d, peaks.input), inB = inA;
    auto outA = hn::Set (d, peaks.output), outB = outA;
    int i = 0;

    for (; i + lanes <= n; i += lanes)
    {
        const auto dry0 = hn::LoadU (d, io[0] + i), dry1 = hn::LoadU (d, io[1] + i);
        inA = foldPeak (inA, dry0);
        inB = foldPeak (inB, dry1);

        const auto x = m.mix (dry0, wet[0], i);
        const auto y = m.mix (dry1, wet[1], i);
        hn::StoreU (x, d, io[0] + i);
        hn::StoreU (y, d, io[1] + i);
        outA = foldPeak (outA, x);
        outB = foldPeak (outB, y);
    }

    peaks.input = foldPeak (peaks.input, inA, inB);
    peaks.output = foldPeak (peaks.output, outA, outB);

    for (int ch = 0; ch < 2; ++ch)
        for (int j = i; j < n; ++j)
        {
            peaks.input = foldPeak (peaks.input, io[ch][j]);
            io[ch][j] = m.mix (io[ch][j], wet[ch][j], j);
            peaks.output = foldPeak (peaks.output, io[ch][j]);
        }

    return peaks;
}

static Peaks mixWithPeaks (float* const* io, const float* const* wet, int numChannels, float dryShare,
                           float wetShare, float gain, int n, Peaks peaks) noexcept
{
    return mixChannels (io, wet, numChannels, FixedMix { dryShare, wetShare, gain }, n, peaks);
}

static Peaks movingMixWithPeaks (float* const* io, const float* const* wet, int numChannels, const float* wetShares,
                                 const float* gains, int n, Peaks peaks) noexcept
{
    return mixChannels (io, wet, numChannels, MovingMix { wetShares, gains }, n, peaks);
}

// The half-band steps (see HalfBandOversampler). Float arithmetic, Mul and Add in a fixed
// order per output: the folded pairs summed in two chains (even and odd pair index), so
// the additions of neighbouring taps overlap, and two vectors of outputs at a time; the
// tail after the last whole vector takes the same order one value at a time.

/** The folded sum for one output: pairs j of taps applied to a[-j] + b[j]. */
HWY_INLINE float foldedSumOne (const float* a, const float* b, const float* taps, int numPairs)
{
    float even = 0.0f, odd = 0.0f;
    int j = 0;
    for (; j + 1 < numPairs; j += 2)
    {
        even = even + taps[j] * (a[-j] + b[j]);
        odd = odd + taps[j + 1] * (a[-j - 1] + b[j + 1]);
    }
    if (j < numPairs)
        even = even + taps[j] * (a[-j] + b[j]);
    return even + odd;
}

/** The same sum for the outputs at i .. i + 2 lanes - 1, in two vectors. */
HWY_INLINE void foldedSums (const float* a, const float* b, const float* taps, int numPairs, VP& first, VP& second)
{
    const DP d;
    const auto lanes = (int) hn::Lanes (d);
    auto even0 = hn::Zero (d), odd0 = hn::Zero (d), even1 = hn::Zero (d), odd1 = hn::Zero (d);
    int j = 0;
    for (; j + 1 < numPairs; j += 2)
    {
        const auto t0 = hn::Set (d, taps[j]);
        const auto t1 = hn::Set (d, taps[j + 1]);
        even0 = hn::Add (even0, hn::Mul (t0, hn::Add (hn::LoadU (d, a - j), hn::LoadU (d, b + j))));
        even1 = hn::Add (even1, hn::Mul (t0, hn::Add (hn::LoadU (d, a - j + lanes), hn::LoadU (d, b + j + lanes))));
        odd0 = hn::Add (odd0, hn::Mul (t1, hn::Add (hn::LoadU (d, a - j - 1), hn::LoadU (d, b + j + 1))));
        odd1 = hn::Add (odd1, hn::Mul (t1, hn::Add (hn::LoadU (d, a - j - 1 + lanes), hn::LoadU (d, b + j + 1 + lanes))));
    }
    if (j < numPairs)
    {
        const auto t0 = hn::Set (d, taps[j]);
        even0 = hn::Add (even0, hn::Mul (t0, hn::Add (hn::LoadU (d, a - j), hn::LoadU (d, b + j))));
        even1 = hn::Add (even1, hn::Mul (t0, hn::Add (hn::LoadU (d, a - j + lanes), hn::LoadU (d, b + j + lanes))));
    }
    first = hn::Add (even0, odd0);
    second = hn::Add (even1, odd1);
}

HWY_INLINE VP foldedSumVector (const float* a, const float* b, const float* taps, int numPairs)
{
    const DP d;
    auto even = hn::Zero (d), odd = hn::Zero (d);
    int j = 0;
    for (; j + 1 < numPairs; j += 2)
    {
        even = hn::Add (even, hn::Mul (hn::Set (d, taps[j]), hn::Add (hn::LoadU (d, a - j), hn::LoadU (d, b + j))));
        odd = hn::Add (odd, hn::Mul (hn::Set (d, taps[j + 1]),
                                     hn::Add (hn::LoadU (d, a - j - 1), hn::LoadU (d, b + j + 1))));
    }
    if (j < numPairs)
        even = hn::Add (even, hn::Mul (hn::Set (d, taps[j]), hn::Add (hn::LoadU (d, a - j), hn::LoadU (d, b + j))));
    return hn::Add (even, odd);
}

static void halfBandUp (float* out, const float* in, int n, const float* taps, int numPairs, float centre) noexcept
{
    const auto span = 2 * numPairs - 1;
    int i = 0;

#if HWY_TARGET != HWY_SCALAR
    const DP d;
    const auto lanes = (int) hn::Lanes (d);
    const auto c = hn::Set (d, centre);
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        VP e0, e1;
        foldedSums (in + i, in + i - span, taps, numPairs, e0, e1);
        const auto o0 = hn::Mul (c, hn::LoadU (d, in + i - numPairs + 1));
        const auto o1 = hn::Mul (c, hn::LoadU (d, in + i + lanes - numPairs + 1));
        hn::StoreInterleaved2 (e0, o0, d, out + 2 * i);
        hn::StoreInterleaved2 (e1, o1, d, out + 2 * i + 2 * lanes);
    }

    for (; i + lanes <= n; i += lanes)
    {
        const auto e = foldedSumVector (in + i, in + i - span, taps, numPairs);
        hn::StoreInterleaved2 (e, hn::Mul (c, hn::LoadU (d, in + i - numPairs + 1)), d, out + 2 * i);
    }
#endif

    for (; i < n; ++i)
    {
        out[2 * i] = foldedSumOne (in + i, in + i - span, taps, numPairs);
        out[2 * i + 1] = centre * in[i - numPairs + 1];
    }
}

static void halfBandDown (float* out, const float* even, const float* odd, int n, const float* taps, int numPairs,
                          float centre) noexcept
{
    const auto span = 2 * numPairs - 1;
    int i = 0;

#if HWY_TARGET != HWY_SCALAR
    const DP d;
    const auto lanes = (int) hn::Lanes (d);
    const auto c = hn::Set (d, centre);
    for (; i + 2 * lanes <= n; i += 2 * lanes)
    {
        VP s0, s1;
        foldedSums (even + i, even + i - span, taps, numPairs, s0, s1);
        hn::StoreU (hn::Add (s0, hn::Mul (c, hn::LoadU (d, odd + i - numPairs))), d, out + i);
        hn::StoreU (hn::Add (s1, hn::Mul (c, hn::LoadU (d, odd + i + lanes - numPairs))), d, out + i + lanes);
    }

    for (; i + lanes <= n; i += lanes)
    {
        const auto s = foldedSumVector (even + i, even + i - span, taps, numPairs);
        hn::StoreU (hn::Add (s, hn::Mul (c, hn::LoadU (d, odd + i - numPairs))), d, out + i);
    }
#endif

    for (; i < n; ++i)
        out[i] = foldedSumOne (even + i, even + i - span, taps, numPairs) + centre * odd[i - numPairs];
}

static void deinterleave (float* even, float* odd, const float* in, int n) noexcept
{
    int i = 0;
#if HWY_TARGET != HWY_SCALAR
    const DP d;
    const auto lanes = (int) hn::Lanes (d);
    for (; i + lanes <= n; i += lanes)
    {
        VP e, o;
        hn::LoadInterleaved2 (d, in + 2 * i, e, o);
        hn::StoreU (e, d, even + i);
        hn::StoreU (o, d, odd + i);
    }
#endif
    for (; i < n; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

static int lanes() noexcept
{
    return (int) hn::Lanes (DD());
}

// This instruction set's kernels; the name and lanes are filled in where it is listed.
constexpr Kernels kernels { nullptr, 0, scaledTanh, scaledTanhChannels, scaledTanhPerSample, scaledTanhPerFrame,
                            gainFromEnvelope,
                            applyGainFromEnvelope, movingGainFromEnvelope, applyMovingGainFromEnvelope, peakMagnitude, mixWithPeaks, movingMixWithPeaks,
                            writeRampRuns, halfBandUp, halfBandDown, deinterleave,
                            kneeGainFromEnvelope, movingKneeGainFromEnvelope, applyKneeGainFromEnvelope,
                            applyMovingKneeGainFromEnvelope };
}
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace vexalt::vecmath
{
namespace
{
    struct Built
    {
        int64_t target;
        const Kernels* kernels;
        int (*lanes)() noexcept;
    };

#define VEXALT_BUILT(target) { HWY_##target, &N_##target::kernels, N_##target::lanes },

    // Every instruction set built, best first (Highway's order).
    constexpr Built built[] = {
#if HWY_TARGETS & HWY_AVX3_DL
        VEXALT_BUILT (AVX3_DL)
#endif
#if HWY_TARGETS & HWY_AVX3
        VEXALT_BUILT (AVX3)
#endif
#if HWY_TARGETS & HWY_AVX2
        VEXALT_BUILT (AVX2)
#endif
#if HWY_TARGETS & HWY_SSE4
        VEXALT_BUILT (SSE4)
#endif
#if HWY_TARGETS & HWY_SSSE3
        VEXALT_BUILT (SSSE3)
#endif
#if HWY_TARGETS & HWY_SVE2_128
        VEXALT_BUILT (SVE2_128)
#endif
#if HWY_TARGETS & HWY_SVE_256
        VEXALT_BUILT (SVE_256)
#endif
#if HWY_TARGETS & HWY_SVE2
        VEXALT_BUILT (SVE2)
#endif
#if HWY_TARGETS & HWY_SVE
        VEXALT_BUILT (SVE)
#endif
#if HWY_TARGETS & HWY_NEON
        VEXALT_BUILT (NEON)
#endif
#if HWY_TARGETS & HWY_EMU128
        VEXALT_BUILT (EMU128)
#endif
#if HWY_TARGETS & HWY_SCALAR
        VEXALT_BUILT (SCALAR)
#endif
    };

#undef VEXALT_BUILT

    static_assert ((HWY_TARGETS & ~(HWY_AVX3_DL | HWY_AVX3 | HWY_AVX2 | HWY_SSE4 | HWY_SSSE3 | HWY_SVE2_128 | HWY_SVE_256
                                    | HWY_SVE2 | HWY_SVE | HWY_NEON | HWY_EMU128 | HWY_SCALAR)) == 0,
                   "an instruction set is built that the list above leaves out");

    constexpr std::size_t numBuilt = sizeof (built) / sizeof (built[0]);

    struct Available
    {
        Kernels sets[numBuilt];
        std::size_t count = 0;
    };

    Available listAvailable() noexcept
    {
        Available a;
#if HWY_TARGETS == HWY_STATIC_TARGET
        // One instruction set built (for measuring): it is taken to be there.
        const int64_t supported = HWY_STATIC_TARGET;
#else
        const auto supported = hwy::SupportedTargets();
#endif

        for (const auto& b : built)
        {
            // The portable fallbacks run everywhere; the last one built always stands.
            const bool portable = (b.target & (HWY_EMU128 | HWY_SCALAR)) != 0;
            if ((supported & b.target) == 0 && ! portable)
                continue;

            auto& k = a.sets[a.count++];
            k = *b.kernels;
            k.name = hwy::TargetName (b.target);
            k.lanes = b.lanes();
        }

        return a;
    }
}

KernelList availableKernels() noexcept
{
    static const Available available = listAvailable();
    return { available.sets, available.count };
}

const Kernels& bestKernels() noexcept
{
    static const Kernels& best = availableKernels()[0];
    return best;
}

void scaledTanh (float* dst, const float* src, float gain, int numSamples) noexcept
{
    bestKernels().scaledTanh (dst, src, gain, numSamples);
}

void scaledTanh (float* dst, const float* src, const float* gains, int numSamples) noexcept
{
    bestKernels().scaledTanhPerSample (&dst, &src, 1, gains, numSamples);
}

void gainFromEnvelope (float* env, float threshold, float thresholdInverse, float exponent, int numSamples) noexcept
{
    bestKernels().gainFromEnvelope (env, threshold, thresholdInverse, exponent, numSamples);
}

void gainFromEnvelope (float* env, const float* thresholds, const float* thresholdInverses,
                       const float* exponents, int numSamples) noexcept
{
    bestKernels().movingGainFromEnvelope (env, thresholds, thresholdInverses, exponents, numSamples);
}

float peakMagnitude (const float* src, int numSamples, float peak) noexcept
{
    return bestKernels().peakMagnitude (src, numSamples, peak);
}

Peaks mixWithPeaks (float* io, const float* wet, float dryShare, float wetShare, float gain, int numSamples, Peaks peaks) noexcept
{
    return bestKernels().mixWithPeaks (&io, &wet, 1, dryShare, wetShare, gain, numSamples, peaks);
}

Peaks mixWithPeaks (float* io, const float* wet, const float* wetShares, const float* gains, int numSamples, Peaks peaks) noexcept
{
    return bestKernels().movingMixWithPeaks (&io, &wet, 1, wetShares, gains, numSamples, peaks);
}
}
#endif
