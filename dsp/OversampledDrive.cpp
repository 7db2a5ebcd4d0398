#include "OversampledDrive.h"
#include "VectorMath.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

namespace vexalt
{
namespace
{
// Mode changes.
constexpr double fadeSeconds = 0.005;    // between two outputs in phase: short, unheard
constexpr double glideSeconds = 0.05;    // the delay between 0 and the latency: the pitch
                                          // moves by at most latency * pi / (2 * glide), 6 % at 48 kHz

constexpr double pi = 3.141592653589793238;

// The smallest power of two at least n (n > 0).
int nextPowerOfTwo (int n) noexcept
{
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

inline void copySamples (float* dst, const float* src, int n) noexcept
{
    std::memcpy (dst, src, sizeof (float) * (size_t) n);
}
} // namespace

OversampledDrive::OversampledDrive (std::vector<HalfBandOversampler::Taps> stages) : stageTaps (std::move (stages))
{
    assert (stageTaps.size() >= (size_t) numModes - 1);

    // Every oversampled mode is delayed as much as the 16x cascade, rounded up to a
    // whole sample at the host's rate: whole samples before the first stage, the
    // fraction at the mode's top rate, where it is exact.
    std::array<double, numModes> delays {};
    for (int m = 1; m < numModes; ++m)
        delays[(size_t) m] = HalfBandOversampler::delayOf ({ stageTaps.begin(), stageTaps.begin() + m });

    commonLatency = (int) std::ceil (delays[(size_t) numModes - 1] - 1.0e-9);

    for (int m = 1; m < numModes; ++m)
    {
        const auto extra = commonLatency - delays[(size_t) m];
        inputDelays[(size_t) m] = (int) std::floor (extra + 1.0e-9);
        topPaddings[(size_t) m] = (int) std::lround ((extra - inputDelays[(size_t) m]) * factorOf (m));
        assert (std::abs (inputDelays[(size_t) m] + topPaddings[(size_t) m] / (double) factorOf (m) - extra) < 1.0e-9);
    }
}

OversampledDrive::~OversampledDrive() = default;

int OversampledDrive::latencyOf (int m) const noexcept
{
    return m > 0 ? commonLatency : 0;
}

void OversampledDrive::setKernels (const vexalt::vecmath::Kernels& k) noexcept
{
    kernels = &k;
    for (auto& os : oversamplers)
        os.setKernels (k);
}

void OversampledDrive::prepare (double sampleRate, int maximumBlockSize)
{
    maxBlockSize = std::max (1, maximumBlockSize);

    for (int m = 1; m < numModes; ++m)
        oversamplers[(size_t) m].prepare ({ stageTaps.begin(), stageTaps.begin() + m }, maxBlockSize,
                                          inputDelays[(size_t) m], topPaddings[(size_t) m]);

    // Room for the latency, a block, and the interpolation's neighbours.
    historyMask = nextPowerOfTwo (commonLatency + maxBlockSize + 8) - 1;
    history.assign ((size_t) maxChannels * (size_t) (historyMask + 1), 0.0f);
    scratch.assign ((size_t) (2 * maxChannels) * (size_t) maxBlockSize, 0.0f);

    fadeLength = std::max (1, (int) std::lround (fadeSeconds * sampleRate));
    glideLength = std::max (1, (int) std::lround (glideSeconds * sampleRate));
    // From silence, a mode's filters give exactly what they would have with the whole
    // past once their impulse response (2 x latency long at most) has gone by.
    primeLength = 2 * commonLatency + 2;

    glideShape.resize ((size_t) glideLength + 1);
    for (int k = 0; k <= glideLength; ++k)
        glideShape[(size_t) k] = 0.5 - 0.5 * std::cos (pi * k / glideLength);
    glideShape[(size_t) glideLength] = 1.0;
    reset();
}

void OversampledDrive::reset() noexcept
{
    for (auto& os : oversamplers)
        os.reset();

    std::fill (history.begin(), history.end(), 0.0f);
    writeIndex = 0;
    activeMode = mode;
    phase = Phase::steady;
    phasePosition = primeLeft = 0;
    filtersMissedInput = false;
    historyChecked = true;
}

void OversampledDrive::setMode (int newMode) noexcept
{
    mode = std::clamp (newMode, 0, numModes - 1);
}

float OversampledDrive::delayed (int channel, int samplesAgo) const noexcept
{
    return historyOf (channel)[(writeIndex - samplesAgo) & historyMask];
}

void OversampledDrive::writeHistory (const float* const* in, int numChannels, int numSamples) noexcept
{
    const auto first = std::min (numSamples, historyMask + 1 - writeIndex);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* ring = historyOf (ch);
        copySamples (ring + writeIndex, in[ch], first);

        // Only a copy that wraps around the ring has a second part.
        if (first < numSamples)
            copySamples (ring, in[ch] + first, numSamples - first);
    }

