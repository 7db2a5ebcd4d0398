#include "SidechainCompressor.h"
#include "SidechainHighPass.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

namespace vexalt
{
#if defined (__GNUC__) || defined (__clang__)
namespace
{
    // The longest stretch in which the high-pass filter runs ahead of the envelopes.
    constexpr int longStretch = 32;

    // Four lanes (SSE2, NEON), of which the first two carry left and right.
    using Lanes = SidechainHighPass::Lanes;
    typedef int32_t Mask __attribute__ ((vector_size (16)));

    inline Lanes splat (float x) noexcept { return Lanes { x, x, x, x }; }

    // Lanes 0 and 1 loaded, lanes 2 and 3 zero. Built from elements, the compiler adds a
    // move that clears the upper lanes again; these run in every step of the sequential
    // loops below, where each instruction counts.

    /** *left and *right. */
    inline Lanes loadTwo (const float* left, const float* right) noexcept
    {
#if defined (__SSE2__)
        return (Lanes) _mm_unpacklo_ps (_mm_load_ss (left), _mm_load_ss (right));
#else
        return Lanes { *left, *right, 0.0f, 0.0f };
#endif
    }

    /** pair[0] and pair[1], side by side in memory. */
    inline Lanes loadPair (const float* pair) noexcept
    {
#if defined (__SSE2__)
        double both;
        std::memcpy (&both, pair, sizeof both);
        return (Lanes) _mm_castpd_ps (_mm_set_sd (both));
#else
        return Lanes { pair[0], pair[1], 0.0f, 0.0f };
#endif
    }

    /** The peak ballistics of both channels, one sample at a time. The arithmetic is the
        framework's: env = level + cte * (env - level), cte being the attack constant where
        the level is above the envelope and the release constant elsewhere.

        The choice is made on the products instead of the constants. With d = env - level,
        the level is above the envelope exactly where d < 0 (or d is 0, flushed or not, where
        both products are 0 and the choice makes no difference). For attack <= release,
        rounding being monotonic, attack * d is then the larger product and release * d the
        larger one where d > 0: the chosen product is the larger of the two (the smaller
        for attack > release), the same bits as the framework's, NaN included. A maximum is
        one instruction where a blend of constants takes three, and it depends on nothing
        but the products; a noisy signal would mispredict a branch half of the time. */
    template <bool attackFaster>
    struct EnvelopeLanes
    {
        EnvelopeLanes (float attackCte, float releaseCte, const std::array<float, 2>& start) noexcept
            : attack (splat (attackCte)), release (splat (releaseCte)), env { start[0], start[1], 0.0f, 0.0f }
        {
        }

        inline Lanes step (Lanes raw) noexcept
        {
            const Mask absMask = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
            const auto level = (Lanes) ((Mask) raw & absMask);
            const auto d = env - level;
            const auto byAttack = attack * d;
            const auto byRelease = release * d;

            if constexpr (attackFaster)
                env = level + (byAttack > byRelease ? byAttack : byRelease);
            else
                env = level + (byAttack < byRelease ? byAttack : byRelease);

            return env;
        }

        inline Lanes stepPair (const float* pair) noexcept { return step (loadPair (pair)); }

        const Lanes attack, release;
        Lanes env;
    };

    /** One pair of lanes twice: {a[0], a[1], a[0], a[1]} (pair 0) or {a[2], a[3], a[2], a[3]}
        (pair 1). */
    template <int pair>
    inline Lanes pairTwice (Lanes a) noexcept
    {
        static_assert (pair == 0 || pair == 1);
#if defined (__SSE2__)
        if constexpr (pair == 0)
            return (Lanes) _mm_movelh_ps ((__m128) a, (__m128) a);
        else
            return (Lanes) _mm_movehl_ps ((__m128) a, (__m128) a);
#else
        return Lanes { a[2 * pair], a[2 * pair + 1], a[2 * pair], a[2 * pair + 1] };
#endif
    }

