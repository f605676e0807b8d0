#include "LockCounter.h"

#include <pthread.h>

namespace
{
// Local-exec thread-locals, as in AllocationCounter.cpp: touching them cannot
// itself lock or allocate.
thread_local long acquisitions = 0;
thread_local int activeCounters = 0;

inline void noteAcquisition() noexcept
{
    if (activeCounters > 0)
        ++acquisitions;
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
namespace zintra::test
{
bool LockCounter::available() { return false; }
} // namespace zintra::test
#else
// glibc's own entry points; the definitions below interpose the public names
// for the whole test program, the plug-ins it loads included, and forward to
// these. Locks glibc takes inside itself (malloc's) do not pass through them.
// glibc exports them only as compatibility versions, which a link binds
// to only when asked by version.
extern "C"
{
int glibcMutexLock (pthread_mutex_t*);
int glibcMutexTrylock (pthread_mutex_t*);
int glibcRwlockRdlock (pthread_rwlock_t*);
int glibcRwlockWrlock (pthread_rwlock_t*);
}
__asm__ (".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
__asm__ (".symver glibcMutexTrylock, __pthread_mutex_trylock@GLIBC_2.2.5");
__asm__ (".symver glibcRwlockRdlock, __pthread_rwlock_rdlock@GLIBC_2.2.5");
__asm__ (".symver glibcRwlockWrlock, __pthread_rwlock_wrlock@GLIBC_2.2.5");

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    noteAcquisition();
    return glibcMutexLock (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    noteAcquisition();
    return glibcMutexTrylock (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    noteAcquisition();
    return glibcRwlockRdlock (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    noteAcquisition();
    return glibcRwlockWrlock (lock);
}
}

namespace zintra::test
{
bool LockCounter::available() { return true; }
} // namespace zintra::test
#endif

namespace zintra::test
{
LockCounter::LockCounter() : startCount (acquisitions)
{
    ++activeCounters;
}

LockCounter::~LockCounter()
{
    --activeCounters;
}

long LockCounter::count() const
{
    return acquisitions - startCount;
}
} // namespace zintra::test
