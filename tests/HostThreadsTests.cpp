// The plug-in driven as hosts drive it: an audio thread processes blocks of changing sizes
// while other threads select programs, automate parameters, and save and restore state, and
// the editor lives on the message thread with its timer running. Run under ThreadSanitizer
// (scripts/sanitize.sh tsan) this shows unsynchronised sharing between those threads; on its
// own it checks that the audio stays finite and every parameter ends inside its range.
// Each test runs the message loop once and stops it, which a process can do only once:
// ctest runs every test in a process of its own (gtest_discover_tests); run by hand, pick
// one test with --gtest_filter.

#include "JuceCompat.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace vexalt::test;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 1024;

// Calls the editor's timer on the message thread as fast as the loop allows, besides the
// editor's own 30 Hz timer, and stops the dispatch loop once the host threads are done.
class MessageThreadDriver : public juce::Timer
{
public:
    MessageThreadDriver (juce::AudioProcessorEditor& e, std::function<bool()> workDone)
        : editor (e), isWorkDone (std::move (workDone))
    {
        startTimer (1);
    }

    ~MessageThreadDriver() override { stopTimer(); }

    void timerCallback() override
    {
        if (auto* timer = dynamic_cast<juce::Timer*> (&editor))
            timer->timerCallback();

        ++ticks;

        if (isWorkDone() && ticks > 10)
        {
            stopTimer();
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }

    int ticks = 0;

private:
    juce::AudioProcessorEditor& editor;
    std::function<bool()> isWorkDone;
};

bool allFinite (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

// Run with a processor made as most wrappers make it, and with one made as the LV2 wrapper
// does: there the host's switch comes and goes at the audio thread, and the message
// thread's timer and the save thread both carry it onto the "bypass" parameter.
class HostThreads : public ::testing::TestWithParam<bool>
{
};

TEST_P (HostThreads, AudioProgramsAutomationStateAndEditorAtOnce)
{
    const auto madeAsLv2 = GetParam();
    const auto owned = madeAsLv2 ? makeAsLv2Wrapper() : std::make_unique<VexaltAudioProcessor>();
    auto& processor = *owned;
    prepare (processor, sampleRate, maxBlockSize);

    // A state to restore that differs from the defaults everywhere it can.
    processor.setCurrentProgram (3);
    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);
    processor.setCurrentProgram (0);

    auto editor = vexalt::compat::openEditor (processor);
    ASSERT_NE (editor, nullptr);

    std::atomic<int> threadsRunning { 4 };
    std::atomic<bool> audioWentWrong { false };
    std::atomic<int> blocksProcessed { 0 };

    auto finished = [&threadsRunning] { threadsRunning.fetch_sub (1); };

    std::thread audio ([&]
    {
        const auto signal = makeLoudSignal (2, maxBlockSize * 4, sampleRate);
        juce::AudioBuffer<float> block (2, maxBlockSize);
        juce::MidiBuffer midi;
        const int sizes[] = { 512, 1, 100, maxBlockSize, 37, 0, 256, 999 };
        int position = 0;

        for (int i = 0; i < 1500; ++i)
        {
            const auto numSamples = sizes[i % (int) std::size (sizes)];
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, numSamples);

            for (int ch = 0; ch < 2; ++ch)
                view.copyFrom (ch, 0, signal, ch, position, numSamples);

            // The host's switch, where it is not the bypass parameter, off now and then.
            if (madeAsLv2 && (i / 7) % 3 == 2)
                processor.processBlockBypassed (view, midi);
            else
                processor.processBlock (view, midi);

            if (! allFinite (view, numSamples))
                audioWentWrong = true;

            position = (position + numSamples) % (signal.getNumSamples() - maxBlockSize);
            ++blocksProcessed;
        }

        finished();
    });

    std::thread programs ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            processor.setCurrentProgram (i % processor.getNumPrograms());
            (void) processor.getProgramName (processor.getCurrentProgram());
            std::this_thread::yield();
        }

        finished();
    });

    std::thread automation ([&]
    {
        juce::Random random (11);
        auto& parameters = processor.getParameters();

        for (int i = 0; i < 3000; ++i)
        {
            auto* parameter = parameters[random.nextInt (parameters.size())];
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (random.nextFloat());
            parameter->endChangeGesture();
        }

        finished();
    });

    std::thread state ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            juce::MemoryBlock block;
            processor.getStateInformation (block);
            const auto& restore = (i % 2 == 0) ? savedState : block;
            processor.setStateInformation (restore.getData(), (int) restore.getSize());
        }

        finished();
    });

    // The test's own thread is the message thread: it runs the editor until the others are done.
    MessageThreadDriver driver (*editor, [&threadsRunning] { return threadsRunning.load() == 0; });
    juce::MessageManager::getInstance()->runDispatchLoop();

    for (auto* t : { &audio, &programs, &automation, &state })
        t->join();

    EXPECT_EQ (blocksProcessed.load(), 1500);
    EXPECT_GT (driver.ticks, 10);
    EXPECT_FALSE (audioWentWrong.load());

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto value = ranged->getValue();
        EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << ranged->paramID;
    }

    EXPECT_GE (processor.getCurrentProgram(), 0);
    EXPECT_LT (processor.getCurrentProgram(), processor.getNumPrograms());

    editor.reset();
}

