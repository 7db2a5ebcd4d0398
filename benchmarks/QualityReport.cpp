// Measures each "quality" mode: the strongest alias of the drive, the cost per stereo
// frame and the latency, at 44.1 and 48 kHz. Prints a Markdown table.
//
//   build/benchmarks/vexalt-quality-report [--runs N]
//
// Drive 1, compressor idle (threshold +10 dB), mix 1, a 0 dBFS sine at 997 Hz, 5 kHz
// and 9.5 kHz. An alias is any spectral line below 20 kHz that is not a multiple of the
// input frequency; its level is given against the fundamental. Spectrum: 2^17 points
// (0.34 Hz bins at 44.1 kHz) under a 7-term Blackman-Harris window, whose side lobes
// lie near -180 dB. Cost: the fastest of N runs over 2 s of the stereo sine in 512- and
// 32-sample blocks, relative to 1x at the same block size. This is a measurement, not a test: nothing here fails on time.

#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr int fftOrder = 17;
constexpr int fftSize = 1 << fftOrder;
constexpr int blockSize = 512;   // the alias measurement's

void setParameter (VexaltAudioProcessor& p, const char* id, float plain)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void prepare (VexaltAudioProcessor& p, double rate, int quality, int block = blockSize)
{
    setParameter (p, "drive", 1.0f);
    setParameter (p, "threshold", 10.0f);
    setParameter (p, "quality", (float) quality);
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);
}

juce::AudioBuffer<float> sine (double rate, double hz, int numSamples)
{
    juce::AudioBuffer<float> b (2, numSamples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (ch, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return b;
}

void process (VexaltAudioProcessor& p, juce::AudioBuffer<float>& b, int block = blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < b.getNumSamples(); start += block)
    {
        const auto n = std::min (block, b.getNumSamples() - start);
        juce::AudioBuffer<float> view (b.getArrayOfWritePointers(), 2, start, n);
        p.processBlock (view, midi);
    }
}

// Strongest line below 20 kHz away from every multiple of hz, in dB against the
// fundamental.
double strongestAliasDb (int quality, double rate, double hz)
{
    VexaltAudioProcessor p;
    prepare (p, rate, quality);
    const int settle = 16384;
    auto b = sine (rate, hz, settle + fftSize);
    process (p, b);

    // 7-term Blackman-Harris.
    constexpr double a[] = { 0.27105140069342, 0.43329793923448, 0.21812299954311, 0.06592544638803,
                             0.01081174209837, 0.00077658482522, 0.00001388721735 };
    std::vector<float> data (2 * fftSize, 0.0f);
    for (int i = 0; i < fftSize; ++i)
    {
        double w = 0.0;
        for (int k = 0; k < 7; ++k)
            w += (k % 2 == 0 ? 1.0 : -1.0) * a[k] * std::cos (2.0 * juce::MathConstants<double>::pi * k * i / fftSize);
        data[(size_t) i] = (float) (w * b.getSample (0, settle + i));
    }

    juce::dsp::FFT fft (fftOrder);
    fft.performFrequencyOnlyForwardTransform (data.data());

    const auto binHz = rate / fftSize;
    const auto guardBins = 12;   // the window's main lobe is 7 bins each side
    const auto fundamentalBin = (int) std::lround (hz / binHz);
    double fundamental = 0.0;
    for (int k = fundamentalBin - guardBins; k <= fundamentalBin + guardBins; ++k)
        fundamental = std::max (fundamental, (double) data[(size_t) k]);

    double alias = 0.0;
    for (int k = 0; k * binHz < 20000.0; ++k)
    {
        const auto f = k * binHz;
        const auto harmonic = std::round (f / hz);
        if (std::abs (f - harmonic * hz) <= guardBins * binHz)
            continue;
        alias = std::max (alias, (double) data[(size_t) k]);
    }

    return 20.0 * std::log10 (alias / fundamental);
}

double nanosecondsPerFrame (int quality, double rate, int runs, int block)
{
    VexaltAudioProcessor p;
    prepare (p, rate, quality, block);
    const auto frames = (int) (2.0 * rate);
    const auto source = sine (rate, 997.0, frames);
    auto best = 1.0e30;

    for (int r = 0; r < runs; ++r)
    {
        juce::AudioBuffer<float> b (source);
        const auto start = std::chrono::steady_clock::now();
        process (p, b, block);
        const auto end = std::chrono::steady_clock::now();
        best = std::min (best, std::chrono::duration<double, std::nano> (end - start).count() / frames);
    }

    return best;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI runtime;
    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (juce::String (argv[i]) == "--runs")
            runs = std::max (1, juce::String (argv[i + 1]).getIntValue());

    const double rates[] = { 44100.0, 48000.0 };
    const double tones[] = { 997.0, 5000.0, 9500.0 };

    std::printf ("| Rate | Quality | Alias 997 Hz | Alias 5 kHz | Alias 9.5 kHz | ns per stereo frame, block 512 | Cost vs 1x | ns, block 32 | Cost vs 1x | Latency |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|---|\n");

    for (const auto rate : rates)
    {
        double base = 0.0, base32 = 0.0;
        for (int q = 0; q < vexalt::parameters::qualityChoiceCount; ++q)
        {
            double alias[3];
            for (int t = 0; t < 3; ++t)
                alias[t] = strongestAliasDb (q, rate, tones[t]);

            const auto ns = nanosecondsPerFrame (q, rate, runs, 512);
            const auto ns32 = nanosecondsPerFrame (q, rate, runs, 32);
            if (q == 0)
            {
                base = ns;
                base32 = ns32;
            }

            VexaltAudioProcessor p;
            prepare (p, rate, q);
            const auto latency = p.getLatencySamples();

            std::printf ("| %.1f kHz | %s | %.1f dB | %.1f dB | %.1f dB | %.1f | %.2f | %.1f | %.2f | %d (%.2f ms) |\n",
                         rate / 1000.0, vexalt::parameters::qualityChoices[q], alias[0], alias[1], alias[2], ns, ns / base,
                         ns32, ns32 / base32, latency, 1000.0 * latency / rate);
            std::fflush (stdout);
        }
    }

    return 0;
}
