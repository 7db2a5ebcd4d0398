// The Standalone app: the framework's own standalone application, but it opens a JACK
// server's ports by default when a server is running. The framework picks the first kind of
// audio device that has devices (ALSA on Linux) unless it is given a preferred device name,
// so this app names the JACK server's system client when one answers, and keeps JACK as the
// chosen setup in its settings. A saved audio setup (JACK kept so, or the user's choice in
// Options > Audio/MIDI Settings) always wins; without a server and without a saved setup the
// app opens ALSA as before, and a saved JACK setup falls back to the default device when no
// server answers.
//
// Compiled into the Standalone target only, with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
// (CMakeLists.txt). The settings file is the framework app's (~/.config/Vexalt.settings).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
// The name of the first JACK "device" (a client with physical ports, such as "system") if a
// JACK server is running, else empty. Never starts a server: the framework opens its client
// with JackNoStartServer, and without libjack there is no JACK type at all.
juce::String runningJackDevice()
{
    const std::unique_ptr<juce::AudioIODeviceType> jack (juce::AudioIODeviceType::createAudioIODeviceType_JACK());

    if (jack == nullptr)
        return {};

    jack->scanForDevices();
    const auto outputs = jack->getDeviceNames (false);
    const auto inputs = jack->getDeviceNames (true);
    return outputs.isEmpty() ? inputs[0] : outputs[0];
}

class VexaltStandaloneApp final : public juce::JUCEApplication
{
public:
    VexaltStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();
        const auto jackDevice = settings->getXmlValue ("audioSetup") == nullptr ? runningJackDevice() : juce::String();

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false, jackDevice);

        if (auto* holder = mainWindow->getPluginHolder())
            if (jackDevice.isNotEmpty() && holder->deviceManager.getCurrentAudioDeviceType() == "JACK")
                keepAsChosen (*holder);

        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            if (auto* holder = mainWindow->getPluginHolder())
                holder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    // The framework saves only a setup chosen explicitly (in its Audio/MIDI Settings); a
    // default device is not saved. Choosing the open JACK setup again marks it chosen, and
    // saving it now keeps it for the next start even if this one ends abruptly.
    static void keepAsChosen (juce::StandalonePluginHolder& holder)
    {
        auto& devices = holder.deviceManager;
        const auto setup = devices.getAudioDeviceSetup();
        devices.closeAudioDevice();
        devices.setAudioDeviceSetup (setup, true);
        holder.saveAudioDeviceState();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (VexaltStandaloneApp)