    writeIndex = (writeIndex + numSamples) & historyMask;
}

void OversampledDrive::clearNonFinite (int numChannels, int numSamples) noexcept
{
    // The last numSamples written (all of the ring when more).
    const auto n = std::min (numSamples, historyMask + 1);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* ring = historyOf (ch);
        for (int i = 1; i <= n; ++i)
        {
            auto& x = ring[(writeIndex - i) & historyMask];
            x = std::isfinite (x) ? x : 0.0f;
        }
    }
}

void OversampledDrive::readDelayed (float* const* out, int numChannels, int n, int delay) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < n; ++i)
            out[ch][i] = delayed (ch, n - i + delay);
}

// The glide's law: the delay moves between 0 and the latency L along a raised cosine,
// d = L (1 - cos (pi k / G)) / 2 at the k-th sample of G (upwards; L - d downwards), so it
// starts and stops without a jump in speed, and the input is read there with 4-point
// Lagrange interpolation (flat within 0.1 dB to 10 kHz at 44.1 kHz, and exact at whole
// delays, so the glide ends on the plain delayed samples). A tone's level stays put; its
// pitch moves by d' = L pi / (2 G) at most on the way.
void OversampledDrive::readGliding (float* const* out, int numChannels, int n, bool upwards) noexcept
{
    const auto latency = (double) commonLatency;

    for (int i = 0; i < n; ++i)
    {
        const auto k = std::min (phasePosition + i + 1, glideLength);
        const auto rise = (double) glideShape[(size_t) k];
        const auto d = latency * (upwards ? rise : 1.0 - rise);
        const auto base = std::max (0, (int) d - 1);
        const auto p = d - base;
        const double w[] = { -(p - 1.0) * (p - 2.0) * (p - 3.0) / 6.0, p * (p - 2.0) * (p - 3.0) / 2.0,
                             -p * (p - 1.0) * (p - 3.0) / 2.0, p * (p - 1.0) * (p - 2.0) / 6.0 };

        // The four neighbours, oldest first, in one run of the ring unless it wraps.
        const auto oldest = (writeIndex - (n - i + base + 3)) & historyMask;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* ring = historyOf (ch);
            float x[4];
            if (oldest + 3 <= historyMask)
                std::memcpy (x, ring + oldest, sizeof (x));
            else
                for (int j = 0; j < 4; ++j)
                    x[j] = ring[(oldest + j) & historyMask];

            out[ch][i] = (float) (w[0] * x[3] + w[1] * x[2] + w[2] * x[1] + w[3] * x[0]);
        }
    }
}

void OversampledDrive::oneTimesCurve (const float* const* in, float* const* out, int numChannels, int n, float gain,
                                      const float* gains) noexcept
{
    if (gains != nullptr)
        kernels->scaledTanhPerSample (out, in, numChannels, gains, n);
    else
        kernels->scaledTanhChannels (out, in, numChannels, gain, n);
}

void OversampledDrive::runOversampled (int forMode, float* const* io, float* const* out, int numChannels, int n,
                                       float gain, const float* gains) noexcept
{
    // A moving gain is applied at the host's rate, where it changes slowly: the product
    // is what the oversampled curve then sees, at unit gain.
    const float* in[maxChannels] { io[0], numChannels > 1 ? io[1] : nullptr };

    if (gains != nullptr)
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            auto* g = scratchOf (ch);
            for (int i = 0; i < n; ++i)
                g[i] = gains[i] * io[ch][i];
            in[ch] = g;
        }
        gain = 1.0f;
    }

    oversamplers[(size_t) forMode].processDrive (in, out, numChannels, n, gain);
}

int OversampledDrive::phaseRemaining() const noexcept
{
    switch (phase)
    {
        case Phase::steady: return std::numeric_limits<int>::max();
        case Phase::glideUp: return glideLength - phasePosition;
        case Phase::prime: return std::max (primeLeft, 1);
        case Phase::fade: return fadeLength - phasePosition;
        case Phase::glideDown: return glideLength - phasePosition;
    }
    return 1;
}

void OversampledDrive::startChange() noexcept
{
    // The 1x path leaves its input in the history unchecked; only the last latency and
    // the interpolation's neighbours are ever read again.
    if (! historyChecked)
    {
        clearNonFinite (maxChannels, commonLatency + 4);
        historyChecked = true;
    }

    phasePosition = 0;
    fromMode = activeMode;
    toMode = mode;

    // From 1x, the new mode's filters start once the glide has reached the latency.
    if (toMode != 0 && fromMode != 0)
    {
        oversamplers[(size_t) toMode].reset();
        primeLeft = primeLength;
    }

    phase = fromMode == 0 ? Phase::glideUp : (toMode == 0 ? Phase::fade : Phase::prime);
}

