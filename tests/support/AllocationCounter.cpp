#include "AllocationCounter.h"

#include <cstddef>
#include <cstdint>

namespace
{
// Plain thread-locals in the executable use the local-exec TLS model, so
// touching them from inside malloc cannot itself allocate.
thread_local long allocations = 0;
thread_local std::size_t allocatedBytes = 0;
thread_local int activeCounters = 0;

inline void noteAllocation (std::size_t bytes) noexcept
{
    if (activeCounters > 0)
    {
        ++allocations;
        allocatedBytes += bytes;
    }
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Under AddressSanitizer and ThreadSanitizer the sanitizer owns malloc: memory
// from glibc's own entry points would be unknown to it, and freeing it would
// be reported as a bad free. The sanitizer's allocation hook sees every
// allocation instead, operator new's included.
// Declared here: g++ ships the runtime but not the header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                          void (*) (const volatile void*));

namespace
{
void onAllocation (const volatile void*, std::size_t bytes) { noteAllocation (bytes); }
void onFree (const volatile void*) {}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
} // namespace
#else
// glibc's own entry points; the definitions below interpose the public names
// for the whole test program and forward to these.
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
}

extern "C"
{
void* malloc (std::size_t size)
{
    noteAllocation (size);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    std::size_t bytes = 0;
    noteAllocation (__builtin_mul_overflow (count, size, &bytes) ? SIZE_MAX : bytes);
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    noteAllocation (size);
    return __libc_realloc (pointer, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    noteAllocation (size);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    noteAllocation (size);
    *result = __libc_memalign (alignment, size);
    return *result != nullptr || size == 0 ? 0 : 12; // ENOMEM
}
}
#endif

namespace zintra::test
{
AllocationCounter::AllocationCounter() : startCount (allocations), startBytes (allocatedBytes)
{
    ++activeCounters;
}

AllocationCounter::~AllocationCounter()
{
    --activeCounters;
}

long AllocationCounter::count() const
{
    return allocations - startCount;
}

std::size_t AllocationCounter::bytes() const
{
    return allocatedBytes - startBytes;
}
} // namespace zintra::test
