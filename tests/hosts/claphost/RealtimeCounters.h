#pragma once

// Counts the allocator calls and lock acquisitions made by the calling thread between
// startCounting and stopCounting, wherever they come from (the plug-in included): the
// host binary defines the C allocator's entry points and the pthread locking calls
// itself, and exports them, so a plug-in it loads calls these.

namespace vexalt::claphost
{
struct RealtimeCounts
{
    long allocations = 0; // malloc, calloc, realloc, free and the aligned allocators
    long locks = 0;       // pthread mutex lock and trylock, rwlock read and write locks
};

/** False in sanitizer builds, whose runtimes own the allocator and the locks. */
bool realtimeCountingAvailable() noexcept;

void startCounting() noexcept;
RealtimeCounts stopCounting() noexcept;
} // namespace vexalt::claphost
