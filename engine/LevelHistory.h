#pragma once

#include "ScopeColumn.h"

#include <array>
#include <atomic>

// A history slot as the audio thread writes it. The editor copies slots while
// the audio thread may be writing the one at the write index; relaxed atomics
// make that copy race-free at no cost on either side. Such a copy may pair
// one column's new upper with its old kept level; the next copy, 33 ms on,
// shows the finished column.
struct ScopeSlot
{
    std::atomic<float> upper { 0.0f };
    std::atomic<float> kept { 0.0f };

    operator ScopeColumn() const noexcept
    {
        return { upper.load (std::memory_order_relaxed), kept.load (std::memory_order_relaxed) };
    }

    void store (ScopeColumn column) noexcept
    {
        upper.store (column.upper, std::memory_order_relaxed);
        kept.store (column.kept, std::memory_order_relaxed);
    }
};

namespace zintra
{
inline constexpr int scopeColumns = 512;
using ScopeRing = std::array<ScopeSlot, scopeColumns>;

// Turns the per-sample output peaks into one column per 256 samples and
// publishes it into a history that the editor copies. A column's upper level
// is what was produced four columns earlier, which lines the detector's view
// of a hit up with the audio of full precision. The ring, index and count
// belong to the owner, which shares them with the editor.
class LevelHistory
{
public:
    static constexpr int samplesPerColumn = 256;
    static constexpr int delayColumns = 4;

    LevelHistory (ScopeRing& ring, std::atomic<int>& writeIndex, std::atomic<int>& count) noexcept
        : scopeRing (ring), scopeWriteIndex (writeIndex), scopeCount (count)
    {
    }

    void reset() noexcept;
    // In a bypassed block nothing is removed and the detector does not run:
    // its envelope is left out and every column closed shows all it holds as
    // kept.
    void push (const float* outputPeak, int numSamples, float detectorEnvelope, bool bypassed = false) noexcept;

private:
    ScopeRing& scopeRing;
    std::atomic<int>& scopeWriteIndex;
    std::atomic<int>& scopeCount;

    float columnPeak = 0.0f;
    int columnFill = 0;
    std::array<float, delayColumns> columnDelay {};
    int columnDelayIndex = 0;
};
} // namespace zintra