void OversampledDrive::reverseGlide() noexcept
{
    // A glide turns back where it stands when the way it goes is no longer wanted: the
    // raised cosine is symmetric, so the delay at k samples up is the delay at G - k
    // samples down.
    const auto back = std::max (0, glideLength - phasePosition);

    if (phase == Phase::glideUp && mode == 0)
    {
        phase = Phase::glideDown;
        phasePosition = back;
    }
    else if (phase == Phase::glideDown && mode != 0)
    {
        phase = Phase::glideUp;
        phasePosition = back;
        toMode = mode;
    }
}

void OversampledDrive::endPhase() noexcept
{
    phasePosition = 0;

    switch (phase)
    {
        case Phase::glideUp:
            fromMode = 0;
            phase = Phase::prime;
            oversamplers[(size_t) toMode].reset();
            primeLeft = primeLength;
            break;
        case Phase::prime:
            phase = Phase::fade;
            break;
        case Phase::fade:
            activeMode = toMode;
            phase = toMode == 0 ? Phase::glideDown : Phase::steady;
            break;
        case Phase::glideDown:
            activeMode = 0;
            phase = Phase::steady;
            break;
        case Phase::steady:
            break;
    }
}

// What each phase plays, at the latency L unless gliding:
//   steady        the active mode (1x: no delay)
//   glideUp       1x on the input read at a delay gliding 0 -> L
//   prime         the old mode (or 1x at L) while the new one runs on the live input
//                 from silence for primeLength samples, unheard
//   fade          old -> new, linear over fadeLength: both at L, in phase, so the level
//                 holds (1x at L stands for mode 0 on either side)
//   glideDown     1x on the input read at a delay gliding L -> 0
// 1x -> oversampled is glideUp, prime, fade; oversampled -> 1x is fade, glideDown; between
// oversampled modes, prime, fade. A change asked for meanwhile starts when this one ends,
// except that a glide turns back where it stands.
void OversampledDrive::runSegment (float* const* io, float* const* wet, int numChannels, int n, float gain,
                                   const float* gains) noexcept
{
    // 1x reached within a block: the plain curve, no delay.
    if (phase == Phase::steady && activeMode == 0)
    {
        oneTimesCurve (io, wet, numChannels, n, gain, gains);
        writeHistory (io, numChannels, n);
        return;
    }

    float* second[maxChannels] {};
    for (int ch = 0; ch < numChannels; ++ch)
        second[ch] = scratchOf (maxChannels + ch);

    const bool oldIsOversampled = (phase == Phase::prime || phase == Phase::fade) && fromMode != 0;
    const bool newRuns = (phase == Phase::prime || phase == Phase::fade) && toMode != 0;

    // The oversampled modes hear the live input, before io becomes the dry signal.
    if (phase == Phase::steady)
        runOversampled (activeMode, io, wet, numChannels, n, gain, gains);
    if (oldIsOversampled)
        runOversampled (fromMode, io, wet, numChannels, n, gain, gains);
    if (newRuns)
        runOversampled (toMode, io, second, numChannels, n, gain, gains);

    writeHistory (io, numChannels, n);

    if (phase == Phase::glideUp || phase == Phase::glideDown)
    {
        readGliding (io, numChannels, n, phase == Phase::glideUp);
        oneTimesCurve (io, wet, numChannels, n, gain, gains);
    }
    else
    {
        readDelayed (io, numChannels, n, commonLatency);
    }

    if (phase == Phase::prime && fromMode == 0)
        oneTimesCurve (io, wet, numChannels, n, gain, gains);

    if (phase == Phase::fade)
    {
        if (fromMode == 0)
            oneTimesCurve (io, wet, numChannels, n, gain, gains);
        if (toMode == 0)
            oneTimesCurve (io, second, numChannels, n, gain, gains);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto t = (float) (phasePosition + i + 1) / (float) fadeLength;
                wet[ch][i] += t * (second[ch][i] - wet[ch][i]);
            }
    }

    if (newRuns)
        primeLeft = std::max (0, primeLeft - n);
}

