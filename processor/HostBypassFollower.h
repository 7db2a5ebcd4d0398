#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "MessageThreadTask.h"
#include "ParameterTable.h"

#include <atomic>
#include <memory>
#include <mutex>

/**
    Carries a host's own on/off switch onto the plug-in's "bypass" parameter, for a format
    whose host switch is a port rather than a parameter (LV2's "enabled" port).

    Left to the framework, the LV2 wrapper writes the bypass parameter from the port at
    every block and reports it back to the host at every block: that costs each block a
    listener round and an outgoing message, and it pins the plug-in's own switch to the
    host's, so the switch in the plug-in's window springs back. Here the parameter moves
    only when the host's switch moves: the host's switch still turns the plug-in's, and
    the plug-in's own switch works while the host's is on.

    The audio thread reports the host's switch for every block; publish() sets the
    parameter, because notifying the host's listeners takes locks. Until then the block
    follows the host's latest move.

    Threads: isBypassed() on the audio thread; publish() on any other thread (a timer on
    the message thread, and the host's save thread through getStateInformation); the
    destructor on any thread but the audio thread.
*/
class HostBypassFollower
{
public:
    /** switchValue: the parameter's plain value as the audio thread reads it. */
    HostBypassFollower (juce::RangedAudioParameter& bypassParameter, const std::atomic<float>& switchValue);

    /** Waits for a publish() under way on another thread; a timer callback already
        running never touches a freed object (MessageThreadTask). */
    ~HostBypassFollower() = default;

    /** Audio thread, once per block: whether the host's switch bypasses this block.
        Returns whether the block is bypassed: by the host's switch, by its latest move
        until that is published, or else by the plug-in's own switch. */
    bool isBypassed (bool hostBypasses) noexcept { return isBypassed (hostBypasses, [] {}); }

    /** isBypassed() that calls betweenReads() between its read of the host's unpublished
        move and its read of the plug-in's switch, so that a test can run another thread's
        publish() exactly there. */
    template <typename BetweenReads>
    bool isBypassed (bool hostBypasses, BetweenReads&& betweenReads) noexcept
    {
        auto& pending = pendingSwitch;

        if (hostBypasses != hostBypassed)
        {
            hostBypassed = hostBypasses;
            pending.store (hostBypasses ? on : off, std::memory_order_release);
        }

        if (hostBypasses)
            return true;

        // The unpublished move first: publish() writes the parameter before it clears
        // the move, so when no move is left the parameter already holds it.
        const auto move = pending.load (std::memory_order_acquire);
        betweenReads();

        if (move != none)
            return move == on;

        return switchValue.load() > vexalt::parameters::bypassOnAbove;
    }

    /** Any thread but the audio thread: moves the parameter to the host's switch if the
        host's switch moved since the last call. Calls from several threads take turns. */
    void publish();

private:
    enum : int { none = -1, off = 0, on = 1 };

    void publishPendingMove();

    juce::RangedAudioParameter& parameter;
    const std::atomic<float>& switchValue;
    std::atomic<int> pendingSwitch { none };
    bool hostBypassed = false;   // audio thread only; hosts start with their switch on

    // Last: destroyed first, so no publish runs while the members above go.
    MessageThreadTask publisher;

    JUCE_DECLARE_NON_COPYABLE (HostBypassFollower)
};