    /** Auto release's law (see followEnvelopesWithAutoRelease) for left and right, with
        the same operations per channel as the plain loop, so the same bits. Both stages
        share one vector, {fast left, fast right, slow left, slow right}, stepped by the
        one set of instructions the plain ballistics take; the blend and its weight use
        lanes 0 and 1 (what lanes 2 and 3 carry there is never read). */
    template <bool attackFaster>
    struct AutoReleaseLanes
    {
        Lanes stages, weight, env;

        /** cte * d, cte the attack constant where d < 0 (the level above the stage), the
            release constant elsewhere: with the attack the faster, the larger product, as
            in EnvelopeLanes (the same bits, one instruction instead of a blend). */
        static inline Lanes ballistics (Lanes d, Lanes attack, Lanes release) noexcept
        {
            const auto byAttack = attack * d, byRelease = release * d;
            if constexpr (attackFaster)
                return byAttack > byRelease ? byAttack : byRelease;
            else
                return select (d < 0.0f, byAttack, byRelease);
        }

        static inline Lanes select (Mask m, Lanes ifTrue, Lanes ifFalse) noexcept
        {
            return (Lanes) ((m & (Mask) ifTrue) | (~m & (Mask) ifFalse));
        }

        /** raw: left and right in lanes 0 and 1; releases: {fast, fast, slow, slow}. */
        inline Lanes step (Lanes raw, Lanes attack, Lanes releases, Lanes threshold, Lanes sustain,
                           Lanes share) noexcept
        {
            const Mask absMask = { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff };
            const auto level = pairTwice<0> ((Lanes) ((Mask) raw & absMask));
            stages = level + ballistics (stages - level, attack, releases);
            const auto push = (Lanes) ((Mask) (env > threshold) & (Mask) share);
            env = stages + weight * (pairTwice<1> (stages) - stages);
            weight = sustain * weight + push;
            return env;
        }
    };

    /** Calls run with std::true_type where the attack constant is at most the release
        constant (as it always is in the plug-in: attack times end below release times),
        else with std::false_type. */
    template <typename Run>
    void withEnvelopeOrder (float attackCte, float releaseCte, Run&& run)
    {
        if (attackCte <= releaseCte)
            run (std::true_type {});
        else
            run (std::false_type {});
    }

    /** Auto release's lanes with their settings, stepped a pair of samples at a time. */
    template <bool attackFaster>
    struct AutoReleaseStepper
    {
        AutoReleaseLanes<attackFaster> lanes;
        Lanes attack, releases, over, sustain, share;

        inline Lanes step (Lanes raw) noexcept
        {
            return lanes.step (raw, attack, releases, over, sustain, share);
        }

        inline Lanes stepPair (const float* pair) noexcept { return step (loadPair (pair)); }
    };

    using ChannelPair = std::array<float, 2>;

