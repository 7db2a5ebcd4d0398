#include "HostBypassFollower.h"

HostBypassFollower::HostBypassFollower (juce::RangedAudioParameter& bypassParameter,
                                        const std::atomic<float>& value)
    : switchValue (value), publisher (std::make_unique<Publisher> (bypassParameter))
{
    // A host's switch is flipped by hand: a move shows on the plug-in's switch within
    // a twentieth of a second, while the sound follows it at the next block.
    publisher->startTimerHz (20);
}

HostBypassFollower::~HostBypassFollower()
{
    {
        // A callback under way on the message thread holds the lock until it is done
        // with the parameter; later ones find none.
        const std::scoped_lock lock (publisher->publishing);
        publisher->parameter = nullptr;
    }

    publisher->stopTimer();

    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    // On another thread (LV2 hosts close plug-ins on their own threads), a callback may
    // still be returning: the message thread deletes the timer once it is done. Without
    // a message loop to post to, no callback can be running and it goes here.
    std::shared_ptr<Publisher> orphan (publisher.release());
    juce::MessageManager::callAsync ([orphan]() mutable { orphan.reset(); });
}

void HostBypassFollower::publish()
{
    publisher->publish();
}

void HostBypassFollower::Publisher::publish()
{
    // One publisher at a time: the timer and a save may run together, and a publisher
    // that read an older move must not write it after another wrote a newer one.
    const std::scoped_lock lock (publishing);

    auto pending = pendingSwitch.load (std::memory_order_acquire);

    if (pending == none || parameter == nullptr)
        return;

    parameter->setValueNotifyingHost (parameter->convertTo0to1 (pending == on ? 1.0f : 0.0f));

    // Cleared only if the host's switch has not moved again meanwhile; the parameter
    // already holds the value, so the audio thread sees no gap.
    pendingSwitch.compare_exchange_strong (pending, none, std::memory_order_acq_rel);
}
