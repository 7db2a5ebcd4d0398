#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

/**
    Carries a host's own on/off switch onto the plug-in's "bypass" parameter, for a format
    whose host switch is a port rather than a parameter (LV2's "enabled" port).

    Left to the framework, the LV2 wrapper writes the bypass parameter from the port at
    every block and reports it back to the host at every block: that costs each block a
    listener round and an outgoing message, and it pins the plug-in's own switch to the
    host's, so the switch in the plug-in's window springs back. Here the parameter moves
    only when the host's switch moves: the host's switch still turns the plug-in's, and
    the plug-in's own switch works while the host's is on.

    The audio thread reports the host's switch for every block; the parameter is set on
    the message thread (a timer, or publish() from a caller there), because notifying the
    host's listeners takes locks. Until then the block follows the host's latest move.
*/
class HostBypassFollower : private juce::Timer
{
public:
    explicit HostBypassFollower (juce::RangedAudioParameter& bypassParameter);
    ~HostBypassFollower() override;

    /** Audio thread, once per block: whether the host's switch bypasses this block and
        whether the plug-in's own switch is on. Returns whether the block is bypassed. */
    bool isBypassed (bool hostBypasses, bool pluginSwitchOn) noexcept
    {
        if (hostBypasses != hostBypassed)
        {
            hostBypassed = hostBypasses;
            pendingSwitch.store (hostBypasses ? on : off, std::memory_order_release);
        }

        if (hostBypasses)
            return true;

        const auto pending = pendingSwitch.load (std::memory_order_acquire);
        return pending == none ? pluginSwitchOn : pending == on;
    }

    /** Message thread (or any thread but the audio thread): moves the parameter to the
        host's switch if the host's switch moved since the last call. */
    void publish();

private:
    void timerCallback() override;

    enum : int { none = -1, off = 0, on = 1 };

    juce::RangedAudioParameter& parameter;
    std::atomic<int> pendingSwitch { none };
    bool hostBypassed = false;   // audio thread only; hosts start with their switch on

    JUCE_DECLARE_NON_COPYABLE (HostBypassFollower)
};