    /** Calls run with an AutoReleaseStepper started from the stages, weights and envelopes
        given, and keeps where it ends in them. The slow release being slower than the fast
        one, the attack's order against the fast one holds for both. */
    template <typename Run>
    void withAutoReleaseStepper (ChannelPair& fast, ChannelPair& slow, ChannelPair& weight, ChannelPair& env,
                                 float attackCte, float fastReleaseCte, float slowReleaseCte, float threshold,
                                 float sustainCte, Run&& run)
    {
        withEnvelopeOrder (attackCte, fastReleaseCte, [&] (auto attackFaster)
        {
            AutoReleaseStepper<decltype (attackFaster)::value> stepper {
                { { fast[0], fast[1], slow[0], slow[1] }, { weight[0], weight[1], 0.0f, 0.0f },
                  { env[0], env[1], 0.0f, 0.0f } },
                splat (attackCte), Lanes { fastReleaseCte, fastReleaseCte, slowReleaseCte, slowReleaseCte },
                splat (threshold), splat (sustainCte), splat (1.0f - sustainCte)
            };

            run (stepper);

            for (std::size_t c = 0; c < 2; ++c)
            {
                fast[c] = stepper.lanes.stages[c];
                slow[c] = stepper.lanes.stages[c + 2];
                weight[c] = stepper.lanes.weight[c];
                env[c] = stepper.lanes.env[c];
            }
        });
    }
}
#endif

namespace
{
    // Auto release's two stages, in setRelease's units (the time to fall to e^-2pi; time
    // constants of 95 ms and 1.27 s), and the blend weight's time, a time constant of 1 s.
    // The fast stage is the release setting's default, so a steady signal never ripples
    // more than by default.
    constexpr float autoFastReleaseMs = 600.0f, autoSlowReleaseMs = 8000.0f;
    constexpr float sustainTimeMs = 6283.1853f;
}

void SidechainCompressor::prepare (double sampleRate) noexcept
{
    // The same constant as juce::dsp::BallisticsFilter, so the time constants agree
    // to the last bit.
    expFactor = -2.0 * 3.141592653589793238 * 1000.0 / sampleRate;
    update();
    reset();
    setGlideTime (sampleRate, glideSeconds);
}

void SidechainCompressor::setGlideTime (double sampleRate, double seconds) noexcept
{
    glideSeconds = seconds;

    for (auto* glide : { &thresholdGlide, &thresholdInverseGlide, &exponentGlide })
        glide->setLength (sampleRate, seconds);

    endGlide();
}

void SidechainCompressor::endGlide() noexcept
{
    thresholdGlide.snapTo (threshold);
    thresholdInverseGlide.snapTo (thresholdInverse);
    exponentGlide.snapTo (ratioInverse - 1.0f);
}

bool SidechainCompressor::isGliding() const noexcept
{
    return thresholdGlide.isRamping() || thresholdInverseGlide.isRamping() || exponentGlide.isRamping();
}

void SidechainCompressor::startGlide (float newThresholdDb, float newRatio) noexcept
{
    const auto fromThreshold = thresholdGlide.getCurrentValue();
    const auto fromInverse = thresholdInverseGlide.getCurrentValue();
    const auto fromExponent = exponentGlide.getCurrentValue();

    setThreshold (newThresholdDb);
    setRatio (newRatio);

    if (glideSeconds <= 0.0)
        return;

    // From where the gain law stands, over the whole glide time again.
    const auto glide = [] (ParameterRamp& r, float from, float to)
    {
        r.snapTo (from);
        r.setTarget (to);
    };
    glide (thresholdGlide, fromThreshold, threshold);
    glide (thresholdInverseGlide, fromInverse, thresholdInverse);
    glide (exponentGlide, fromExponent, ratioInverse - 1.0f);
}

void SidechainCompressor::reset() noexcept
{
    envelope.fill (0.0f);
    fastStage.fill (0.0f);
    slowStage.fill (0.0f);
    sustained.fill (0.0f);
}

void SidechainCompressor::autoReleaseChanged (bool shouldBeOn) noexcept
{
    autoRelease = shouldBeOn;
    fastStage = envelope;
    slowStage = envelope;
    sustained.fill (0.0f);
}

// The setters run every block; each recomputes only its own coefficient, and only
// when the value moved, so unchanged settings cost no transcendental call.
void SidechainCompressor::setThreshold (float newThresholdDb) noexcept
{
    if (std::equal_to<float>() (newThresholdDb, thresholdDb))
        return;

    thresholdDb = newThresholdDb;
    updateThreshold();
    thresholdGlide.snapTo (threshold);
    thresholdInverseGlide.snapTo (thresholdInverse);
}

void SidechainCompressor::setRatio (float newRatio) noexcept
{
    if (std::equal_to<float>() (newRatio, ratio))
        return;

    ratio = newRatio;
    ratioInverse = 1.0f / ratio;
    exponentGlide.snapTo (ratioInverse - 1.0f);
}

void SidechainCompressor::attackChanged (float newAttackMs) noexcept
{
    attackMs = newAttackMs;
    attackCte = limitedCte (attackMs);
}

void SidechainCompressor::releaseChanged (float newReleaseMs) noexcept
{
    releaseMs = newReleaseMs;
    releaseCte = limitedCte (releaseMs);
}

float SidechainCompressor::limitedCte (float timeMs) const noexcept
{
    return timeMs < 1.0e-3f ? 0.0f : static_cast<float> (std::exp (expFactor / timeMs));
}

void SidechainCompressor::updateThreshold() noexcept
{
    // juce::Decibels::decibelsToGain with a -200 dB floor, in single precision.
    threshold = thresholdDb > -200.0f ? std::pow (10.0f, thresholdDb * 0.05f) : 0.0f;
    thresholdInverse = 1.0f / threshold;
}

void SidechainCompressor::update() noexcept
{
    updateThreshold();
    ratioInverse = 1.0f / ratio;
    attackCte = limitedCte (attackMs);
    releaseCte = limitedCte (releaseMs);
    fastReleaseCte = limitedCte (autoFastReleaseMs);
    slowReleaseCte = limitedCte (autoSlowReleaseMs);
    sustainCte = limitedCte (sustainTimeMs);
}

void SidechainCompressor::followEnvelopes (const float* const* detector, float* const* envelopes,
                                           int numChannels, int numSamples) noexcept
{
    if (autoRelease)
        return followEnvelopesWithAutoRelease (detector, envelopes, numChannels, numSamples);

    // The peak ballistics are the only truly sequential part. Both channels share one
    // loop, side by side in vector lanes, and the attack/release choice takes no branch
    // (see EnvelopeLanes). The arithmetic is the framework's: env = level + cte * (env - level).
#if defined (__GNUC__) || defined (__clang__)
    withEnvelopeOrder (attackCte, releaseCte, [&] (auto attackFaster)
    {
        EnvelopeLanes<decltype (attackFaster)::value> lanes (attackCte, releaseCte, envelope);
        const float* left = detector[0];
        const float* right = numChannels > 1 ? detector[1] : detector[0];
        float* outLeft = envelopes[0];
        float* outRight = numChannels > 1 ? envelopes[1] : nullptr;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto env = lanes.step (loadTwo (left + i, right + i));
            outLeft[i] = env[0];

            if (outRight != nullptr)
                outRight[i] = env[1];
        }

        envelope[0] = lanes.env[0];
        if (numChannels > 1)
            envelope[1] = lanes.env[1];
    });
#else
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto env = envelope[static_cast<std::size_t> (ch)];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto level = std::abs (detector[ch][i]);
            const auto cte = level > env ? attackCte : releaseCte;
            env = level + cte * (env - level);
            envelopes[ch][i] = env;
        }

        envelope[static_cast<std::size_t> (ch)] = env;
    }
