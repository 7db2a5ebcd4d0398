#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

/**
    Runs a task on the message thread at a steady rate, and on demand from other threads,
    one run at a time.

    Unlike a plain juce::Timer, it may be destroyed on any thread but the audio thread,
    as plug-in hosts do (LV2 hosts close plug-ins on threads of their own): the destructor
    waits for a run under way, and a timer callback that the message thread has already
    begun finds no task left and returns without touching its owner. juce::Timer's own
    stopTimer() does not wait for a callback that is running.

    The task may notify the host (setLatencySamples, setValueNotifyingHost); it must not
    wait for the thread that destroys its owner.
*/
class MessageThreadTask
{
public:
    MessageThreadTask (std::function<void()> task, int timesPerSecond);

    /** Waits for a run under way on another thread; from then on nothing runs. */
    ~MessageThreadTask();

    /** Runs the task now on the calling thread (not the audio thread), taking turns with
        the timer and other callers. */
    void runNow();

private:
    // The timer with the task. It outlives the owner when the owner dies on another
    // thread, until the message thread deletes it; the task is empty from then on.
    struct Runner final : juce::Timer
    {
        void timerCallback() override { run(); }
        void run();

        std::mutex running;
        std::function<void()> task;   // guarded by running
    };

    std::unique_ptr<Runner> runner;

    JUCE_DECLARE_NON_COPYABLE (MessageThreadTask)
};