void OversampledDrive::process (float* const* io, float* const* wet, int numChannels, int numSamples,
                                float gain, const float* gains) noexcept
{
    assert (numSamples <= maxBlockSize && numChannels <= maxChannels);

    // At the host's rate with nothing changing, the whole work is the curve and the
    // history that a later change of mode starts from: the plain curve, bit for bit.
    if (phase == Phase::steady && (mode | activeMode) == 0)
    {
        if (gains != nullptr)
            kernels->scaledTanhPerSample (wet, io, numChannels, gains, numSamples);
        else
            kernels->scaledTanhChannels (wet, io, numChannels, gain, numSamples);
        writeHistory (io, numChannels, numSamples);
        historyChecked = false;
        filtersMissedInput = false;
        return;
    }

    // After bypass the oversampled filters start from silence on the live input, while
    // the 1x curve at the latency plays in their place.
    if (filtersMissedInput)
    {
        if (! historyChecked)
        {
            clearNonFinite (maxChannels, commonLatency + 4);
            historyChecked = true;
        }

        if (phase == Phase::steady && activeMode != 0)
        {
            fromMode = 0;
            toMode = activeMode;
            phase = Phase::prime;
            phasePosition = 0;
        }

        if (phase == Phase::prime && toMode != 0)
        {
            oversamplers[(size_t) toMode].reset();
            primeLeft = primeLength;
        }

        filtersMissedInput = false;
    }

    // A NaN or infinity in the input would stay in the filters and the delay for as long
    // as they last: it may spoil this block, never the ones after it.
    float check = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            check += 0.0f * io[ch][i];
    const auto inputFinite = std::isfinite (check);

    for (int done = 0; done < numSamples;)
    {
        if (phase == Phase::steady && mode != activeMode)
            startChange();
        else
            reverseGlide();

        const auto n = std::min (numSamples - done, phaseRemaining());
        float* ioPiece[maxChannels] {};
        float* wetPiece[maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            ioPiece[ch] = io[ch] + done;
            wetPiece[ch] = wet[ch] + done;
        }

        runSegment (ioPiece, wetPiece, numChannels, n, gain, gains != nullptr ? gains + done : nullptr);
        done += n;

        if (phase != Phase::steady)
        {
            phasePosition += n;
            const auto ended = phase == Phase::prime ? primeLeft == 0
                             : phase == Phase::fade  ? phasePosition >= fadeLength
                                                     : phasePosition >= glideLength;
            if (ended)
                endPhase();
        }
    }

    if (! inputFinite)
    {
        // The history keeps silence where the input was not finite, and the filters start
        // again from the live input as after bypass.
        clearNonFinite (numChannels, numSamples);
        for (auto& os : oversamplers)
            os.reset();

        if (phase == Phase::fade && toMode == 0)
        {
            activeMode = 0;
            phase = Phase::glideDown;
            phasePosition = 0;
        }
        else if (phase == Phase::fade || phase == Phase::prime)
        {
            activeMode = toMode;
            phase = Phase::steady;
        }

        filtersMissedInput = true;
    }
}

void OversampledDrive::delayOnly (float* const* io, int numChannels, int numSamples) noexcept
{
    // Bypassed, no drive is heard: a change under way keeps only its delay's course.
    if (phase == Phase::prime || phase == Phase::fade)
    {
        activeMode = toMode;
        phasePosition = 0;
        phase = toMode == 0 ? Phase::glideDown : Phase::steady;
    }

    filtersMissedInput = true;

    for (int done = 0; done < numSamples;)
    {
        reverseGlide();

        if (phase == Phase::steady && mode != activeMode)
        {
            if ((mode == 0) == (activeMode == 0))
            {
                activeMode = mode;
            }
            else
            {
                phase = mode == 0 ? Phase::glideDown : Phase::glideUp;
                fromMode = activeMode;
                toMode = mode;
                phasePosition = 0;
                primeLeft = 0;
            }
        }

        const auto remaining = phase == Phase::steady ? std::numeric_limits<int>::max() : glideLength - phasePosition;
        const auto n = std::min ({ numSamples - done, maxBlockSize, remaining });
        float* piece[maxChannels] {};
        for (int ch = 0; ch < numChannels; ++ch)
            piece[ch] = io[ch] + done;

        writeHistory (piece, numChannels, n);

        // What is delayed must not carry a NaN or infinity past this piece.
        float check = 0.0f;
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                check += 0.0f * piece[ch][i];
        if (! std::isfinite (check))
            clearNonFinite (numChannels, n);

        if (phase == Phase::steady)
        {
            if (activeMode != 0)
                readDelayed (piece, numChannels, n, commonLatency);
        }
        else
        {
            readGliding (piece, numChannels, n, phase == Phase::glideUp);
            phasePosition += n;
            if (phasePosition >= glideLength)
            {
                activeMode = phase == Phase::glideUp ? toMode : 0;
                phase = Phase::steady;
                phasePosition = 0;
            }
        }

        done += n;
    }
}
} // namespace vexalt
