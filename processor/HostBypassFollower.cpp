#include "HostBypassFollower.h"

HostBypassFollower::HostBypassFollower (juce::RangedAudioParameter& bypassParameter,
                                        const std::atomic<float>& value)
    : parameter (bypassParameter),
      switchValue (value),
      // A host's switch is flipped by hand: a move shows on the plug-in's switch within
      // a twentieth of a second, while the sound follows it at the next block.
      publisher ([this] { publishPendingMove(); }, 20)
{
}

void HostBypassFollower::publish()
{
    // One publisher at a time: the timer and a save may run together, and a publisher
    // that read an older move must not write it after another wrote a newer one.
    publisher.runNow();
}

void HostBypassFollower::publishPendingMove()
{
    auto pending = pendingSwitch.load (std::memory_order_acquire);

    if (pending == none)
        return;

    parameter.setValueNotifyingHost (parameter.convertTo0to1 (pending == on ? 1.0f : 0.0f));

    // Cleared only if the host's switch has not moved again meanwhile; the parameter
    // already holds the value, so the audio thread sees no gap.
    pendingSwitch.compare_exchange_strong (pending, none, std::memory_order_acq_rel);
}
