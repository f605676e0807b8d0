#pragma once

#include <cstddef>

namespace zintra::test
{
// Counts heap allocations (malloc, calloc, realloc, aligned allocations and
// everything built on them, operator new included) made by the calling thread
// while an instance is alive. The audio thread must not allocate, so a test
// wraps processBlock in one of these and expects a count of 0.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;

    long count() const;
    // The bytes those allocations asked for, freed or not.
    std::size_t bytes() const;

private:
    long startCount;
    std::size_t startBytes;
};
} // namespace zintra::test