#endif
}

void SidechainCompressor::followEnvelopesWithAutoRelease (const float* const* detector, float* const* envelopes,
                                                          int numChannels, int numSamples) noexcept
{
    // The law in the header, one sample after another: both stages step, the envelope is
    // their blend, and the blend's weight moves toward whether the envelope before it was
    // over the threshold. The steps depend each on the last; two channels go side by side,
    // so they overlap.
#if defined (__GNUC__) || defined (__clang__)
    if (numChannels == 2)
    {
        const float* left = detector[0];
        const float* right = detector[1];

        withAutoReleaseStepper (fastStage, slowStage, sustained, envelope, attackCte, fastReleaseCte, slowReleaseCte,
                                threshold, sustainCte, [&] (auto& stepper)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto env = stepper.step (loadTwo (left + i, right + i));
                envelopes[0][i] = env[0];
                envelopes[1][i] = env[1];
            }
        });
        return;
    }
#endif

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto c = static_cast<std::size_t> (ch);
        auto fast = fastStage[c], slow = slowStage[c], weight = sustained[c], env = envelope[c];
        const auto share = 1.0f - sustainCte;
        const float* in = detector[ch];
        float* out = envelopes[ch];

        for (int i = 0; i < numSamples; ++i)
        {
            const auto level = std::abs (in[i]);
            fast = level + (level > fast ? attackCte : fastReleaseCte) * (fast - level);
            slow = level + (level > slow ? attackCte : slowReleaseCte) * (slow - level);
            const auto push = env > threshold ? share : 0.0f;
            env = fast + weight * (slow - fast);
            weight = sustainCte * weight + push;
            out[i] = env;
        }

        fastStage[c] = fast;
        slowStage[c] = slow;
        sustained[c] = weight;
        envelope[c] = env;
    }
}

