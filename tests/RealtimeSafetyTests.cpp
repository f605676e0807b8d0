/*
 * Checks that processBlock neither allocates nor locks once prepared. AllocationCounter and
 * LockCounter count heap allocations and lock acquisitions on this thread while they exist. The
 * tests run blocks inside their scope across each processing mode, at, below and above the
 * prepared size, and through flips of the live and Listen Removed switches. The last two tests
 * confirm the counters do see allocations and locks, so a zero count means something.
 */
#include "AllocationCounter.h"
#include "LockCounter.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace zintra::test;

namespace
{
// sidechainChannels is handed to makePrepared and added to the two main channels of each block.
struct ModeCase
{
    const char* what;
    std::vector<std::pair<const char*, float>> settings;
    int sidechainChannels;
};

long allocationsWhileProcessing (ZintraProcessor& processor, int numChannels, int blockSize, int numBlocks)
{
    // The noise block is made before the counter starts, so its own allocation is not counted; the
    // same block is processed numBlocks times.
    auto block = makeNoise (numChannels, blockSize);
    juce::MidiBuffer midi;
    AllocationCounter counter;
    for (int n = 0; n < numBlocks; ++n)
        processor.processBlock (block, midi);
    return counter.count();
}

TEST (RealtimeSafety, SteadyStateProcessingNeverAllocates)
{
    const ModeCase cases[] = {
        { "full precision", {}, 0 },
        { "live", { { "live", 1.0f } }, 0 },
        { "live listen removed", { { "live", 1.0f }, { "delta", 1.0f } }, 0 },
        { "full precision listen removed", { { "delta", 1.0f } }, 0 },
        { "sidechain", { { "sidechain", 1.0f } }, 2 },
        { "bypassed", { { "bypass", 1.0f } }, 0 },
        { "ghost notes, manual attack", { { "ghost", 1.0f }, { "gateattack", 5.0f } }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (48000.0, 512, 2, c.sidechainChannels);
        for (const auto& [id, value] : c.settings)
            setParameter (*processor, id, value);

        // With the settings applied, blocks of the prepared 512 samples and of a shorter 100
        // samples must allocate nothing.
        EXPECT_EQ (allocationsWhileProcessing (*processor, 2 + c.sidechainChannels, 512, 50), 0);
        EXPECT_EQ (allocationsWhileProcessing (*processor, 2 + c.sidechainChannels, 100, 50), 0);
        processor->cancelPendingUpdate();
    }
}

TEST (RealtimeSafety, OnlyABlockLongerThanPreparedGrowsBuffersAndOnlyOnce)
{
    const std::pair<const char*, std::vector<std::pair<const char*, float>>> cases[] = {
        { "full precision", {} },
        { "live listen removed", { { "live", 1.0f }, { "delta", 1.0f } } },
        { "bypassed", { { "bypass", 1.0f } } },
    };

    for (const auto& [what, settings] : cases)
    {
        SCOPED_TRACE (what);
        auto processor = makePrepared (48000.0, 256);
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);
        // The first block runs uncounted, so any one-time setup at the prepared size stays out of
        // the checks.
        allocationsWhileProcessing (*processor, 2, 256, 1);

        EXPECT_EQ (allocationsWhileProcessing (*processor, 2, 256, 4), 0);
        // A 2048-sample block, longer than the 256 prepared, may allocate once; repeating it or
        // going back to 1024 must not.
        EXPECT_GT (allocationsWhileProcessing (*processor, 2, 2048, 1), 0);
        EXPECT_EQ (allocationsWhileProcessing (*processor, 2, 2048, 4), 0);
        EXPECT_EQ (allocationsWhileProcessing (*processor, 2, 1024, 4), 0);
        processor->cancelPendingUpdate();
    }
}

struct FlipCase
{
    const char* what;
    const char* flipped; // the switch's parameter
    std::vector<std::pair<const char*, float>> settings;
    int blockSize;
};

// A LIVE flip changes the latency the host must learn; a Listen Removed flip
// runs the cleaned and the removed signal side by side while it fades. The
// blocks that carry a flip (the fades, the switch) must neither allocate nor
// lock, in either direction, bypassed or not.
TEST (RealtimeSafety, BlocksWhereLiveOrListenRemovedFlipsNeitherAllocateNorLock)
{
    const FlipCase cases[] = {
        { "LIVE, processing, 512", "live", {}, 512 },
        { "LIVE, processing, 64", "live", {}, 64 },
        { "LIVE, listen removed", "live", { { "delta", 1.0f } }, 512 },
        { "LIVE, bypassed", "live", { { "bypass", 1.0f } }, 512 },
        { "Listen Removed, full precision, 512", "delta", {}, 512 },
        { "Listen Removed, full precision, 37", "delta", {}, 37 },
        { "Listen Removed, LIVE, 512", "delta", { { "live", 1.0f } }, 512 },
        { "Listen Removed, LIVE, 1", "delta", { { "live", 1.0f } }, 1 },
        { "Listen Removed, bypassed", "delta", { { "bypass", 1.0f } }, 512 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (48000.0, c.blockSize);
        for (const auto& [id, value] : c.settings)
            setParameter (*processor, id, value);
        auto block = makeNoise (2, c.blockSize);
        juce::MidiBuffer midi;
        // Eight warm-up blocks, so the first flip starts from steady processing.
        for (int n = 0; n < 8; ++n)
            processor->processBlock (block, midi);

        // Longer than both fades and full precision's refill.
        const int blocksPerFlip = 4096 / c.blockSize + 1;
        // Six flips alternate on and off, three each way, each over blocksPerFlip blocks, e.g. 9
        // blocks of 512 = 4608 samples, 111 of 37 = 4107, 4097 of 1.
        for (int flip = 0; flip < 6; ++flip)
        {
            const bool on = flip % 2 == 0;
            SCOPED_TRACE (on ? "on" : "off");
            setParameter (*processor, c.flipped, on ? 1.0f : 0.0f);
            long allocations = 0, locks = 0;
            {
                AllocationCounter allocationCounter;
                LockCounter lockCounter;
                for (int n = 0; n < blocksPerFlip; ++n)
                    processor->processBlock (block, midi);
                allocations = allocationCounter.count();
                locks = lockCounter.count();
            }
            EXPECT_EQ (allocations, 0);
            EXPECT_EQ (locks, 0);

            // The message thread's side, outside the counted block.
            processor->reportWantedLatency();
            EXPECT_EQ (processor->getLatencySamples(), processor->liveParam->load() > 0.5f ? 0 : 1024);
        }
    }
}

TEST (RealtimeSafety, LockCounterSeesLocksOnThisThread)
{
    // Skipped when the counter cannot see pthread locks, as when a sanitizer intercepts them.
    if (! LockCounter::available())
        GTEST_SKIP() << "the sanitizer owns pthread's locks in this build";
    juce::CriticalSection section;
    std::mutex mutex;
    LockCounter counter;
    {
        const juce::ScopedLock lock (section);
    }
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    // One CriticalSection and one std::mutex acquisition give at least two counted locks.
    EXPECT_GE (counter.count(), 2);
}

// Pointers stored here escape, so the compiler cannot elide the allocations.
void* volatile escapedPointer = nullptr;

TEST (RealtimeSafety, CounterSeesAllocationsOnThisThread)
{
    AllocationCounter counter;
    // Each pointer is stored in the volatile global so the allocation stays observable; new,
    // HeapBlock and AudioBuffer give at least three.
    auto* p = new int (3);
    escapedPointer = p;
    delete p;
    juce::HeapBlock<float> heapBlock (64);
    escapedPointer = heapBlock.get();
    juce::AudioBuffer<float> buffer (2, 100);
    escapedPointer = buffer.getWritePointer (0);
    EXPECT_GE (counter.count(), 3);
}
} // namespace
