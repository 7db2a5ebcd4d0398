#include "PluginProcessor.h"
#include "StateText.h"

#include <cmath>
#include <cstring>

// Saved state: the parameter tree as XML inside the framework's binary wrapping.
// The block: the magic number, the text's length, the text (UTF-8, ending early at a
// zero byte), a zero byte.

namespace
{
// "VC2!" read as a little-endian 32-bit integer.
constexpr juce::uint32 stateMagic = 0x21324356;
constexpr int headerSize = 8;
}

void VexaltAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // A session saved right after the host's switch moved keeps the move. This runs on
    // the host's save thread; publish() takes turns with the follower's timer.
    if (hostBypass != nullptr)
        hostBypass->publish();

    const auto state = apvts.copyState();

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VexaltAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Hosts get no answer: a refused block leaves the parameters as they were.
    applyStateBlock (data, sizeInBytes);
}

juce::Result VexaltAudioProcessor::applyStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < headerSize + 1)
        return juce::Result::fail ("too short to be a saved state");

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return juce::Result::fail ("not a saved state (wrong magic number)");

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength < 1)
        return juce::Result::fail ("the state's declared length is not positive");

    const auto* text = bytes + headerSize;
    const auto available = (size_t) juce::jmin (sizeInBytes - headerSize, declaredLength);
    const auto textLength = (int) strnlen (text, available);

    // Saved state may come from a damaged or hostile project file: text that is not valid
    // UTF-8, or not the plain XML a state holds, is refused before the framework's parser
    // can read past the data, loop or run out of stack.
    if (! vexalt::statetext::isValidUtf8 (text, textLength))
        return juce::Result::fail ("the state's text is not valid UTF-8");

    if (! vexalt::statetext::isPlainMarkup (text, textLength))
        return juce::Result::fail ("the state's text is not the plain XML of a saved state");

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, textLength));

    if (xml == nullptr)
        return juce::Result::fail ("the state's XML cannot be parsed");

    if (! xml->hasTagName (apvts.state.getType()))
        return juce::Result::fail ("the state holds <" + xml->getTagName() + ">, not <"
                                   + apvts.state.getType().toString() + ">");

    auto restored = juce::ValueTree::fromXml (*xml);

    // A value that is not a number would pass the range's clamp and leave the parameter
    // NaN, poisoning the audio path; it counts as a missing value, i.e. the default.
    for (auto child : restored)
        if (child.hasProperty ("value") && std::isnan ((double) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    // A parameter the block does not mention keeps its current value, except the ones added
    // after the first release ("key", "link", "quality"): a block without them was saved
    // before they existed and sounds as it did with them at their defaults. The framework would
    // give such a parameter a fresh child without a value, which resets it to its default,
    // so the child is added here, carrying the current value. A child that is there without
    // a value sets the default, written into the tree: the framework writes a value back only
    // when the parameter moves, and a later save must not come out without it.
    for (auto* param : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
        {
            const auto& id = ranged->getParameterID();
            auto child = restored.getChildWithProperty ("id", id);

            if (! child.isValid())
            {
                const bool addedLater = param->getParameterIndex() >= vexalt::parameters::firstAddedLater;
                child = juce::ValueTree ("PARAM");
                child.setProperty ("id", id, nullptr);
                child.setProperty ("value", ranged->convertFrom0to1 (addedLater ? ranged->getDefaultValue() : ranged->getValue()),
                                   nullptr);
                restored.appendChild (child, nullptr);
            }
            else if (! child.hasProperty ("value"))
            {
                child.setProperty ("value", ranged->convertFrom0to1 (ranged->getDefaultValue()), nullptr);
            }
        }
    }

    apvts.replaceState (restored);
    return juce::Result::ok();
}
