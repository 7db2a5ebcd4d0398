#pragma once

// A dense, deterministic sweep of the vector maths: every function over inputs across the
// float range (zeros of both signs, denormals, large values, infinities, NaN) and settings,
// in blocks of every length from 1 to 37 (so block bodies and tails both run), each
// function's output folded into a 64-bit digest. tests/fixtures/vecmath/digests.txt holds
// the digests; every kernel set on every compiler and processor must give them.

#include "VectorMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace vexalt::vecmath::sweep
{
/** FNV-1a over the bits of the values folded in. The values are kept too, in runs named
    after what made them, so that a digest that differs can be traced to its first
    differing value. */
struct Digest
{
    uint64_t hash = 0xcbf29ce484222325ULL;

    // A run: the values from `start` on came from `label`; where the run's values line up
    // one for one with an input, `input` is that input.
    struct Run
    {
        std::string label;
        size_t start;
        const std::vector<float>* input;
    };
    std::vector<float> values;
    std::vector<Run> runs;

    void beginRun (std::string label, const std::vector<float>* input = nullptr)
    {
        runs.push_back ({ std::move (label), values.size(), input });
    }

    void add (uint32_t word) noexcept
    {
        for (int b = 0; b < 4; ++b)
        {
            hash ^= (word >> (8 * b)) & 0xffu;
            hash *= 0x100000001b3ULL;
        }
    }

    /** NaNs fold in as one value: the sign and payload of a NaN made by an invalid
        operation (0 * inf) are the processor's (x86-64 and ARM64 differ), not the code's. */
    void add (float x)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        add (x != x ? 0x7fc00000u : bits);
        values.push_back (x);
    }

    void add (const std::vector<float>& v)
    {
        for (const auto x : v)
            add (x);
    }
};

/** One digest of the sweep, with the values behind it. */
struct Result
{
    std::string name;
    uint64_t hash;
    Digest digest;
};

inline float fromBits (uint32_t bits) noexcept
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

/** A fixed pseudo-random sequence in [0, 1). */
struct Sequence
{
    uint32_t state;

    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / 16777216.0f;
    }
};

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

inline const std::vector<float>& edgeCases()
{
    static const std::vector<float> values { 0.0f, -0.0f, 1.0e-45f, -1.0e-45f, 1.0e-40f, -3.0e-39f,
        std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(), 1.0e-8f, -1.0e-8f, 0.5f, 0.625f,
        9.0f, 9.01f, 9.02f, -9.01f, 10.0f, 50.0f, -88.0f, 1.0e30f, std::numeric_limits<float>::max(),
        -std::numeric_limits<float>::max(), inf, -inf, nan, -nan };
    return values;
}

/** Every step-th non-negative float up to infinity, each followed by its negation, then the edge cases. */
inline std::vector<float> signedSweep (uint32_t step)
{
    std::vector<float> v;
    for (uint64_t bits = 0; bits <= 0x7f800000u; bits += step)
    {
        v.push_back (fromBits ((uint32_t) bits));
        v.push_back (-fromBits ((uint32_t) bits));
    }
    v.insert (v.end(), edgeCases().begin(), edgeCases().end());
    return v;
}

/** Envelope values: every step-th non-negative float up to infinity, then the edge cases
    (negative ones included, which a caller never gives but the code must survive). */
inline std::vector<float> envelopeSweep (uint32_t step)
{
    std::vector<float> v;
    for (uint64_t bits = 0; bits <= 0x7f800000u; bits += step)
        v.push_back (fromBits ((uint32_t) bits));
    v.insert (v.end(), edgeCases().begin(), edgeCases().end());
    return v;
}

/** Calls f (start, length) over [0, n) in blocks of 1, 2, ..., 37, 1, 2, ... */
template <typename F>
void inBlocks (int n, F&& f)
{
    for (int start = 0, size = 1; start < n; start += size, size = size % 37 + 1)
        f (start, std::min (size, n - start));
}

