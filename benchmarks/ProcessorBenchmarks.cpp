// Cost of processBlock per stereo frame at 48 kHz, against a straightforward chain
// built from the framework's parts in the same run.
//
//   build/benchmarks/vexalt-processor-benchmarks [--benchmark_repetitions=3]
//
// After the usual table it prints each setting's cost as a ratio to the reference.

#include <benchmark/benchmark.h>

#include "DriveStageDesigns.h"
#include "OversampledDrive.h"
#include "PluginProcessor.h"
#include "SidechainCompressor.h"
#include "VectorMath.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int signalLength = 1 << 16;

// Noise plus a loud 60 Hz tone: the compressor is above threshold on most samples.
const juce::AudioBuffer<float>& testSignal()
{
    static const auto signal = []
    {
        juce::AudioBuffer<float> b (2, signalLength);
        juce::Random random (99);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < signalLength; ++i)
                b.setSample (ch, i, 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 60.0 * i / sampleRate + ch)
                                        + 0.2f * (random.nextFloat() * 2.0f - 1.0f));
        return b;
    }();

    return signal;
}

struct Setting
{
    float hpf, drive, threshold, ratio, attack, release, mix;
    float link = 0.0f;  // percent
    bool key = false;   // the sidechain bus enabled (stereo) and listened to
    float knee = 0.0f;  // dB
    bool autoRelease = false;
    float lookahead = 0.0f;  // ms
    bool midSide = false;
};

constexpr Setting defaultSetting { 80.0f, 0.1f, -10.0f, 2.0f, 30.0f, 600.0f, 1.0f };
constexpr Setting heavySetting { 120.0f, 1.0f, -30.0f, 10.0f, 0.1f, 600.0f, 0.5f };
constexpr Setting linkedSetting { 80.0f, 0.1f, -10.0f, 2.0f, 30.0f, 600.0f, 1.0f, 100.0f, false };
constexpr Setting keyedSetting { 80.0f, 0.1f, -10.0f, 2.0f, 30.0f, 600.0f, 1.0f, 0.0f, true };

// The default setting with one of the controls that are off by default turned on.
constexpr Setting withControl (float knee, bool autoRelease, float lookahead, bool midSide)
{
    auto s = defaultSetting;
    s.knee = knee;
    s.autoRelease = autoRelease;
    s.lookahead = lookahead;
    s.midSide = midSide;
    return s;
}

constexpr Setting kneeSetting = withControl (12.0f, false, 0.0f, false);
constexpr Setting autoReleaseSetting = withControl (0.0f, true, 0.0f, false);
constexpr Setting lookaheadSetting = withControl (0.0f, false, 5.0f, false);
constexpr Setting midSideSetting = withControl (0.0f, false, 0.0f, true);

void setCounters (benchmark::State& state, int blockSize)
{
    const auto frames = (double) state.iterations() * blockSize;
    state.SetItemsProcessed ((int64_t) frames);
    state.counters["ns_per_frame"] = benchmark::Counter (frames / 1.0e9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
}

// Copies consecutive blocks of the test signal into `block`, wrapping around.
struct BlockFeeder
{
    int position = 0;

    void next (juce::AudioBuffer<float>& block)
    {
        const auto n = block.getNumSamples();
        if (position + n > signalLength)
            position = 0;

        // Channels past the main pair are a key: the signal with its channels swapped.
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, testSignal(), ch < 2 ? ch : 3 - ch, position, n);

        position += n;
    }
};

void setParameter (VexaltAudioProcessor& p, const char* id, float value)
{
    p.apvts.getParameter (id)->setValueNotifyingHost (p.apvts.getParameterRange (id).convertTo0to1 (value));
}

// What moves while the benchmark runs: nothing, or "output" (the mix's per-sample path), or
// "drive", "mix" and "output" together (the drive's per-sample path too, in the detector as
// well), or "threshold" and "ratio" (the gain law's per-sample path). A moving setting gets
// a new value just before its ramp would end, so a ramp runs on every sample (in blocks
// longer than the ramp, on its first 20 ms).
enum class Automation { none, output, driveMixOutput, thresholdRatio };

struct Automator
{
    // A host's write: the parameter and its two normalised values, looked up beforehand
    // so that the timing holds the plug-in's work and not the benchmark's look-ups.
    struct Move
    {
        juce::RangedAudioParameter* parameter;
        float down, up;
    };