void SidechainCompressor::process (float* const* wet, const float* const* detector, float* const* scratch,
                                   int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, maxChannels);

    if (numChannels < 1 || numSamples < 1)
        return;

    followEnvelopes (detector, scratch, numChannels, numSamples);
    applyGain (wet, scratch, numChannels, numSamples);
}

void SidechainCompressor::applyGain (float* const* wet, float* const* envelopes, int numChannels, int numSamples) noexcept
{
    if (kneeWidthDb > 0.0f)
        return applyKneeGain (wet, envelopes, numChannels, numSamples);

    if (isGliding())
        return applyGlidingGain (wet, envelopes, numChannels, numSamples);

    // Unlinked (the default), the channels never meet: the path stays as it always was.
    if (numChannels == 2 && link > 0.0f)
        return applyLinkedGain (wet, envelopes, numSamples);

    kernels->applyGainFromEnvelope (wet, envelopes, numChannels, threshold, thresholdInverse, ratioInverse - 1.0f,
                                    numSamples);
}

namespace
{
    /** leftLouder[i] is set where the left envelope is the larger, before they become gains. */
    void noteLouderSide (const float* envL, const float* envR, int32_t* leftLouder, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            leftLouder[i] = envL[i] >= envR[i] ? -1 : 0;
    }

    /** Each side's gain moves `link` of the way toward the louder side's. */
    void pullTowardLouderSide (float* gainL, float* gainR, const int32_t* leftLouder, float link, int n) noexcept
    {
        const float keep = 1.0f - link;

        for (int i = 0; i < n; ++i)
        {
            const float linked = leftLouder[i] != 0 ? gainL[i] : gainR[i];
            gainL[i] = keep * gainL[i] + link * linked;
            gainR[i] = keep * gainR[i] + link * linked;
        }
    }
}

void SidechainCompressor::applyLinkedGain (float* const* wet, float* const* envelopes, int numSamples) noexcept
{
    float* envL = envelopes[0];
    float* envR = envelopes[1];
    const float exponent = ratioInverse - 1.0f;

    // The gain law falls as the envelope rises, and it is worked out sample by sample alike
    // wherever a sample sits in a block, so the gain of the larger envelope is exactly the
    // louder side's gain. Fully linked, that is the only gain needed: one pass of the gain
    // law instead of two.
    if (link >= 1.0f)
    {
        for (int i = 0; i < numSamples; ++i)
            envL[i] = std::max (envL[i], envR[i]);

        kernels->gainFromEnvelope (envL, threshold, thresholdInverse, exponent, numSamples);

        for (int i = 0; i < numSamples; ++i)
        {
            envR[i] = envL[i];
            wet[0][i] *= envL[i];
            wet[1][i] *= envL[i];
        }

        return;
    }

    // Partly linked, each side needs its own gain and the louder side's. Which side is
    // louder is noted before the envelopes turn into gains, a stretch at a time, so no
    // block-sized buffer is needed.
    constexpr int stretch = 64;
    int32_t leftLouder[stretch];

    for (int start = 0; start < numSamples; start += stretch)
    {
        const int n = std::min (stretch, numSamples - start);
        float* gainL = envL + start;
        float* gainR = envR + start;

        noteLouderSide (gainL, gainR, leftLouder, n);
        kernels->gainFromEnvelope (gainL, threshold, thresholdInverse, exponent, n);
        kernels->gainFromEnvelope (gainR, threshold, thresholdInverse, exponent, n);
        pullTowardLouderSide (gainL, gainR, leftLouder, link, n);

        for (int i = 0; i < n; ++i)
        {
            wet[0][start + i] *= gainL[i];
            wet[1][start + i] *= gainR[i];
        }
    }
}

