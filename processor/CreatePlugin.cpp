#include "PluginProcessor.h"

// The processor the framework's format wrappers create. In a file of its own so that a
// format that creates a processor of its own (the CLAP plug-in, processor/ClapPlugin.cpp)
// defines createPluginFilter instead and the linker leaves this one out.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VexaltAudioProcessor();
}
