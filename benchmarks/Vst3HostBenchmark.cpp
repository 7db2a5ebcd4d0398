// vexalt-vst3-benchmark: times the built VST3 bundle through the framework's VST3 host,
// the way a DAW drives it, so that the whole per-block path (host, VST3 wrapper,
// processor) can be timed and profiled (perf record) at small blocks.
//
// Usage: vexalt-vst3-benchmark <path to Vexalt.vst3> [--block N] [--passes P] [--threshold DB] [--drive D] [--quality Q]
//                              [--signal FILE.wav]
// Prints ns per stereo frame in thread CPU time. --signal plays a stereo file at its own
// rate instead of the built-in signal (so that another host can be given the same one).
// A benchmark, not a test.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "StateText.h"

#include <cstring>
#include <ctime>
#include <iostream>

namespace
{
double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

// The peer benchmark's signal: noise at -18 dBFS and a 60 Hz tone at -9 dBFS, 10 s at 48 kHz.
juce::AudioBuffer<float> makeSignal (double sampleRate)
{
    const int frames = static_cast<int> (10.0 * sampleRate);
    juce::AudioBuffer<float> signal (2, frames);
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            signal.setSample (ch, i, 0.125f * (2.0f * random.nextFloat() - 1.0f)
                                         + 0.35f * std::sin (juce::MathConstants<float>::twoPi * 60.0f * (float) i / (float) sampleRate));

    return signal;
}

/** A stereo WAV file and its rate, or nothing. */
juce::AudioBuffer<float> readSignal (const juce::File& file, double& sampleRate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels != 2)
        return {};
    juce::AudioBuffer<float> signal (2, (int) reader->lengthInSamples);
    reader->read (&signal, 0, signal.getNumSamples(), 0, true, true);
    sampleRate = reader->sampleRate;
    return signal;
}

int usage()
{
    std::cerr << "usage: vexalt-vst3-benchmark <path to Vexalt.vst3> [--block N] [--passes P] [--threshold DB] [--drive D] [--quality Q]"
                 " [--signal FILE.wav]\n";
    return 2;
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    // Arguments are checked before juce::String decodes them (see compat::textFromUtf8).
    for (int i = 1; i < argc; ++i)
        if (! vexalt::statetext::isValidUtf8 (argv[i], (int) std::strlen (argv[i])))
            return usage();

    int block = 32, passes = 20;
    float thresholdDb = 1000.0f; // none given: the default
    float drive = -1.0f;          // none given: the default
    int quality = -1;
    juce::String signalPath;

    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);

        if (i + 1 >= argc)
            return usage();

        const juce::String value (argv[++i]);

        if (arg == "--block")
            block = value.getIntValue();
        else if (arg == "--passes")
            passes = value.getIntValue();
        else if (arg == "--threshold")
            thresholdDb = value.getFloatValue();
        else if (arg == "--drive")
            drive = value.getFloatValue();
        else if (arg == "--quality")
            quality = value.getIntValue();
        else if (arg == "--signal")
            signalPath = value;
        else
            return usage();
    }

    if (block < 1 || block > 8192 || passes < 1)
        return usage();

    juce::ScopedJuceInitialiser_GUI runtime;
    double sampleRate = 48000.0;
    const auto signal = signalPath.isEmpty() ? makeSignal (sampleRate)
                                             : readSignal (juce::File::getCurrentWorkingDirectory().getChildFile (signalPath), sampleRate);
    if (signal.getNumSamples() == 0)
    {
        std::cerr << "vexalt-vst3-benchmark: " << signalPath << " is not a stereo WAV file\n";
        return 1;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName());

    if (types.isEmpty())
    {
        std::cerr << "vexalt-vst3-benchmark: no plug-in in " << argv[1] << "\n";
        return 1;
    }

    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], sampleRate, block, error);

    if (plugin == nullptr)
    {
        std::cerr << "vexalt-vst3-benchmark: " << error << "\n";
        return 1;
    }

    // Drive (0 to 1) and quality (0 for 1x to 4 for 16x) are linear ranges: the value
    // normalised is a plain fraction of them.
    for (auto* p : plugin->getParameters())
    {
        if (drive >= 0.0f && p->getName (64) == "Drive")
            p->setValueNotifyingHost (drive);
        if (quality >= 0 && p->getName (64) == "Quality")
            p->setValueNotifyingHost ((float) quality / 4.0f);
    }

    if (thresholdDb < 100.0f)
    {
        // Hosted VST3 parameters go by number; the name is the plug-in's own.
        for (auto* p : plugin->getParameters())
        {
            if (p->getName (64) == "Threshold")
            {
                p->setValueNotifyingHost (p->getValueForText (juce::String (thresholdDb)));
                std::cout << "threshold " << p->getCurrentValueAsText() << " dB\n";
            }
        }
    }

    // The main buses only, as a host that never routes a key has them.
    plugin->disableNonMainBuses();
    plugin->prepareToPlay (sampleRate, block);

    const int frames = signal.getNumSamples();
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;

    const auto pass = [&]
    {
        for (int start = 0; start < frames; start += block)
        {
            const int n = juce::jmin (block, frames - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, n);
            for (int ch = 0; ch < 2; ++ch)
                view.copyFrom (ch, 0, signal, ch, start, n);
            plugin->processBlock (view, midi);
        }
    };

    pass(); // untimed: settles parameters and caches

    const auto begin = threadSeconds();
    for (int i = 0; i < passes; ++i)
        pass();
    const auto seconds = threadSeconds() - begin;

    std::cout << juce::String (seconds * 1.0e9 / ((double) frames * passes), 3) << " ns per frame (thread CPU time; "
              << frames << " frames x " << passes << " passes in blocks of " << block << ")\n";

    plugin->releaseResources();
    return 0;
}