/** The digests of one kernel set, in the fixture's order. */
inline std::vector<Result> digests (const Kernels& k)
{
    std::vector<Result> result;

    // The drive curve at fixed gains (inf * 0 gives NaN), out of place and in place.
    {
        const auto input = signedSweep (4099);
        const int n = (int) input.size();
        Digest d;
        std::vector<float> out ((size_t) n);
        for (const float gain : { 1.0f, 1.0f / 3.0f, 1.5f, 6.0f, -2.5f, 0.0f, 1.0e-20f, inf })
        {
            inBlocks (n, [&] (int s, int len) { k.scaledTanh (out.data() + s, input.data() + s, gain, len); });
            d.beginRun ("tanh, gain " + std::to_string (gain), &input);
            d.add (out);
        }
        auto inPlace = input;
        inBlocks (n, [&] (int s, int len) { k.scaledTanh (inPlace.data() + s, inPlace.data() + s, 2.5f, len); });
        d.beginRun ("tanh in place, gain 2.5", &input);
        d.add (inPlace);
        result.push_back ({ "tanh", d.hash, std::move (d) });
    }

    // The drive curve with a gain per sample: tanhf of the float products.
    {
        const auto input = signedSweep (16411);
        const int n = (int) input.size();
        std::vector<float> gains ((size_t) n), out ((size_t) n);
        Sequence r { 7 };
        for (auto& g : gains)
            g = 0.5f + 19.5f * r.next();
        gains[1] = 0.0f;
        gains[2] = inf;
        Digest d;
        inBlocks (n, [&] (int s, int len)
        {
            float* outAt[] = { out.data() + s };
            const float* inAt[] = { input.data() + s };
            k.scaledTanhPerSample (outAt, inAt, 1, gains.data() + s, len);
        });
        d.beginRun ("tanh, a gain per sample", &input);
        d.add (out);
        result.push_back ({ "tanh-per-sample-gain", d.hash, std::move (d) });
    }

    // The gain law at fixed settings: thresholds down to a denormal and zero (an infinite
    // inverse), exponents of every sign and zero.
    {
        const auto env = envelopeSweep (8191);
        const int n = (int) env.size();
        Digest d;
        for (const float threshold : { 0.1f, 1.0f, 1.0e-3f, 0.7f, 1.0e-38f, 1.0e-41f, 0.0f })
        {
            for (const float exponent : { 1.0f / 1.5f - 1.0f, -0.5f, 1.0f / 10.0f - 1.0f, 0.0f, 0.75f, -1.0e-3f })
            {
                auto out = env;
                inBlocks (n, [&] (int s, int len) { k.gainFromEnvelope (out.data() + s, threshold, 1.0f / threshold, exponent, len); });
                d.beginRun ("gain law, threshold " + std::to_string (threshold) + ", exponent " + std::to_string (exponent), &env);
                d.add (out);
            }
        }
        result.push_back ({ "gain", d.hash, std::move (d) });
    }

    // The gain law with its settings per value (exponents not zero).
    {
        const auto env = envelopeSweep (2053);
        const int n = (int) env.size();
        std::vector<float> thresholds ((size_t) n), inverses ((size_t) n), exponents ((size_t) n);
        Sequence r { 11 };
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            thresholds[i] = std::pow (10.0f, -4.0f * r.next());
            inverses[i] = 1.0f / thresholds[i];
            exponents[i] = i % 97 == 0 ? 0.5f : -0.05f - 0.9f * r.next();
        }
        auto out = env;
        inBlocks (n, [&] (int s, int len)
        {
            k.movingGainFromEnvelope (out.data() + s, thresholds.data() + s, inverses.data() + s, exponents.data() + s, len);
        });
        Digest d;
        d.beginRun ("gain law, settings per value", &env);
        d.add (out);
        result.push_back ({ "gain-moving-settings", d.hash, std::move (d) });
    }

    // Signals for the peaks and the mix: noise with zeros, denormals, infinities and NaNs.
    const int n = 20000;
    std::vector<float> dry ((size_t) n), wet ((size_t) n), shares ((size_t) n), gains ((size_t) n);
    {
        Sequence r { 3 };
        const auto& edges = edgeCases();
        for (size_t i = 0; i < (size_t) n; ++i)
        {
            dry[i] = i % 53 == 0 ? edges[(i / 53) % edges.size()] : 4.0f * r.next() - 2.0f;
            wet[i] = i % 71 == 0 ? edges[(i / 71) % edges.size()] : 3.0f * r.next() - 1.5f;
            shares[i] = r.next();
            gains[i] = 2.0f * r.next();
        }
    }

    {
        Digest d;
        for (const float seed : { 0.0f, -0.0f, 0.75f, 1.99f, inf, nan })
        {
            d.beginRun ("block peaks from " + std::to_string (seed));
            inBlocks (n, [&] (int s, int len) { d.add (k.peakMagnitude (dry.data() + s, len, seed)); });
        }
        result.push_back ({ "peak", d.hash, std::move (d) });
    }

    {
        Digest d;
        for (const float wetShare : { 0.0f, 0.3f, 1.0f })
        {
            d.beginRun ("mix peaks, wet share " + std::to_string (wetShare));
            auto io = dry;
            inBlocks (n, [&] (int s, int len)
            {
                float* ioAt[] = { io.data() + s };
                const float* wetAt[] = { wet.data() + s };
                const auto p = k.mixWithPeaks (ioAt, wetAt, 1, 1.0f - wetShare, wetShare, 1.7f, len, Peaks { 0.5f, 0.25f });
                d.add (p.input);
                d.add (p.output);
            });
            d.beginRun ("mix output, wet share " + std::to_string (wetShare), &dry);
            d.add (io);
        }
        result.push_back ({ "mix", d.hash, std::move (d) });
    }

    {
        Digest d;
        d.beginRun ("moving mix peaks");
        auto io = dry;
        inBlocks (n, [&] (int s, int len)
        {
            float* ioAt[] = { io.data() + s };
            const float* wetAt[] = { wet.data() + s };
            const auto p = k.movingMixWithPeaks (ioAt, wetAt, 1, shares.data() + s, gains.data() + s, len, Peaks { 0.5f, 0.25f });
            d.add (p.input);
            d.add (p.output);
        });
        d.beginRun ("moving mix output", &dry);
        d.add (io);
        result.push_back ({ "mix-moving-settings", d.hash, std::move (d) });
    }

    return result;
}
}