void SidechainCompressor::applyGlidingGain (float* const* wet, float* const* envelopes, int numChannels,
                                            int numSamples) noexcept
{
    // The settings per sample go in pieces through a small buffer that both channels
    // share; from the glide's end on, the block takes the fixed-setting path.
    constexpr int piece = GlidePiece::length;
    GlidePiece settings;
    int32_t leftLouder[piece];
    const bool linked = numChannels == 2 && link > 0.0f;
    const auto gliding = glidingSteps (numSamples);

    for (int start = 0; start < gliding; start += piece)
    {
        const auto length = std::min (piece, gliding - start);
        fillGlide (settings, length);

        if (! linked)
        {
            // Each channel's own gain, worked out and multiplied in, in one pass.
            float* wetPiece[maxChannels] {};
            const float* envelopePiece[maxChannels] {};
            for (int ch = 0; ch < numChannels; ++ch)
            {
                wetPiece[ch] = wet[ch] + start;
                envelopePiece[ch] = envelopes[ch] + start;
            }

            kernels->applyMovingGainFromEnvelope (wetPiece, envelopePiece, numChannels, settings.thresholds,
                                                  settings.inverses, settings.exponents, length);
            continue;
        }

        noteLouderSide (envelopes[0] + start, envelopes[1] + start, leftLouder, length);

        for (int ch = 0; ch < numChannels; ++ch)
            kernels->movingGainFromEnvelope (envelopes[ch] + start, settings.thresholds, settings.inverses,
                                             settings.exponents, length);

        pullTowardLouderSide (envelopes[0] + start, envelopes[1] + start, leftLouder, link, length);

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* gain = envelopes[ch] + start;
            auto* w = wet[ch] + start;
            for (int i = 0; i < length; ++i)
                w[i] *= gain[i];
        }
    }

    if (gliding < numSamples)
    {
        float* restWet[maxChannels] {};
        float* restEnvelopes[maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            restWet[ch] = wet[ch] + gliding;
            restEnvelopes[ch] = envelopes[ch] + gliding;
        }
        applyGain (restWet, restEnvelopes, numChannels, numSamples - gliding);
    }
}

void SidechainCompressor::fillGlide (GlidePiece& settings, int length) noexcept
{
    thresholdGlide.fill (settings.thresholds, length);
    thresholdInverseGlide.fill (settings.inverses, length);
    exponentGlide.fill (settings.exponents, length);
}

int SidechainCompressor::glidingSteps (int numSamples) const noexcept
{
    return std::min (numSamples, std::max ({ thresholdGlide.getRemainingSteps(), thresholdInverseGlide.getRemainingSteps(),
                                             exponentGlide.getRemainingSteps() }));
}