    Automator (VexaltAudioProcessor& p, const Setting& s, Automation a, int length) : rampLength (length)
    {
        const auto add = [&] (const char* id, float downValue, float upValue)
        {
            auto* param = p.apvts.getParameter (id);
            moves[count++] = { param, param->convertTo0to1 (downValue), param->convertTo0to1 (upValue) };
        };

        if (a == Automation::output || a == Automation::driveMixOutput)
            add ("output", -3.0f, 3.0f);

        // Drive moves down from the setting only: more drive would push the detector over
        // the threshold more often, and the gain law would cost more for that alone. The
        // threshold moves as far below the setting as above it.
        if (a == Automation::driveMixOutput)
        {
            add ("drive", s.drive, 0.5f * s.drive);
            add ("mix", s.mix, s.mix - 0.2f);
        }

        if (a == Automation::thresholdRatio)
        {
            add ("threshold", s.threshold - 1.5f, s.threshold + 1.5f);
            add ("ratio", s.ratio, s.ratio + 1.0f);
        }
    }

    void beforeBlock (int blockSize)
    {
        if (count == 0 || (sinceChange > 0 && sinceChange + blockSize <= rampLength))
        {
            sinceChange += blockSize;
            return;
        }

        up = ! up;
        for (int i = 0; i < count; ++i)
            moves[i].parameter->setValueNotifyingHost (up ? moves[i].up : moves[i].down);

        sinceChange = blockSize;
    }

    Move moves[3] {};
    int count = 0;
    int rampLength;
    int sinceChange = 0;
    bool up = false;
};

// kernels: the block maths to run (each instruction set built), or null for the best.
void processorBenchmark (benchmark::State& state, Setting s, const vexalt::vecmath::Kernels* kernels,
                         Automation automation = Automation::none)
{
    const auto blockSize = (int) state.range (0);
    VexaltAudioProcessor p;
    const auto stereo = juce::AudioChannelSet::stereo();
    p.setBusesLayout ({ { stereo, s.key ? stereo : juce::AudioChannelSet::disabled() }, { stereo } });
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);

    setParameter (p, "hpf", s.hpf);
    setParameter (p, "drive", s.drive);
    setParameter (p, "threshold", s.threshold);
    setParameter (p, "ratio", s.ratio);
    setParameter (p, "attack", s.attack);
    setParameter (p, "release", s.release);
    setParameter (p, "mix", s.mix);
    setParameter (p, "link", s.link);
    setParameter (p, "key", s.key ? 1.0f : 0.0f);
    setParameter (p, "knee", s.knee);
    setParameter (p, "autorelease", s.autoRelease ? 1.0f : 0.0f);
    setParameter (p, "lookahead", s.lookahead);
    setParameter (p, "stereo", s.midSide ? 1.0f : 0.0f);
    // Plays the lookahead from the first block, as a session restored before playing does.
    p.prepareToPlay (sampleRate, blockSize);

    if (kernels != nullptr)
        p.setVectorKernels (*kernels);

    juce::AudioBuffer<float> block (p.getTotalNumInputChannels(), blockSize);
    juce::MidiBuffer midi;
    BlockFeeder feeder;
    Automator automator { p, s, automation, (int) std::lround (sampleRate * VexaltAudioProcessor::parameterRampSeconds) };

    for (auto _ : state)
    {
        feeder.next (block); // a copy of a few hundred bytes: cheaper than pausing the timer
        automator.beforeBlock (blockSize);

        p.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    setCounters (state, blockSize);
}

// The straightforward chain: per sample a biquad step and tanhf, then the framework's
// compressor over the block, a dry copy and the linear mix.
void referenceBenchmark (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto s = defaultSetting;

    juce::dsp::Compressor<float> compressor;
    compressor.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    juce::dsp::IIR::Filter<float> filters[2];
    auto coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, s.hpf);
    for (auto& f : filters)
    {
        f.coefficients = coefficients;
        f.reset();
    }

    juce::AudioBuffer<float> block (2, blockSize), dry (2, blockSize);
    BlockFeeder feeder;
    float sink = 0.0f;

    for (auto _ : state)
    {
        feeder.next (block); // a copy of a few hundred bytes: cheaper than pausing the timer

        for (int ch = 0; ch < 2; ++ch)
            dry.copyFrom (ch, 0, block, ch, 0, blockSize);

        compressor.setThreshold (s.threshold);
        compressor.setRatio (s.ratio);
        compressor.setAttack (s.attack);
        compressor.setRelease (s.release);

        const auto g = 1.0f + 5.0f * s.drive;
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* d = block.getWritePointer (ch);
            for (int i = 0; i < blockSize; ++i)
            {
                sink += filters[ch].processSample (d[i]);
                d[i] = std::tanh (g * d[i]);
            }
        }

        juce::dsp::AudioBlock<float> audio (block);
        compressor.process (juce::dsp::ProcessContextReplacing<float> (audio));

        for (int ch = 0; ch < 2; ++ch)
        {
            auto* w = block.getWritePointer (ch);
            const auto* d = dry.getReadPointer (ch);
            for (int i = 0; i < blockSize; ++i)
                w[i] = d[i] * (1.0f - s.mix) + w[i] * s.mix;
        }

        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    benchmark::DoNotOptimize (sink);
    setCounters (state, blockSize);
}

