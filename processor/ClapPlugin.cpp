// The processor as the CLAP format creates it, compiled into the CLAP plug-in alone
// (cmake/ClapPlugin.cmake): VexaltAudioProcessor with the factory programs offered to CLAP
// hosts. CLAP has no program list; hosts find presets through a preset-discovery factory
// and load one through the plug-in's preset-load extension. Here the 20 programs are
// presets kept inside the plug-in (location kind "plugin"), each loaded by its index.
//
// This file's createPluginFilter is the one the CLAP wrapper calls; the linker takes it
// instead of the shared code's (processor/CreatePlugin.cpp), which no other part of the
// CLAP plug-in needs.

#include "PluginProcessor.h"

#include <clap-juce-extensions/clap-juce-extensions.h>
#include <clap/factory/preset-discovery.h>

#include <cstring>
#include <string>

namespace
{
constexpr const char* pluginVendor = "Vexalt Audio";

/** The program a load key names ("0" to "19"), or -1. */
int programForKey (const char* key) noexcept
{
    if (key == nullptr || *key == 0 || std::strlen (key) > 2)
        return -1;
    int index = 0;
    for (const char* c = key; *c != 0; ++c)
    {
        if (*c < '0' || *c > '9')
            return -1;
        index = index * 10 + (*c - '0');
    }
    return index < vexalt::programs::count && std::to_string (index) == key ? index : -1;
}

class VexaltClapProcessor final : public VexaltAudioProcessor,
                                  public clap_juce_extensions::clap_juce_audio_processor_capabilities
{
public:
    bool supportsPresetLoad() const noexcept override { return true; }

    bool presetLoadFromLocation (uint32_t locationKind, const char*, const char* loadKey) noexcept override
    {
        const auto program = programForKey (loadKey);
        if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN || program < 0)
        {
            reportPresetLoadError (locationKind, nullptr, loadKey, 0, "no such factory program");
            return false;
        }
        setCurrentProgram (program);
        return true;
    }
};

//==============================================================================
// The preset-discovery factory: one provider, which declares the programs' location and
// lists them.
const clap_preset_discovery_provider_descriptor_t providerDescriptor {
    CLAP_VERSION, CLAP_ID ".factory-programs", "Vexalt factory programs", pluginVendor
};

struct Provider
{
    const clap_preset_discovery_indexer_t* indexer;
    clap_preset_discovery_provider_t clap;
};

bool providerInit (const clap_preset_discovery_provider_t* provider)
{
    const auto* indexer = static_cast<Provider*> (provider->provider_data)->indexer;
    const clap_preset_discovery_location_t location {
        CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT, "Vexalt factory programs", CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr
    };
    return indexer->declare_location (indexer, &location);
}

bool providerGetMetadata (const clap_preset_discovery_provider_t*, uint32_t locationKind, const char*,
                          const clap_preset_discovery_metadata_receiver_t* receiver)
{
    if (locationKind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
        return false;

    const clap_universal_plugin_id_t plugin { "clap", CLAP_ID };
    for (int i = 0; i < vexalt::programs::count; ++i)
    {
        const auto key = std::to_string (i);
        if (! receiver->begin_preset (receiver, vexalt::programs::table[i].name, key.c_str()))
            break;
        receiver->add_plugin_id (receiver, &plugin);
        receiver->set_flags (receiver, CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT);
        receiver->add_creator (receiver, pluginVendor);
    }
    return true;
}

void providerDestroy (const clap_preset_discovery_provider_t* provider)
{
    delete static_cast<Provider*> (provider->provider_data);
}

const void* providerGetExtension (const clap_preset_discovery_provider_t*, const char*) { return nullptr; }

const clap_preset_discovery_factory_t presetDiscoveryFactory {
    [] (const clap_preset_discovery_factory_t*) -> uint32_t { return 1; },
    [] (const clap_preset_discovery_factory_t*, uint32_t index) { return index == 0 ? &providerDescriptor : nullptr; },
    [] (const clap_preset_discovery_factory_t*, const clap_preset_discovery_indexer_t* indexer,
        const char* providerId) -> const clap_preset_discovery_provider_t*
    {
        if (providerId == nullptr || std::strcmp (providerId, providerDescriptor.id) != 0)
            return nullptr;
        auto* provider = new Provider { indexer, {} };
        provider->clap = { &providerDescriptor, provider, providerInit, providerDestroy, providerGetMetadata, providerGetExtension };
        return &provider->clap;
    }
};
} // namespace

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VexaltClapProcessor();
}

// Called by the wrapper for factories other than the plug-in factory (CLAP_SUPPORTS_CUSTOM_FACTORY).
const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory (const char* factoryId);

const void* JUCE_CALLTYPE clapJuceExtensionCustomFactory (const char* factoryId)
{
    if (std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0
        || std::strcmp (factoryId, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &presetDiscoveryFactory;
    return nullptr;
}