void SidechainCompressor::applyKneeGain (float* const* wet, float* const* envelopes, int numChannels,
                                         int numSamples) noexcept
{
    // In pieces, as the glide goes: the settings per sample while the gain law glides, the
    // fixed ones from its end on. The knee's gain falls as the envelope rises, as the hard
    // knee's does, so linked, the louder side's gain is that of the larger envelope.
    constexpr int piece = GlidePiece::length;
    GlidePiece settings;
    int32_t leftLouder[piece];
    const bool linked = numChannels == 2 && link > 0.0f;
    const auto gliding = glidingSteps (numSamples);
    const auto exponent = ratioInverse - 1.0f;

    for (int start = 0; start < numSamples;)
    {
        const bool moving = start < gliding;
        // Only the glide's settings and the louder side's marks go through the pieces' buffers.
        const bool inPieces = moving || (linked && link < 1.0f);
        const auto length = std::min (inPieces ? piece : numSamples, (moving ? gliding : numSamples) - start);
        float* gains[maxChannels] {};
        float* wetPiece[maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            gains[ch] = envelopes[ch] + start;
            wetPiece[ch] = wet[ch] + start;
        }

        if (moving)
            fillGlide (settings, length);

        const auto toGains = [&] (float* envelopePiece)
        {
            if (moving)
                kernels->movingKneeGainFromEnvelope (envelopePiece, settings.thresholds, settings.inverses,
                                                     settings.exponents, kneeWidthDb, length);
            else
                kernels->kneeGainFromEnvelope (envelopePiece, threshold, thresholdInverse, exponent, kneeWidthDb, length);
        };

        if (! linked)
        {
            // Each channel's own gain, worked out and multiplied in, in one pass.
            if (moving)
                kernels->applyMovingKneeGainFromEnvelope (wetPiece, gains, numChannels, settings.thresholds,
                                                          settings.inverses, settings.exponents, kneeWidthDb, length);
            else
                kernels->applyKneeGainFromEnvelope (wetPiece, gains, numChannels, threshold, thresholdInverse, exponent,
                                                    kneeWidthDb, length);
        }
        else if (link >= 1.0f)
        {
            // Fully linked, only the larger envelope's gain is needed, as with the hard knee.
            for (int i = 0; i < length; ++i)
                gains[0][i] = std::max (gains[0][i], gains[1][i]);

            toGains (gains[0]);

            for (int i = 0; i < length; ++i)
            {
                gains[1][i] = gains[0][i];
                wetPiece[0][i] *= gains[0][i];
                wetPiece[1][i] *= gains[0][i];
            }
        }
        else
        {
            noteLouderSide (gains[0], gains[1], leftLouder, length);
            toGains (gains[0]);
            toGains (gains[1]);
            pullTowardLouderSide (gains[0], gains[1], leftLouder, link, length);

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < length; ++i)
                    wetPiece[ch][i] *= gains[ch][i];
        }

        start += length;
    }
}

namespace
{
    /** The drive curve over `count` frames in place, one channel or two side by side
        (`interleave`), with one gain for all or gains[i] for the i-th frame: tanh of the
        float product. */
    void drive (const vecmath::Kernels& kernels, float* samples, int count, int interleave, float gain,
                const float* gains) noexcept
    {
        if (gains == nullptr)
        {
            kernels.scaledTanh (samples, samples, gain, count * interleave);
            return;
        }

        if (interleave == 1)
        {
            const float* in[] = { samples };
            kernels.scaledTanhPerSample (&samples, in, 1, gains, count);
            return;
        }

        kernels.scaledTanhPerFrame (samples, gains, count);
    }
}

void SidechainCompressor::processKeyed (float* const* wet, const float* const* key, SidechainHighPass* filter,
                                        float driveGain, float* const* detectorScratch, float* const* scratch,
                                        int numChannels, int numSamples, const float* driveGains) noexcept
{
    numChannels = std::min (numChannels, maxChannels);

    if (numChannels < 1 || numSamples < 1)
        return;

    if (filter != nullptr)
        return processWithHighPass (wet, key, *filter, driveGain, detectorScratch, scratch, numChannels, numSamples,
                                    driveGains);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (driveGains == nullptr)
        {
            kernels->scaledTanh (detectorScratch[ch], key[ch], driveGain, numSamples);
            continue;
        }

        std::copy (key[ch], key[ch] + numSamples, detectorScratch[ch]);
        drive (*kernels, detectorScratch[ch], numSamples, 1, driveGain, driveGains);
    }

    process (wet, detectorScratch, scratch, numChannels, numSamples);
}