void blockSizes (benchmark::internal::Benchmark* b)
{
    for (const int n : { 32, 64, 512, 4096 })
        b->Arg (n);
}

// The drive stage alone at block 32, timed on one block: the block in which a change of
// quality starts (from -> to) against a steady block (from == to). Between timed blocks
// the stage runs untimed until the change has ended and the next one starts from the same
// state: the steady "from" mode, long settled. The ratios printed take each case's
// shortest block.
void driveStageChange (benchmark::State& state, int from, int to)
{
    constexpr int block = 32;
    vexalt::OversampledDrive stage { vexalt::designedDriveStages() };
    stage.setMode (from);
    stage.prepare (sampleRate, block);
    const auto settle = (stage.longestChangeSamples() + 4 * stage.latencyOf (1)) / block + 2;
    juce::AudioBuffer<float> io (2, block), wet (2, block);
    int position = 0;
    auto best = 1.0;

    const auto runBlock = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            io.copyFrom (ch, 0, testSignal(), ch, position, block);
        position = (position + block) % (signalLength - block);
        stage.process (io.getArrayOfWritePointers(), wet.getArrayOfWritePointers(), 2, block, 3.5f);
    };

    for (auto _ : state)
    {
        stage.setMode (from);
        for (int b = 0; b < settle; ++b)
            runBlock();

        stage.setMode (to);
        const auto start = std::chrono::steady_clock::now();
        runBlock();
        const auto end = std::chrono::steady_clock::now();
        const auto seconds = std::chrono::duration<double> (end - start).count();
        state.SetIterationTime (seconds);
        best = std::min (best, seconds);
    }

    // The shortest: on a shared machine the typical block is mostly other people's work.
    state.counters["best_ns"] = 1.0e9 * best;
}

void registerDriveStageChanges()
{
    constexpr const char* names[] = { "1x", "2x", "4x", "8x", "16x" };
    for (int from = 0; from < vexalt::OversampledDrive::numModes; ++from)
        for (int to = 0; to < vexalt::OversampledDrive::numModes; ++to)
            benchmark::RegisterBenchmark ((std::string ("drive-stage/") + (from == to ? "steady/" : "change/") + names[from]
                                           + (from == to ? "" : std::string ("-") + names[to]) + "/32")
                                              .c_str(),
                                          [from, to] (benchmark::State& state) { driveStageChange (state, from, to); })
                ->UseManualTime()
                ->Iterations (400)
                ->Unit (benchmark::kNanosecond);
}

BENCHMARK (referenceBenchmark)->Name ("reference")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, default, defaultSetting, nullptr)->Name ("vexalt/default")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, heavy, heavySetting, nullptr)->Name ("vexalt/heavy")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, linked, linkedSetting, nullptr)->Name ("vexalt/link100")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, keyed, keyedSetting, nullptr)->Name ("vexalt/key")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, knee, kneeSetting, nullptr)->Name ("vexalt/knee12")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, autoRelease, autoReleaseSetting, nullptr)->Name ("vexalt/autorelease")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, lookahead, lookaheadSetting, nullptr)->Name ("vexalt/lookahead5")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, midSide, midSideSetting, nullptr)->Name ("vexalt/midside")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, outputRamping, defaultSetting, nullptr, Automation::output)
    ->Name ("vexalt/default-output-ramping")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, allRamping, defaultSetting, nullptr, Automation::driveMixOutput)
    ->Name ("vexalt/default-drive-mix-output-ramping")->Apply (blockSizes);
BENCHMARK_CAPTURE (processorBenchmark, gainLawRamping, defaultSetting, nullptr, Automation::thresholdRatio)
    ->Name ("vexalt/default-threshold-ratio-ramping")->Apply (blockSizes);

