// Also built on its own with ThreadSanitizer (ZINTRA_SCOPE_TSAN), which
// checks that the copy's accesses to the published indices and entries are
// ordered and free of data races.
#include "FakeHistoryProcessor.h"
#include "Wavescope.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace zintra;
using Processor = zintra::test::FakeHistoryProcessor<zintra::test::AtomicScopeColumn>;

// Writes columns as the render thread does: the entry, then the index, then
// the count, both with release. Column n carries the level n + 1, so a
// reader can tell which column it copied from which slot.
void writeColumns (Processor& processor, std::atomic<bool>& stop)
{
    int writeIndex = 0, count = 0;
    for (int n = 0; ! stop.load (std::memory_order_relaxed) && n < (1 << 23); ++n)
    {
        auto& entry = processor.scopeRing[(size_t) writeIndex];
        entry.upper.store ((float) (n + 1), std::memory_order_relaxed);
        entry.kept.store ((float) (n + 1) * 0.5f, std::memory_order_relaxed);

        writeIndex = (writeIndex + 1) % 512;
        processor.scopeWriteIndex.store (writeIndex, std::memory_order_release);
        count = juce::jmin (count + 1, 512);
        processor.scopeCount.store (count, std::memory_order_release);

        if (n % 64 == 0)
            std::this_thread::yield();
    }
}

TEST (WavescopeConcurrency, CopyRacingTheWriterStaysConsistent)
{
    Processor processor;
    Wavescope<Processor> scope (processor);
    scope.setSize (540, 300);

    std::atomic<bool> stop { false };
    std::thread writer (writeColumns, std::ref (processor), std::ref (stop));

    // Copy until the writer has lapped the ring a few times, however the
    // machine schedules the two threads (bounded in case the writer stalls).
    float lastNewest = 0.0f;
    for (int tick = 0; tick < 20000 || (lastNewest <= 4.0f * 512.0f && tick < 50'000'000); ++tick)
    {
        scope.timerCallback();
        const auto& columns = scope.columns();
        const auto newest = columns[511].upper;

        // Progress never runs backwards between ticks.
        ASSERT_GE (newest, lastNewest) << "tick " << tick;
        lastNewest = newest;

        // The count is loaded after the copy, so it covers every column up
        // to the one before the newest that the copy found.
        ASSERT_GE (scope.visibleColumns(), juce::jmin ((int) newest - 1, 512)) << "tick " << tick;
        ASSERT_LE (scope.visibleColumns(), 512);

        // Neighbouring entries come from neighbouring slots: a column read
        // mid-lap is newer by whole laps of 512, never out of place.
        for (int k = 1; k < 512; ++k)
        {
            const auto a = (long) columns[(size_t) k - 1].upper, b = (long) columns[(size_t) k].upper;
            if (a > 0 && b > 0)
            {
                ASSERT_EQ (((b - a - 1) % 512 + 512) % 512, 0) << "tick " << tick << " k " << k;
            }
        }
    }

    stop = true;
    writer.join();
    EXPECT_GT (lastNewest, 512.0f) << "the writer should have wrapped the ring during the run";
}
} // namespace