void SidechainCompressor::processWithHighPass (float* const* wet, const float* const* input, SidechainHighPass& filter,
                                               float driveGain, float* const* detectorScratch, float* const* scratch,
                                               int numChannels, int numSamples, const float* driveGains) noexcept
{
    numChannels = std::min (numChannels, maxChannels);

    if (numChannels < 1 || numSamples < 1)
        return;

#if defined (__GNUC__) || defined (__clang__)
    if (numChannels == 2)
    {
        followEnvelopesBehindHighPass (input, filter, driveGain, driveGains, scratch, numSamples);
        applyGain (wet, scratch, numChannels, numSamples);
        return;
    }
#endif

    filter.process (input, detectorScratch, numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
        drive (*kernels, detectorScratch[ch], numSamples, 1, driveGain, driveGains);

    process (wet, detectorScratch, scratch, numChannels, numSamples);
}

void SidechainCompressor::followEnvelopesBehindHighPass (const float* const* input, SidechainHighPass& filter,
                                                         float driveGain, const float* driveGains,
                                                         float* const* envelopes, int numSamples) noexcept
{
#if defined (__GNUC__) || defined (__clang__)
    // The block goes in stretches: while the filter runs through one, the envelopes
    // follow the driven output of the one before. The filtered stretch is kept with
    // left and right interleaved, so one vector tanh call drives both channels. Short
    // blocks get short stretches, so most of them still overlaps.
    const int stretch = numSamples <= 64 ? 16 : longStretch;

    // env: the ballistics, plain or with auto release, stepped by stepPair.
    const auto followBehindFilter = [&] (auto& env)
    {
        float side[2][2 * longStretch];
        int current = 0;

        auto hpf = filter.stereo();
        const float* inL = input[0];
        const float* inR = input[1];
        float* envL = envelopes[0];
        float* envR = envelopes[1];

        const auto filterStep = [&] (int i, float* out)
        {
            const auto y = hpf.step (loadTwo (inL + i, inR + i));
            out[0] = y[0];
            out[1] = y[1];
        };

        const auto envelopeStep = [&] (int i, const float* detector)
        {
            const auto e = env.stepPair (detector);
            envL[i] = e[0];
            envR[i] = e[1];
        };

        const auto driveStretch = [&] (float* frames, int first, int count)
        {
            drive (*kernels, frames, count, 2, driveGain, driveGains != nullptr ? driveGains + first : nullptr);
        };

        int previous = 0, previousLength = std::min (stretch, numSamples);

        for (int i = 0; i < previousLength; ++i)
            filterStep (i, side[current] + 2 * i);

        driveStretch (side[current], 0, previousLength);

        for (int start = previousLength; start < numSamples;)
        {
            const int length = std::min (stretch, numSamples - start);
            const float* driven = side[current];
            current ^= 1;

            for (int i = 0; i < length; ++i)
            {
                filterStep (start + i, side[current] + 2 * i);
                envelopeStep (previous + i, driven + 2 * i);
            }

            for (int i = length; i < previousLength; ++i)
                envelopeStep (previous + i, driven + 2 * i);

            driveStretch (side[current], start, length);
            previous = start;
            previousLength = length;
            start += length;
        }

        for (int i = 0; i < previousLength; ++i)
            envelopeStep (previous + i, side[current] + 2 * i);

        filter.keep (hpf);
    };

    if (autoRelease)
    {
        // Auto release's law, as followEnvelopesWithAutoRelease steps it.
        withAutoReleaseStepper (fastStage, slowStage, sustained, envelope, attackCte, fastReleaseCte, slowReleaseCte,
                                threshold, sustainCte, followBehindFilter);
        return;
    }

    withEnvelopeOrder (attackCte, releaseCte, [&] (auto attackFaster)
    {
        EnvelopeLanes<decltype (attackFaster)::value> env (attackCte, releaseCte, envelope);
        followBehindFilter (env);
        envelope = { env.env[0], env.env[1] };
    });
#else
    (void) input; (void) filter; (void) driveGain; (void) driveGains; (void) envelopes; (void) numSamples;
#endif
}

void SidechainCompressor::resetNonFiniteState() noexcept
{
    for (auto* state : { &envelope, &fastStage, &slowStage, &sustained })
        for (auto& e : *state)
            if (! std::isfinite (e))
                e = 0.0f;
}
}