// The compressor alone (stereo, its own input as detector, the setters called every block
// as the processor calls them), plain and with the soft knee and auto release:
//   vexalt-processor-benchmarks --benchmark_filter=compressor/
struct CompressorShaping
{
    float kneeDb = 0.0f;
    bool autoRelease = false;
    float link = 0.0f;
};

void compressorBenchmark (benchmark::State& state, CompressorShaping shaping)
{
    const auto blockSize = (int) state.range (0);
    const auto s = defaultSetting;
    vexalt::SidechainCompressor compressor;
    compressor.prepare (sampleRate);
    compressor.setKnee (shaping.kneeDb);
    compressor.setAutoRelease (shaping.autoRelease);
    juce::AudioBuffer<float> block (2, blockSize), scratch (2, blockSize);
    BlockFeeder feeder;

    for (auto _ : state)
    {
        feeder.next (block);
        compressor.setThreshold (s.threshold);
        compressor.setRatio (s.ratio);
        compressor.setAttack (s.attack);
        compressor.setRelease (s.release);
        compressor.setLink (shaping.link);
        auto* const* wet = block.getArrayOfWritePointers();
        compressor.process (wet, wet, scratch.getArrayOfWritePointers(), 2, blockSize);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    setCounters (state, blockSize);
}

void compressorBlockSizes (benchmark::internal::Benchmark* b)
{
    for (const int n : { 32, 64, 512 })
        b->Arg (n);
}

BENCHMARK_CAPTURE (compressorBenchmark, plain, CompressorShaping {})->Name ("compressor/plain")->Apply (compressorBlockSizes);
BENCHMARK_CAPTURE (compressorBenchmark, knee, CompressorShaping { 12.0f, false, 0.0f })
    ->Name ("compressor/knee12")->Apply (compressorBlockSizes);
BENCHMARK_CAPTURE (compressorBenchmark, autoRelease, CompressorShaping { 0.0f, true, 0.0f })
    ->Name ("compressor/auto")->Apply (compressorBlockSizes);
BENCHMARK_CAPTURE (compressorBenchmark, both, CompressorShaping { 12.0f, true, 0.0f })
    ->Name ("compressor/knee12-auto")->Apply (compressorBlockSizes);
BENCHMARK_CAPTURE (compressorBenchmark, linked, CompressorShaping { 0.0f, false, 1.0f })
    ->Name ("compressor/link100")->Apply (compressorBlockSizes);
BENCHMARK_CAPTURE (compressorBenchmark, kneeLinked, CompressorShaping { 12.0f, false, 1.0f })
    ->Name ("compressor/knee12-link100")->Apply (compressorBlockSizes);

// Keeps the mean CPU time per frame of every run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean")
                continue;

            const auto name = run.run_name.str();
            if (name.rfind ("drive-stage/", 0) == 0)
                nsPerBlock[name.substr (0, name.find ("/iterations"))] = run.counters.at ("best_ns");
            else
                nsPerFrame[name] = run.GetAdjustedCPUTime() / (double) blockOf (name);
        }
    }

    void printRatios() const
    {
        std::printf ("\nCost per stereo frame as a ratio to the reference chain (same run):\n");
        std::printf ("%-8s %12s %12s %12s\n", "block", "reference", "default", "heavy");

        for (const int n : { 32, 64, 512, 4096 })
        {
            const auto ref = get ("reference/" + std::to_string (n));
            std::printf ("%-8d %9.2f ns %11.2fx %11.2fx\n", n, ref,
                         get ("vexalt/default/" + std::to_string (n)) / ref,
                         get ("vexalt/heavy/" + std::to_string (n)) / ref);
        }

        std::printf ("\nThe default and heavy settings with each kernel set, as a ratio to the best set:\n");
        std::printf ("%-8s %-10s %12s %12s\n", "block", "set", "default", "heavy");

        for (const int n : { 32, 64, 512, 4096 })
            for (const auto& k : vexalt::vecmath::availableKernels())
                std::printf ("%-8d %-10s %11.3fx %11.3fx\n", n, k.name,
                             get ("vexalt/default-" + std::string (k.name) + "/" + std::to_string (n))
                                 / get ("vexalt/default/" + std::to_string (n)),
                             get ("vexalt/heavy-" + std::string (k.name) + "/" + std::to_string (n))
                                 / get ("vexalt/heavy/" + std::to_string (n)));

        std::printf ("\nStereo link at 100 %% and the key listened to, as a ratio to the default setting:\n");
        std::printf ("%-8s %12s %12s\n", "block", "link 100 %", "key");

        for (const int n : { 32, 64, 512, 4096 })
        {
            const auto base = get ("vexalt/default/" + std::to_string (n));
            std::printf ("%-8d %11.3fx %11.3fx\n", n, get ("vexalt/link100/" + std::to_string (n)) / base,
                         get ("vexalt/key/" + std::to_string (n)) / base);
        }

        std::printf ("\nEach control that is off by default turned on, as a ratio to the default setting:\n");
        std::printf ("%-8s %12s %12s %12s %12s\n", "block", "knee 12 dB", "auto release", "lookahead 5", "M/S");

        for (const int n : { 32, 64, 512, 4096 })
        {
            const auto base = get ("vexalt/default/" + std::to_string (n));
            std::printf ("%-8d %11.3fx %11.3fx %11.3fx %11.3fx\n", n, get ("vexalt/knee12/" + std::to_string (n)) / base,
                         get ("vexalt/autorelease/" + std::to_string (n)) / base,
                         get ("vexalt/lookahead5/" + std::to_string (n)) / base,
                         get ("vexalt/midside/" + std::to_string (n)) / base);
        }

        std::printf ("\nCost while ramps run, as a ratio to the default setting standing still:\n");
        std::printf ("%-8s %12s %12s %22s %20s\n", "block", "default", "output", "drive, mix and output",
                     "threshold and ratio");

        for (const int n : { 32, 64, 512, 4096 })
        {
            const auto still = get ("vexalt/default/" + std::to_string (n));
            std::printf ("%-8d %9.2f ns %11.3fx %21.3fx %19.3fx\n", n, still,
                         get ("vexalt/default-output-ramping/" + std::to_string (n)) / still,
                         get ("vexalt/default-drive-mix-output-ramping/" + std::to_string (n)) / still,
                         get ("vexalt/default-threshold-ratio-ramping/" + std::to_string (n)) / still);
        }
    }

    void printDriveStageChanges() const
    {
        if (nsPerBlock.empty())
            return;

        constexpr const char* names[] = { "1x", "2x", "4x", "8x", "16x" };
        const auto at = [this] (const std::string& name)
        {
            const auto it = nsPerBlock.find (name);
            return it != nsPerBlock.end() ? it->second : std::nan ("");
        };

        std::printf ("\nThe drive stage at block 32: the block a change of quality starts in, as a ratio to a\n"
                     "steady block of the dearer of the two modes (rows: from, columns: to; the diagonal:\n"
                     "ns per steady block):\n%-6s", "");
        for (const auto* to : names)
            std::printf (" %9s", to);
        std::printf ("\n");

        for (const auto* from : names)
        {
            std::printf ("%-6s", from);
            for (const auto* to : names)
            {
                const auto steadyFrom = at (std::string ("drive-stage/steady/") + from + "/32");
                const auto steadyTo = at (std::string ("drive-stage/steady/") + to + "/32");
                if (from == to)
                    std::printf (" %7.0fns", steadyFrom);
                else
                    std::printf (" %8.2fx", at (std::string ("drive-stage/change/") + from + "-" + to + "/32")
                                                / std::max (steadyFrom, steadyTo));
            }
            std::printf ("\n");
        }
    }

private:
    static int blockOf (const std::string& name)
    {
        return std::stoi (name.substr (name.find_last_of ('/') + 1));
    }

    double get (const std::string& name) const
    {
        const auto it = nsPerFrame.find (name);
        return it != nsPerFrame.end() ? it->second : std::nan ("");
    }

    std::map<std::string, double> nsPerFrame, nsPerBlock;
};
}

int main (int argc, char** argv)
{
    // The default and heavy settings again with each kernel set this processor runs.
    for (const auto& k : vexalt::vecmath::availableKernels())
    {
        for (const auto& [name, setting] : { std::pair { "default", defaultSetting }, std::pair { "heavy", heavySetting } })
            benchmark::RegisterBenchmark (("vexalt/" + std::string (name) + "-" + k.name).c_str(),
                                          [setting, kernels = &k] (benchmark::State& state)
                                          { processorBenchmark (state, setting, kernels); })
                ->Apply (blockSizes);
    }

    registerDriveStageChanges();
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    reporter.printDriveStageChanges();
    benchmark::Shutdown();
    return 0;
}
