/*
 * Puts counting wrappers in front of the C allocator and the pthread locking calls, each of which
 * forwards to the C library afterwards. startCounting zeroes two counters and sets a thread-local
 * flag, the wrappers count where that flag is set, and stopCounting clears it and returns the
 * totals. The flag is per thread but the counters are shared, so one thread should count at a
 * time. Without VEXALT_CLAPHOST_COUNTS the same functions do nothing and report that counting is
 * unavailable.
 */
#include "RealtimeCounters.h"

#include <atomic>

#if VEXALT_CLAPHOST_COUNTS

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <dlfcn.h>
#include <pthread.h>

namespace
{
// Only the thread that started counting is counted.
thread_local bool counting = false;
std::atomic<long> allocationCount { 0 };
std::atomic<long> lockCount { 0 };

// Out of line, so a debugger can stop on the offending call; with VEXALT_TRAP_REALTIME set
// the host stops itself there, and the debugger shows who allocated or locked.
__attribute__ ((noinline)) void onCounted (std::atomic<long>& count) noexcept
{
    count.fetch_add (1, std::memory_order_relaxed);
    if (std::getenv ("VEXALT_TRAP_REALTIME") != nullptr)
        __builtin_trap();
}

void noteAllocation() noexcept
{
    if (counting)
        onCounted (allocationCount);
}

void noteLock() noexcept
{
    if (counting)
        onCounted (lockCount);
}

// The C library's own lock functions, found once (the loader's dlsym takes none of these).
template <typename Function>
Function next (Function& cached, const char* name) noexcept
{
    // RTLD_NEXT skips this binary's own definitions; a plain lookup could find the wrapper itself
    // and recurse. Looking up on demand also serves locks taken before findLockFunctions has run.
    if (cached == nullptr)
        cached = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    return cached;
}

using MutexFunction = int (*) (pthread_mutex_t*);
using RwlockFunction = int (*) (pthread_rwlock_t*);
MutexFunction realMutexLock = nullptr, realMutexTrylock = nullptr;
RwlockFunction realRdlock = nullptr, realWrlock = nullptr;

// Resolving the functions at load time keeps dlsym, and whatever it allocates or locks, out of a
// counted stretch.
__attribute__ ((constructor)) void findLockFunctions()
{
    next (realMutexLock, "pthread_mutex_lock");
    next (realMutexTrylock, "pthread_mutex_trylock");
    next (realRdlock, "pthread_rwlock_rdlock");
    next (realWrlock, "pthread_rwlock_wrlock");
}
} // namespace

extern "C"
{
// glibc's own names for its allocator, reachable by linking, so the allocator wrappers need no
// dlsym lookup.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size) { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) { noteAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size) { noteAllocation(); return __libc_realloc (p, size); }
// Freeing a null pointer does no work, so it is not counted.
void free (void* p) { if (p != nullptr) noteAllocation(); __libc_free (p); }
void* memalign (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
void* aligned_alloc (size_t alignment, size_t size) { noteAllocation(); return __libc_memalign (alignment, size); }
int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}

int pthread_mutex_lock (pthread_mutex_t* m) { noteLock(); return next (realMutexLock, "pthread_mutex_lock") (m); }
int pthread_mutex_trylock (pthread_mutex_t* m) { noteLock(); return next (realMutexTrylock, "pthread_mutex_trylock") (m); }
int pthread_rwlock_rdlock (pthread_rwlock_t* l) { noteLock(); return next (realRdlock, "pthread_rwlock_rdlock") (l); }
int pthread_rwlock_wrlock (pthread_rwlock_t* l) { noteLock(); return next (realWrlock, "pthread_rwlock_wrlock") (l); }
}

namespace vexalt::claphost
{
bool realtimeCountingAvailable() noexcept { return true; }

void startCounting() noexcept
{
    // The totals are reset before the flag goes up, so nothing counted is wiped.
    allocationCount = 0;
    lockCount = 0;
    counting = true;
}

RealtimeCounts stopCounting() noexcept
{
    counting = false;
    return { allocationCount.load(), lockCount.load() };
}
} // namespace vexalt::claphost

#else

namespace vexalt::claphost
{
bool realtimeCountingAvailable() noexcept { return false; }
void startCounting() noexcept {}
RealtimeCounts stopCounting() noexcept { return {}; }
} // namespace vexalt::claphost

#endif
