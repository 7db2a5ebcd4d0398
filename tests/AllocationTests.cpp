#include <gtest/gtest.h>

#include "ProcessorTestUtils.h"

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <dlfcn.h>
#include <pthread.h>

#include <mutex>
#include <thread>

// The test binary replaces the C allocator entry points (operator new ends in malloc
// too) and the mutex lock calls (std::mutex and the framework's CriticalSection end in
// pthread_mutex_lock), and counts every call made while the flag below is set, i.e. inside
// processBlock.
namespace
{
thread_local bool countingAllocations = false;
std::atomic<int> allocationCount { 0 };
std::atomic<int> lockCount { 0 };

__attribute__ ((noinline)) void onCountedLock() noexcept
{
    lockCount.fetch_add (1, std::memory_order_relaxed);

    if (std::getenv ("VEXALT_TRAP_LOCK") != nullptr)
        __builtin_trap();
}

// Out of line, so a debugger can stop on the offending call; with VEXALT_TRAP_ALLOC set
// the test stops itself there, and the debugger shows who allocated.
__attribute__ ((noinline)) void onCountedAllocation() noexcept
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);

    if (std::getenv ("VEXALT_TRAP_ALLOC") != nullptr)
        __builtin_trap();
}

void noteAllocation() noexcept
{
    if (countingAllocations)
        onCountedAllocation();
}
}

namespace
{
// The C library's own entry points, found behind this binary's replacements (glibc takes
// none of its locks through them, so looking them up never comes back here).
using MutexCall = int (*) (pthread_mutex_t*);

MutexCall nextMutexCall (std::atomic<MutexCall>& cached, const char* name) noexcept
{
    auto call = cached.load (std::memory_order_acquire);
    if (call == nullptr)
    {
        call = reinterpret_cast<MutexCall> (dlsym (RTLD_NEXT, name));
        cached.store (call, std::memory_order_release);
    }
    return call;
}

std::atomic<MutexCall> realLock { nullptr }, realTryLock { nullptr };
}

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size) { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) { noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size) { noteAllocation(); return __libc_realloc (p, size); }
void free (void* p) { if (p != nullptr) noteAllocation(); __libc_free (p); }
void* memalign (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}


int pthread_mutex_lock (pthread_mutex_t* m)
{
    if (countingAllocations)
        onCountedLock();
    return nextMutexCall (realLock, "pthread_mutex_lock") (m);
}

int pthread_mutex_trylock (pthread_mutex_t* m)
{
    if (countingAllocations)
        onCountedLock();
    return nextMutexCall (realTryLock, "pthread_mutex_trylock") (m);
}
}

using namespace vexalt::test;

