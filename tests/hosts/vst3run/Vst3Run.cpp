// vexalt-vst3run: runs a WAV file through the built VST3 bundle, loaded through the
// framework's VST3 host as a DAW would, and writes the result as a 32-bit float WAV
// file. It restores and saves the host-side state blob, sets parameters as a host's
// automation does, and can enable the plug-in's sidechain bus and feed it a key file.
//
// Usage: vexalt-vst3run [OPTIONS] BUNDLE IN.wav OUT.wav
//   --state FILE       restore a state blob saved with --save-state before processing
//   --save-state FILE  save the state blob after processing
//   --plugin-state FILE  restore the plug-in's own state block (what its getStateInformation
//                      wrote, as in every format) before processing
//   --save-plugin-state FILE  save the plug-in's own state block after processing
//   --set ID=VALUE     set a parameter (plain value in its own unit) before processing
//   --key FILE.wav     enable the sidechain bus (as many channels as the file) and feed it
//   --block N          block length (default 512)
//   --list-buses       print the buses and the layouts the plug-in takes, then stop

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterTable.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace params = vexalt::parameters;

namespace
{
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

struct Audio
{
    int channels = 0;
    int sampleRate = 0;
    std::vector<float> interleaved;
    int frames() const { return channels > 0 ? (int) (interleaved.size() / (size_t) channels) : 0; }
};

std::vector<char> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw Failure ("cannot read '" + path + "'");
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    if (! out.flush())
        throw Failure ("cannot write '" + path + "'");
}

uint32_t readU32 (const char* p) { uint32_t v; std::memcpy (&v, p, 4); return v; }
uint16_t readU16 (const char* p) { uint16_t v; std::memcpy (&v, p, 2); return v; }

// The WAV files the tests write: 32-bit float PCM (format 3, or extensible holding it).
Audio readFloatWav (const std::string& path)
{
    const auto bytes = readFile (path);
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 || std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
        throw Failure ("'" + path + "' is not a WAV file");

    Audio audio;
    bool haveFormat = false;

    for (size_t pos = 12; pos + 8 <= bytes.size();)
    {
        const auto size = (size_t) readU32 (bytes.data() + pos + 4);
        const char* body = bytes.data() + pos + 8;
        if (pos + 8 + size > bytes.size())
            throw Failure ("'" + path + "' is cut short");

        if (std::memcmp (bytes.data() + pos, "fmt ", 4) == 0 && size >= 16)
        {
            const auto format = readU16 (body);
            audio.channels = readU16 (body + 2);
            audio.sampleRate = (int) readU32 (body + 4);
            const auto bits = readU16 (body + 14);
            haveFormat = (format == 3 || format == 0xfffe) && bits == 32 && audio.channels > 0;
            if (! haveFormat)
                throw Failure ("'" + path + "' is not 32-bit float");
        }
        else if (std::memcmp (bytes.data() + pos, "data", 4) == 0 && haveFormat)
        {
            audio.interleaved.resize (size / 4);
            std::memcpy (audio.interleaved.data(), body, audio.interleaved.size() * 4);
            return audio;
        }

        pos += 8 + size + (size & 1);
    }

    throw Failure ("'" + path + "' holds no audio");
}

void writeFloatWav (const std::string& path, const Audio& audio)
{
    std::vector<char> out;
    const auto put = [&out] (const void* p, size_t n) { out.insert (out.end(), (const char*) p, (const char*) p + n); };
    const auto u32 = [&put] (uint32_t v) { put (&v, 4); };
    const auto u16 = [&put] (uint16_t v) { put (&v, 2); };
    const auto dataSize = (uint32_t) (audio.interleaved.size() * 4);

    put ("RIFF", 4); u32 (36 + dataSize); put ("WAVE", 4);
    put ("fmt ", 4); u32 (16); u16 (3); u16 ((uint16_t) audio.channels); u32 ((uint32_t) audio.sampleRate);
    u32 ((uint32_t) (audio.sampleRate * audio.channels * 4)); u16 ((uint16_t) (audio.channels * 4)); u16 (32);
    put ("data", 4); u32 (dataSize);
    put (audio.interleaved.data(), dataSize);
    writeFile (path, out.data(), out.size());
}

//==============================================================================
// The plug-in's own state block is what its component saves. The framework's host keeps it,
// base64-encoded, as the "IComponent" element of the XML its getStateInformation writes
// (beside "IEditController"), on every JUCE version, so the block goes in and out there.
std::unique_ptr<juce::XmlElement> hostStateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock blob;
    plugin.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        throw Failure ("the host's state holds no component state");
    return xml;
}

std::vector<char> componentStateOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    if (! state.fromBase64Encoding (hostStateOf (plugin)->getChildByName ("IComponent")->getAllSubText()))
        throw Failure ("the host's component state is not base64");
    const auto* bytes = static_cast<const char*> (state.getData());
    return { bytes, bytes + state.getSize() };
}

void setComponentState (juce::AudioPluginInstance& plugin, const std::vector<char>& state)
{
    auto xml = hostStateOf (plugin);
    auto* component = xml->getChildByName ("IComponent");
    component->deleteAllTextElements();
    component->addTextElement (juce::MemoryBlock (state.data(), state.size()).toBase64Encoding());

    // The controller's saved state would set the parameters back to what they are now.
    if (auto* controller = xml->getChildByName ("IEditController"))
        xml->removeChildElement (controller, true);

    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*xml, blob);
    plugin.setStateInformation (blob.getData(), (int) blob.getSize());
}

