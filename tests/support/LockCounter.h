#pragma once

namespace zintra::test
{
// Counts the mutex and reader-writer lock acquisitions (pthread's, which the
// framework's CriticalSection and std::mutex are built on) made by the calling
// thread while an instance is alive. The audio thread must not lock, so a test
// wraps processBlock in one of these alongside an AllocationCounter.
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();
    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;

    long count() const;

    // False under the sanitizers, which own pthread's entry points: there the
    // count stays 0 and a test that relies on it should skip.
    static bool available();

private:
    long startCount;
};
} // namespace zintra::test