namespace
{
TEST (RealTime, TheCounterSeesAllocations)
{
    // Guards the guard: if the replacement were not in effect, the test below would
    // pass for the wrong reason.
    allocationCount = 0;
    countingAllocations = true;
    auto* p = new std::vector<float> (1000);
    delete p;
    countingAllocations = false;
    EXPECT_GE (allocationCount.load(), 2);
}

TEST (RealTime, TheCounterSeesLocks)
{
    std::mutex standard;
    juce::CriticalSection framework;
    lockCount = 0;
    countingAllocations = true;
    {
        const std::scoped_lock a (standard);
        const juce::ScopedLock b (framework);
    }
    const auto tried = standard.try_lock();
    countingAllocations = false;
    if (tried)
        standard.unlock();
    EXPECT_GE (lockCount.load(), 3);
}

TEST (RealTime, ProcessBlockNeverAllocatesOrFrees)
{
    VexaltAudioProcessor p;
    prepare (p, 48000.0, 512);

    const int blockSizes[] = { 512, 1, 100, 512, 2048, 0, 37, 4096, 512 };
    juce::Random random (3);
    juce::MidiBuffer midi;
    int totalBlocks = 0;

    for (int round = 0; round < 12; ++round)
    {
        for (const int n : blockSizes)
        {
            // Every parameter moves between blocks, hpf through 0, so the drive, mix,
            // output, threshold and ratio ramps run in most blocks, across their ends too.
            // Bypass (the parameter, and now and then the host's own switch) stays on or
            // off for runs of blocks: its fades start, end within blocks longer than the
            // prepared size, turn back half-way, and leave the plug-in wholly bypassed.
            setParameter (p, "threshold", -30.0f + 40.0f * random.nextFloat());
            setParameter (p, "ratio", 1.5f + 8.5f * random.nextFloat());
            setParameter (p, "attack", 0.1f + 29.9f * random.nextFloat());
            setParameter (p, "release", 50.0f + 1150.0f * random.nextFloat());
            setParameter (p, "hpf", (totalBlocks % 3 == 0) ? 0.0f : 250.0f * random.nextFloat());
            setParameter (p, "drive", random.nextFloat());
            setParameter (p, "mix", random.nextFloat());
            setParameter (p, "output", -12.0f + 24.0f * random.nextFloat());
            setParameter (p, "bypass", ((totalBlocks / 4) % 3 == 2 || totalBlocks % 11 == 5) ? 1.0f : 0.0f);
            const auto hostSwitchOff = totalBlocks % 13 == 12;
            // Every quality in turn, changing in the middle of fades and across bypass.
            setParameter (p, "quality", (float) ((totalBlocks / 2) % vexalt::parameters::qualityChoiceCount));
            // The lookahead moves through 0 and its changes run into each other and into
            // bypass; the knee, auto release and mid/side go on and off.
            setParameter (p, "lookahead", (totalBlocks % 5 == 0) ? 0.0f : 10.0f * random.nextFloat());
            setParameter (p, "knee", (totalBlocks % 4 == 0) ? 0.0f : 24.0f * random.nextFloat());
            setParameter (p, "autorelease", (totalBlocks / 3) % 2 == 1 ? 1.0f : 0.0f);
            setParameter (p, "stereo", (totalBlocks / 5) % 2 == 1 ? 1.0f : 0.0f);

            auto block = makeLoudSignal (2, n, 48000.0, totalBlocks);

            allocationCount = 0;
            lockCount = 0;
            countingAllocations = true;
            if (hostSwitchOff)
                p.processBlockBypassed (block, midi);
            else
                p.processBlock (block, midi);
            countingAllocations = false;

            ASSERT_EQ (allocationCount.load(), 0) << "block " << totalBlocks << " of " << n << " samples";
            ASSERT_EQ (lockCount.load(), 0) << "block " << totalBlocks << " of " << n << " samples";
            ++totalBlocks;
        }
    }

    // The host's own switch (LV2's port) turned off and on between blocks.
    const auto lv2Processor = makeAsLv2Wrapper();
    auto& lv2 = *lv2Processor;
    prepare (lv2, 48000.0, 512);

    for (int i = 0; i < 8; ++i)
    {
        auto block = makeLoudSignal (2, 512, 48000.0, i);
        setParameter (lv2, "quality", (float) (i % vexalt::parameters::qualityChoiceCount));
        allocationCount = 0;
        lockCount = 0;
        countingAllocations = true;
        if (i % 3 == 1)
            lv2.processBlockBypassed (block, midi);
        else
            lv2.processBlock (block, midi);
        countingAllocations = false;
        ASSERT_EQ (allocationCount.load(), 0) << "LV2 block " << i;
        ASSERT_EQ (lockCount.load(), 0) << "LV2 block " << i;
    }

    // Mono after a re-prepare as well: the first block starts at the current values, the
    // second ramps to new ones (through the mono detector path, with the high-pass on).
    setLayout (p, 1);
    p.prepareToPlay (44100.0, 256);
    setParameter (p, "bypass", 0.0f);
    setParameter (p, "hpf", 120.0f);

    for (int quality = 0; quality < vexalt::parameters::qualityChoiceCount; ++quality)
    {
        setParameter (p, "quality", (float) quality);

        for (const float drive : { 0.1f, 0.9f })
        {
            setParameter (p, "drive", drive);
            setParameter (p, "mix", 1.0f - drive);
            setParameter (p, "output", 10.0f * drive);
            auto mono = makeLoudSignal (1, 1000, 44100.0);
            allocationCount = 0;
            lockCount = 0;
            countingAllocations = true;
            p.processBlock (mono, midi);
            countingAllocations = false;
            EXPECT_EQ (allocationCount.load(), 0) << "mono, quality " << quality << ", drive " << drive;
            EXPECT_EQ (lockCount.load(), 0) << "mono, quality " << quality << ", drive " << drive;
        }
    }
}

// With the sidechain enabled (stereo and mono keys, mono and stereo main buses), the key
// switched on and off and the link moving, through the high-pass and without it.
TEST (RealTime, KeyAndLinkPathsNeverAllocate)
{
    juce::MidiBuffer midi;
    juce::Random random (5);
    int totalBlocks = 0;

    for (const auto& [mainChannels, keyChannels] : { std::pair { 2, 2 }, { 2, 1 }, { 1, 2 }, { 1, 1 } })
    {
        VexaltAudioProcessor p;
        prepare (p, 48000.0, 256, mainChannels, keyChannels);

        for (const int n : { 256, 1, 100, 1024, 0, 37 })
        {
            setParameter (p, "key", (totalBlocks % 4 == 3) ? 0.0f : 1.0f);
            setParameter (p, "link", 100.0f * random.nextFloat());
            setParameter (p, "hpf", (totalBlocks % 3 == 0) ? 0.0f : 250.0f * random.nextFloat());

            auto block = makeLoudSignal (mainChannels + keyChannels, n, 48000.0, totalBlocks);

            allocationCount = 0;
            lockCount = 0;
            countingAllocations = true;
            p.processBlock (block, midi);
            countingAllocations = false;

            ASSERT_EQ (allocationCount.load(), 0) << mainChannels << "+" << keyChannels << " channels, block "
                                                  << totalBlocks << " of " << n << " samples";
            ASSERT_EQ (lockCount.load(), 0) << mainChannels << "+" << keyChannels << " channels, block " << totalBlocks;
            ++totalBlocks;
        }
    }
}

// Hosts apply automation on the audio thread: the VST3 and LV2 wrappers move a parameter
// there with setValueNotifyingHost, which calls every listener at once. The framework's
// own notification takes its listener locks whoever listens; what the plug-in's listeners
// add must be nothing, for every parameter. A parameter the plug-in does not listen to
// shows what the framework's share is.
TEST (RealTime, AutomationOnTheAudioThreadAddsNoLock)
{
    juce::MidiBuffer midi;

    for (const bool asLv2 : { false, true })
    {
        const auto made = asLv2 ? makeAsLv2Wrapper() : std::make_unique<VexaltAudioProcessor>();
        auto& p = *made;
        prepare (p, 48000.0, 256);

        std::thread audio ([&]
        {
            const auto locksToMove = [&] (juce::RangedAudioParameter& param, float to)
            {
                lockCount = 0;
                countingAllocations = true;
                param.setValueNotifyingHost (to);
                countingAllocations = false;
                return lockCount.load();
            };

            auto* unheard = p.apvts.getParameter ("threshold");
            const auto frameworkShare = locksToMove (*unheard, 0.25f);
            locksToMove (*unheard, 0.5f);

            for (int round = 0; round < 3; ++round)
            {
                for (auto* param : p.getParameters())
                {
                    auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*param);
                    // Always to the other end, so the value moves and every listener is called.
                    const auto to = ranged.getValue() > 0.5f ? 0.0f : 1.0f;
                    EXPECT_EQ (locksToMove (ranged, to), frameworkShare)
                        << ranged.getParameterID() << (asLv2 ? " as LV2" : " as VST3");

                    auto block = makeLoudSignal (2, 256, 48000.0, round);
                    lockCount = 0;
                    countingAllocations = true;
                    p.processBlock (block, midi);
                    countingAllocations = false;
                    EXPECT_EQ (lockCount.load(), 0) << "block after " << ranged.getParameterID();
                }
            }
        });

        audio.join();
    }
}
}