// LV2 hosts close a plug-in on a thread of their own, while the message thread may be in
// the middle of the timer callback that carries the host's switch onto the "bypass"
// parameter. Here the close starts from inside that callback, which then gives it a third
// of a second: nothing the callback still touches may be freed meanwhile. Freed memory
// touched afterwards shows under ThreadSanitizer (scripts/sanitize.sh tsan) or
// AddressSanitizer; on its own the test checks that the close neither finishes under the
// callback nor hangs.
TEST (HostThreadsTeardown, Lv2ProcessorClosedOnAnotherThreadWhileItsTimerPublishes)
{
    auto processor = makeAsLv2Wrapper();
    prepare (*processor, sampleRate, maxBlockSize);

    // The host switches off: the follower's timer publishes that on the message thread.
    juce::AudioBuffer<float> block (2, maxBlockSize);
    block.clear();
    juce::MidiBuffer midi;
    processor->processBlockBypassed (block, midi);

    std::atomic<bool> closed { false };
    bool closedUnderTheCallback = false;
    int callbacks = 0;
    std::thread closer;

    struct WhilePublishing final : juce::AudioProcessorParameter::Listener
    {
        explicit WhilePublishing (std::function<void()> f) : action (std::move (f)) {}
        void parameterValueChanged (int, float) override { action(); }
        void parameterGestureChanged (int, bool) override {}
        std::function<void()> action;
    };

    WhilePublishing listener ([&]
    {
        if (++callbacks > 1 || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        closer = std::thread ([&]
        {
            processor.reset();
            closed = true;
            // Queued behind anything the close left for the message thread.
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });

        const auto deadline = juce::Time::getMillisecondCounter() + 300;
        while (! closed && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        closedUnderTheCallback = closed;
    });

    processor->apvts.getParameter ("bypass")->addListener (&listener);

    // Stops the loop should the timer never publish.
    struct Deadline final : juce::Timer
    {
        Deadline() { startTimer (10000); }
        ~Deadline() override { stopTimer(); }
        void timerCallback() override { stopTimer(); juce::MessageManager::getInstance()->stopDispatchLoop(); }
    } deadline;

    juce::MessageManager::getInstance()->runDispatchLoop();

    if (closer.joinable())
        closer.join();

    EXPECT_EQ (callbacks, 1);
    EXPECT_TRUE (closed.load());
    EXPECT_FALSE (closedUnderTheCallback);
}

// The same close while the processor tells the host of a new latency: "quality" moved on
// the audio thread (VST3 automation), so the news goes out from the message thread a
// moment later, into the host's listeners. The host closes the plug-in on another thread
// from inside that call; the close must wait for the call to return. Under
// AddressSanitizer a close that does not wait shows as a use after free of the processor's
// listener list.
TEST_P (HostThreads, ProcessorClosedOnAnotherThreadWhileItAnnouncesLatency)
{
    auto processor = GetParam() ? makeAsLv2Wrapper() : std::make_unique<VexaltAudioProcessor>();
    prepare (*processor, sampleRate, maxBlockSize);
    ASSERT_EQ (processor->getLatencySamples(), 0);

    std::atomic<bool> closed { false };
    bool closedUnderTheCallback = false;
    int callbacks = 0;
    std::thread closer;

    struct WhileAnnouncing final : juce::AudioProcessorListener
    {
        explicit WhileAnnouncing (std::function<void()> f) : action (std::move (f)) {}
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged)
                action();
        }
        std::function<void()> action;
    };

    WhileAnnouncing listener ([&]
    {
        if (++callbacks > 1 || ! juce::MessageManager::existsAndIsCurrentThread())
            return;

        closer = std::thread ([&]
        {
            processor.reset();
            closed = true;
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });

        const auto deadline = juce::Time::getMillisecondCounter() + 300;
        while (! closed && juce::Time::getMillisecondCounter() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        closedUnderTheCallback = closed;
    });

    processor->addListener (&listener);

    std::thread audio ([&]
    {
        auto* quality = processor->apvts.getParameter ("quality");
        quality->setValueNotifyingHost (quality->convertTo0to1 (3.0f));
    });
    audio.join();

    struct Deadline final : juce::Timer
    {
        Deadline() { startTimer (10000); }
        ~Deadline() override { stopTimer(); }
        void timerCallback() override { stopTimer(); juce::MessageManager::getInstance()->stopDispatchLoop(); }
    } deadline;

    juce::MessageManager::getInstance()->runDispatchLoop();

    if (closer.joinable())
        closer.join();

    EXPECT_EQ (callbacks, 1);
    EXPECT_TRUE (closed.load());
    EXPECT_FALSE (closedUnderTheCallback);
}

// A host learns of a new latency before the audio has it: "quality" moved on the audio
// thread keeps the audio at its old latency until the message thread has told the host
// (here a move on the message thread tells it at once; the timer's path is the test above).
// The dry signal alone (mix 0) shows the latency the audio has.
TEST_P (HostThreads, AudioKeepsItsLatencyUntilTheHostHasHeardOfTheNewOne)
{
    auto processor = GetParam() ? makeAsLv2Wrapper() : std::make_unique<VexaltAudioProcessor>();
    auto& p = *processor;
    prepare (p, sampleRate, 64);
    setParameter (p, "mix", 0.0f);

    auto* quality = p.apvts.getParameter ("quality");
    const auto toMode = [quality] (int mode) { return quality->convertTo0to1 ((float) mode); };

    juce::MidiBuffer midi;
    juce::int64 position = 0;

    // Processes `blocks` blocks of a signal whose every sample differs; returns the delay
    // the last block shows (-1 when it is no whole delay up to 200 samples).
    const auto delayOfLastBlock = [&] (int blocks)
    {
        std::vector<float> history;
        int delay = -1;

        for (int b = 0; b < blocks; ++b)
        {
            juce::AudioBuffer<float> block (2, 64);
            for (int i = 0; i < 64; ++i)
            {
                const auto x = 0.5f * std::sin (0.01f * (float) (position + i)) * (1.0f + 0.001f * (float) ((position + i) % 97));
                block.setSample (0, i, x);
                block.setSample (1, i, x);
                history.push_back (x);
            }
            position += 64;
            p.processBlock (block, midi);

            delay = -1;
            for (int d = 0; d <= 200 && delay < 0; ++d)
            {
                bool matches = history.size() >= (size_t) (64 + d);
                for (int i = 0; i < 64 && matches; ++i)
                    matches = std::equal_to<float>() (block.getSample (0, i), history[history.size() - 64 - (size_t) d + (size_t) i]);
                if (matches)
                    delay = d;
            }
        }

        return delay;
    };

    ASSERT_EQ (delayOfLastBlock (4), 0);

    std::thread audioThreadMove ([&] { quality->setValueNotifyingHost (toMode (4)); });
    audioThreadMove.join();

    // Many blocks later (an offline render runs far ahead of the message thread) the
    // audio still has the latency the host knows.
    EXPECT_EQ (delayOfLastBlock (40), 0);
    EXPECT_EQ (p.getLatencySamples(), 0);

    // A move on the message thread tells the host at once; from then on the audio has it.
    quality->setValueNotifyingHost (toMode (3));
    const auto latency = p.getLatencySamples();
    EXPECT_GT (latency, 0);
    EXPECT_EQ (delayOfLastBlock (200), latency);

    // Back at 1x from the audio thread: the audio keeps the latency until the message
    // thread's next look tells the host.
    std::thread backToOne ([&] { quality->setValueNotifyingHost (toMode (0)); });
    backToOne.join();
    EXPECT_EQ (delayOfLastBlock (40), latency);
    EXPECT_EQ (p.getLatencySamples(), latency);

    struct StopAfter final : juce::Timer
    {
        StopAfter() { startTimer (300); }
        ~StopAfter() override { stopTimer(); }
        void timerCallback() override { stopTimer(); juce::MessageManager::getInstance()->stopDispatchLoop(); }
    } stop;
    juce::MessageManager::getInstance()->runDispatchLoop();

    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (delayOfLastBlock (200), 0);

    // The lookahead is part of the latency and follows the same rule: from the audio
    // thread it waits for the host to hear of it, from the message thread it comes at once
    // (after its crossfade).
    auto* lookahead = p.apvts.getParameter ("lookahead");
    const auto toMs = [lookahead] (float ms) { return lookahead->convertTo0to1 (ms); };
    std::thread audioThreadLookahead ([&] { lookahead->setValueNotifyingHost (toMs (2.0f)); });
    audioThreadLookahead.join();
    EXPECT_EQ (delayOfLastBlock (40), 0);
    EXPECT_EQ (p.getLatencySamples(), 0);

    lookahead->setValueNotifyingHost (toMs (1.5f));
    EXPECT_EQ (p.getLatencySamples(), 72);
    EXPECT_EQ (delayOfLastBlock (40), 72);
}

INSTANTIATE_TEST_SUITE_P (Wrappers, HostThreads, ::testing::Bool(),
                          [] (const auto& instance) { return instance.param ? "MadeAsLv2Wrapper" : "MadeAsOtherWrappers"; });
} // namespace
