/*
 * Folds per-sample output peaks into 256-sample columns and publishes each closed column into the
 * scope ring it shares with the editor. Each column's upper value passes through a four-slot
 * delay, so the published upper is the one from four columns back, while kept compares it with the
 * peak of the column just closed.
 */
#include "LevelHistory.h"

#include <algorithm>

namespace zintra
{
void LevelHistory::reset() noexcept
{
    for (auto& slot : scopeRing)
        slot.store ({});
    scopeWriteIndex.store (0, std::memory_order_release);
    scopeCount.store (0, std::memory_order_release);
    columnPeak = 0.0f;
    columnFill = 0;
    columnDelay.fill (0.0f);
    columnDelayIndex = 0;
}

void LevelHistory::push (const float* outputPeak, int numSamples, float detectorEnvelope, bool bypassed) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        columnPeak = std::max (columnPeak, outputPeak[i]);
        // Partial columns carry over between calls: blocks of 100 samples close a column 56
        // samples into the third block.
        if (++columnFill < samplesPerColumn)
            continue;

        const float upper = columnDelay[(std::size_t) columnDelayIndex];
        columnDelay[(std::size_t) columnDelayIndex] = bypassed ? columnPeak : std::max (columnPeak, detectorEnvelope);
        columnDelayIndex = (columnDelayIndex + 1) % delayColumns;

        // Entry first, then index, then count, each published with release
        // so the editor's acquire loads see a finished entry behind them.
        const int w = scopeWriteIndex.load (std::memory_order_relaxed);
        scopeRing[(std::size_t) w].store ({ upper, bypassed ? upper : std::min (upper, columnPeak) });
        scopeWriteIndex.store ((w + 1) % scopeColumns, std::memory_order_release);
        // The count saturates at scopeColumns once the ring is full.
        scopeCount.store (std::min (scopeCount.load (std::memory_order_relaxed) + 1, scopeColumns),
                          std::memory_order_release);

        columnPeak = 0.0f;
        columnFill = 0;
    }
}
} // namespace zintra