juce::AudioChannelSet channelSetFor (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

void listBuses (juce::AudioPluginInstance& plugin)
{
    for (const bool isInput : { true, false })
        for (int i = 0; i < plugin.getBusCount (isInput); ++i)
        {
            auto* bus = plugin.getBus (isInput, i);
            std::cout << (isInput ? "input " : "output ") << i << "\t" << bus->getName() << "\t"
                      << bus->getCurrentLayout().getDescription() << "\t"
                      << (bus->isEnabled() ? "enabled" : "disabled") << "\n";
        }

    // Which key layouts the plug-in takes beside a stereo main bus.
    if (plugin.getBusCount (true) > 1)
        for (const auto& key : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            auto layout = plugin.getBusesLayout();
            layout.inputBuses.getReference (1) = key;
            std::cout << "key " << key.getDescription() << "\t"
                      << (plugin.checkBusesLayoutSupported (layout) ? "taken" : "refused") << "\n";
        }
}

int run (const std::map<std::string, std::vector<std::string>>& options, const std::vector<std::string>& positional)
{
    const auto option = [&options] (const char* name) -> std::string
    {
        const auto found = options.find (name);
        return found != options.end() ? found->second.back() : std::string();
    };

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, positional.at (0));
    if (types.size() != 1)
        throw Failure ("no single plug-in in '" + positional[0] + "'");

    const int blockSize = option ("--block").empty() ? 512 : std::stoi (option ("--block"));
    juce::String error;
    auto plugin = format.createInstanceFromDescription (*types[0], 48000.0, blockSize, error);
    if (plugin == nullptr)
        throw Failure ("could not load the plug-in: " + error.toStdString());

    if (options.count ("--list-buses") != 0)
    {
        listBuses (*plugin);
        return 0;
    }

    auto input = readFloatWav (positional.at (1));
    const auto mainChannels = input.channels;
    Audio key;

    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference (0) = channelSetFor (mainChannels);
    layout.outputBuses.getReference (0) = channelSetFor (mainChannels);

    if (! option ("--key").empty())
    {
        key = readFloatWav (option ("--key"));
        if (plugin->getBusCount (true) < 2)
            throw Failure ("the plug-in has no sidechain bus");
        if (key.frames() < input.frames())
            throw Failure ("the key is shorter than the input");
        layout.inputBuses.getReference (1) = channelSetFor (key.channels);
    }

    if (! plugin->setBusesLayout (layout))
        throw Failure ("the plug-in refused the layout");

    if (! option ("--state").empty())
    {
        const auto blob = readFile (option ("--state"));
        plugin->setStateInformation (blob.data(), (int) blob.size());
    }

    if (! option ("--plugin-state").empty())
        setComponentState (*plugin, readFile (option ("--plugin-state")));

    plugin->prepareToPlay (input.sampleRate, blockSize);

    // Plain values through the table's linear ranges, as a host's automation sends them.
    if (const auto found = options.find ("--set"); found != options.end())
        for (const auto& assignment : found->second)
        {
            const auto eq = assignment.find ('=');
            const auto id = assignment.substr (0, eq);
            int index = -1;
            for (int i = 0; i < params::count; ++i)
                if (id == params::table[i].id)
                    index = i;
            if (eq == std::string::npos || index < 0 || index >= plugin->getParameters().size())
                throw Failure ("unknown parameter in '" + assignment + "'");
            plugin->getParameters()[index]->setValueNotifyingHost (
                params::normalised (params::table[index], std::stof (assignment.substr (eq + 1))));
        }

    const auto keyChannels = key.channels;
    const auto bufferChannels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    Audio output { mainChannels, input.sampleRate, std::vector<float> (input.interleaved.size()) };

    for (int start = 0; start < input.frames(); start += blockSize)
    {
        const int length = juce::jmin (blockSize, input.frames() - start);
        buffer.setSize (bufferChannels, length, false, false, true);
        buffer.clear();

        for (int i = 0; i < length; ++i)
        {
            for (int ch = 0; ch < mainChannels; ++ch)
                buffer.setSample (ch, i, input.interleaved[(size_t) ((start + i) * mainChannels + ch)]);
            for (int ch = 0; ch < keyChannels; ++ch)
                buffer.setSample (mainChannels + ch, i, key.interleaved[(size_t) ((start + i) * keyChannels + ch)]);
        }

        plugin->processBlock (buffer, midi);

        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < mainChannels; ++ch)
                output.interleaved[(size_t) ((start + i) * mainChannels + ch)] = buffer.getSample (ch, i);
    }

    plugin->releaseResources();
    writeFloatWav (positional.at (2), output);

    if (! option ("--save-state").empty())
    {
        juce::MemoryBlock blob;
        plugin->getStateInformation (blob);
        writeFile (option ("--save-state"), blob.getData(), blob.getSize());
    }

    if (! option ("--save-plugin-state").empty())
    {
        const auto state = componentStateOf (*plugin);
        writeFile (option ("--save-plugin-state"), state.data(), state.size());
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> positional;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--list-buses")
            options[arg].push_back ({});
        else if (arg.rfind ("--", 0) == 0 && i + 1 < argc)
            options[arg].push_back (argv[++i]);
        else
            positional.push_back (arg);
    }

    if (positional.size() != (options.count ("--list-buses") != 0 ? 1u : 3u))
    {
        std::cerr << "usage: vexalt-vst3run [--state F] [--save-state F] [--plugin-state F] [--save-plugin-state F] [--set ID=V]... [--key K.wav] [--block N] "
                     "BUNDLE IN.wav OUT.wav\n       vexalt-vst3run --list-buses BUNDLE\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI runtime;

    try
    {
        return run (options, positional);
    }
    catch (const std::exception& e)
    {
        std::cerr << "vexalt-vst3run: " << e.what() << "\n";
        return 1;
    }
}
