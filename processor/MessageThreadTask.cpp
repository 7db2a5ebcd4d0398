#include "MessageThreadTask.h"

MessageThreadTask::MessageThreadTask (std::function<void()> task, int timesPerSecond)
    : runner (std::make_unique<Runner>())
{
    runner->task = std::move (task);
    runner->startTimerHz (timesPerSecond);
}

MessageThreadTask::~MessageThreadTask()
{
    {
        // A run under way holds the lock until it is done with the owner; later ones
        // find no task.
        const std::scoped_lock lock (runner->running);
        runner->task = nullptr;
    }

    runner->stopTimer();

    if (juce::MessageManager::existsAndIsCurrentThread())
        return;

    // On another thread a callback may still be returning: the message thread deletes the
    // timer once it is done. Without a message loop to post to, no callback can be running
    // and it goes here.
    std::shared_ptr<Runner> orphan (runner.release());
    juce::MessageManager::callAsync ([orphan]() mutable { orphan.reset(); });
}

void MessageThreadTask::runNow()
{
    runner->run();
}

void MessageThreadTask::Runner::run()
{
    const std::scoped_lock lock (running);

    if (task)
        task();
}
