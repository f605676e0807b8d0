#pragma once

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

private:
    long startCount;
};
} // namespace zintra::test
