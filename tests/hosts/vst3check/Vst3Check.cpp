// vexalt-vst3check: loads the built VST3 bundle through the framework's VST3 host, the
// way a DAW would, and checks what a host sees: the parameter list, the factory
// programs, program selection, saving and restoring state into a second instance, and
// processing a block. Everything runs on the message thread, as VST3 hosting wants.
//
// Usage: vexalt-vst3check <path to Vexalt.vst3>
// Exit code 0 when every check passes; each failed check is printed.

#include <juce_audio_processors/juce_audio_processors.h>

#include "FactoryPrograms.h"
#include "ParameterTable.h"
#include "StateText.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>

namespace params = vexalt::parameters;
namespace programs = vexalt::programs;

namespace
{
int failures = 0;

void check (bool ok, const juce::String& what)
{
    std::cout << (ok ? "  ok    " : "  FAIL  ") << what << "\n";
    if (! ok)
        ++failures;
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// A VST3 plug-in reports its own parameter changes to the host through the process
// call, and answers other requests from timers: keep feeding it silent blocks and
// give the message loop time until the condition holds or the time runs out.
bool driveUntil (juce::AudioPluginInstance& plugin, const std::function<bool()>& condition, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    juce::AudioBuffer<float> silence (2, blockSize);
    juce::MidiBuffer midi;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        silence.clear();
        plugin.processBlock (silence, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    return true;
}

// The bundle folder, also when given the shared object inside it.
juce::File findBundle (const juce::File& given)
{
    for (auto f = given; f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        if (f.hasFileExtension ("vst3"))
            return f;

    return given;
}

int decimalsFor (float interval)
{
    return interval >= 1.0f ? 0 : (interval >= 0.1f ? 1 : 2);
}

bool closeTo (float a, float b)
{
    return std::abs (a - b) < 1.0e-4f;
}

// The plug-in's own parameters come first, in its order; the VST3 wrapper may add
// protocol parameters (a host bypass, a program selector) after them.
void checkParameters (juce::AudioPluginInstance& plugin)
{
    const auto& params = plugin.getParameters();
    check (params.size() >= params::count,
           "at least " + juce::String (params::count) + " parameters (" + juce::String (params.size()) + ")");

    for (int i = 0; i < juce::jmin (params::count, params.size()); ++i)
    {
        const auto& expected = params::table[i];
        check (params[i]->getName (100) == expected.name,
               "parameter " + juce::String (i) + " is \"" + expected.name + "\" (\"" + params[i]->getName (100) + "\")");
        check (closeTo (params[i]->getDefaultValue(), params::normalised (expected, expected.defaultValue)),
               juce::String ("default of ") + expected.name);
    }

    for (int i = params::count; i < params.size(); ++i)
    {
        auto* extra = params[i];
        const auto isHostBypass = extra == plugin.getBypassParameter();
        const auto isProgramSelector = extra->isMetaParameter() || extra->getName (100) == "Program";
        check (isHostBypass || isProgramSelector,
               "extra parameter \"" + extra->getName (100) + "\" is the wrapper's bypass or program selector");
    }
}

void checkIdentity (juce::AudioPluginInstance& plugin)
{
    check (plugin.getName() == "Vexalt", "name is Vexalt (" + plugin.getName() + ")");
    check (! plugin.acceptsMidi() && ! plugin.producesMidi(), "no MIDI");
    check (plugin.getLatencySamples() == 0, "latency 0");
    check (std::abs (plugin.getTailLengthSeconds() - 0.2) < 1.0e-6,
           "tail 0.2 s (" + juce::String (plugin.getTailLengthSeconds()) + ")");
    check (plugin.getMainBusNumInputChannels() == 2 && plugin.getMainBusNumOutputChannels() == 2,
           "stereo in and out by default");
}

void checkProgramNames (juce::AudioPluginInstance& plugin)
{
    check (plugin.getNumPrograms() == programs::count,
           "20 programs (" + juce::String (plugin.getNumPrograms()) + ")");

    for (int i = 0; i < juce::jmin (programs::count, plugin.getNumPrograms()); ++i)
        check (plugin.getProgramName (i) == programs::table[i].name,
               "program " + juce::String (i) + " is \"" + programs::table[i].name + "\" (\""
                   + plugin.getProgramName (i) + "\")");
}

bool holdsProgram (juce::AudioPluginInstance& plugin, int program)
{
    const auto& params = plugin.getParameters();
    for (int i = 0; i < programs::parametersSet; ++i)
        if (! closeTo (params[i]->getValue(), params::normalised (params::table[i], programs::table[program].values[i])))
            return false;
    return true;
}

void checkProgramValues (juce::AudioPluginInstance& plugin, int program)
{
    const auto& params = plugin.getParameters();

    for (int i = 0; i < programs::parametersSet; ++i)
    {
        const auto& p = params::table[i];
        const auto plain = programs::table[program].values[i];
        const auto expectedText = juce::String (plain, decimalsFor (p.step));

        check (closeTo (params[i]->getValue(), params::normalised (p, plain)) && params[i]->getCurrentValueAsText() == expectedText,
               juce::String (p.name) + " reads " + expectedText + " (" + params[i]->getCurrentValueAsText() + ")");
    }
}

// A 1 kHz sine at -0.9 dBFS through a freshly prepared plug-in.
juce::AudioBuffer<float> processTestBlock (juce::AudioPluginInstance& plugin)
{
    plugin.releaseResources();
    plugin.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            buffer.setSample (ch, i, 0.9f * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / (float) sampleRate));

    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    return buffer;
}

// Hosts show one Bypass: the plug-in's own "bypass", flagged as the bypass parameter, so
// the host's bypass button moves the plug-in's switch and the plug-in passes audio through.
void checkHostBypass (juce::AudioPluginInstance& plugin)
{
    std::cout << "host bypass\n";
    const auto& params = plugin.getParameters();

    int namedBypass = 0;
    for (auto* p : params)
        if (p->getName (100).equalsIgnoreCase ("Bypass"))
            ++namedBypass;

    check (namedBypass == 1, "one parameter named Bypass (" + juce::String (namedBypass) + ")");
    check (params.size() > params::bypass && plugin.getBypassParameter() == params[params::bypass],
           "the host's bypass parameter is the plug-in's \"bypass\"");

    auto* hostBypass = plugin.getBypassParameter();
    if (hostBypass == nullptr)
        return;

    hostBypass->setValueNotifyingHost (1.0f);
    const auto bypassed = processTestBlock (plugin);
    const auto expected = std::sin (juce::MathConstants<float>::twoPi * 1000.0f * 100.0f / (float) sampleRate) * 0.9f;
    check (closeTo (bypassed.getSample (0, 100), expected) && closeTo (bypassed.getSample (1, 100), expected),
           "the host's bypass passes audio through untouched");

    hostBypass->setValueNotifyingHost (0.0f);
    const auto processed = processTestBlock (plugin);
    check (! closeTo (processed.getSample (0, 100), expected), "switched back, the plug-in processes again");
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::VST3PluginFormat& format, const juce::PluginDescription& description)
{
    juce::String error;
    auto instance = format.createInstanceFromDescription (description, 48000.0, 512, error);
    check (instance != nullptr, "instance created" + (error.isEmpty() ? juce::String() : " (" + error + ")"));
    return instance;
}

int run (const juce::File& bundle)
{
    std::cout << "vexalt-vst3check: " << bundle.getFullPathName() << "\n";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());

    check (types.size() == 1, "the bundle holds one plug-in (" + juce::String (types.size()) + ")");
    if (types.isEmpty())
        return 1;

    const auto& description = *types[0];
    check (description.name == "Vexalt", "described as Vexalt (" + description.name + ")");
    check (! description.isInstrument, "an effect, not an instrument");

    auto first = load (format, description);
    auto second = load (format, description);
    if (first == nullptr || second == nullptr)
        return 1;

    // Never call setPlayConfigDetails on a hosted instance: it records the block size
    // early and makes prepareToPlay skip preparing the plug-in. The default layout is stereo.
    first->prepareToPlay (sampleRate, blockSize);
    second->prepareToPlay (sampleRate, blockSize);

    std::cout << "identity\n";
    checkIdentity (*first);

    std::cout << "parameters\n";
    checkParameters (*first);
    if (first->getParameters().size() < params::count)
        return 1;

    std::cout << "programs\n";
    checkProgramNames (*first);

    // Output and bypass are not part of a program: give them values of their own, which
    // the saved state must carry too. A bypass value below 0.5 keeps processing on.
    auto& output = *first->getParameters()[7];
    auto& bypass = *first->getParameters()[8];
    output.setValueNotifyingHost (params::normalised (params::table[7], 6.0f));
    bypass.setValueNotifyingHost (0.37f);

    constexpr int selected = 4;
    first->setCurrentProgram (selected);
    driveUntil (*first, [] { return false; }, 300); // let the change settle, as a running host would
    check (first->getCurrentProgram() == selected, "current program is 4 (" + juce::String (first->getCurrentProgram()) + ")");

    // This framework's VST3 host does not refresh its own cached values from the
    // parameter changes a plug-in reports, so the values the program wrote are read
    // where a host finds them for sure: in the saved state, restored into a second
    // instance (restoring makes the host re-read every value).
    std::cout << "state\n";
    juce::MemoryBlock state;
    first->getStateInformation (state);
    check (state.getSize() > 0, "state saved (" + juce::String ((int) state.getSize()) + " bytes)");

    second->setStateInformation (state.getData(), (int) state.getSize());
    check (driveUntil (*second, [&] { return holdsProgram (*second, selected); }),
           "second instance holds program 4 after the restore");
    checkProgramValues (*second, selected);
    check (closeTo (second->getParameters()[7]->getValue(), params::normalised (params::table[7], 6.0f)),
           "output gain survives program and restore (" + second->getParameters()[7]->getCurrentValueAsText() + ")");
    check (closeTo (second->getParameters()[8]->getValue(), 0.37f),
           "bypass value survives program and restore (" + second->getParameters()[8]->getCurrentValueAsText() + ")");
    check (second->getCurrentProgram() == 19, "restoring does not select a program ("
                                                 + juce::String (second->getCurrentProgram()) + ")");

    std::cout << "processing\n";
    const auto outFirst = processTestBlock (*first);
    const auto outSecond = processTestBlock (*second);

    bool finite = true, identical = true;
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < outFirst.getNumSamples(); ++i)
        {
            finite = finite && std::isfinite (outFirst.getSample (ch, i));
            identical = identical && std::equal_to<float>() (outFirst.getSample (ch, i), outSecond.getSample (ch, i));
            peak = juce::jmax (peak, std::abs (outFirst.getSample (ch, i)));
        }

    check (finite, "output is finite");
    check (peak > 0.01f && std::abs (peak - 0.9f) > 1.0e-3f, "output is processed (peak " + juce::String (peak, 4) + ")");
    check (identical, "the restored instance processes exactly like the first");

    checkHostBypass (*first);

    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vexalt-vst3check <path to Vexalt.vst3>\n";
        return 2;
    }

    // The path's bytes are checked before juce::String decodes them (see textFromUtf8).
    if (! vexalt::statetext::isValidUtf8 (argv[1], (int) std::strlen (argv[1])))
    {
        std::cerr << "vexalt-vst3check: the path is not valid UTF-8 text\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI runtime;
    const auto bundle = findBundle (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1])));

    const auto result = run (bundle);
    std::cout << (result == 0 ? "all checks passed\n" : juce::String (failures) + " check(s) failed\n");
    return result;
}
