/*
 * Tests the decibel-to-gain mapping, the per-block output level meter, and LevelHistory, which
 * gathers per-sample peaks into 256-sample scope columns inside a shared ring with an atomic write
 * index and count. The History fixture owns the ring and the atomics LevelHistory writes through,
 * resets the writer once, and copies the ring in slot order, so tests read columns by ring
 * position.
 */
#include "LevelHistory.h"
#include "OutputStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using zintra::LevelHistory;

TEST (OutputGain, TargetFromDecibels)
{
    struct Case { float db; float expected; };
    // -59.95 dB still maps to silence while -59.9 follows 10^(dB/20); 0.04 and -0.049 snap to
    // unity while 0.05 does not.
    const Case cases[] = { { -60.0f, 0.0f },
                           { -59.95f, 0.0f },
                           { -59.9f, std::pow (10.0f, -59.9f / 20.0f) },
                           { 0.04f, 1.0f },
                           { -0.049f, 1.0f },
                           { 0.05f, std::pow (10.0f, 0.05f / 20.0f) },
                           { -6.0f, std::pow (10.0f, -6.0f / 20.0f) },
                           { 12.0f, std::pow (10.0f, 12.0f / 20.0f) } };
    for (const auto& c : cases)
        EXPECT_EQ (zintra::outputGainFromDb (c.db), c.expected) << c.db;
}

TEST (OutputLevels, JumpUpAndFallPerBlock)
{
    struct Case { float level, magnitude, expected; };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // A larger magnitude is taken at once; otherwise the level falls as level * 0.82 + magnitude *
    // 0.18, e.g. 0.5 and 0.1 give 0.41 + 0.018 = 0.428. A non-finite magnitude counts as 0, and a
    // NaN level is replaced by the magnitude.
    const Case cases[] = { { 0.2f, 0.5f, 0.5f },
                           { 0.5f, 0.0f, 0.41f },
                           { 0.5f, 0.1f, 0.428f },
                           { 0.5f, 0.5f, 0.5f },
                           { 0.5f, nan, 0.41f },
                           { 0.5f, inf, 0.41f },
                           { nan, 0.3f, 0.3f } };
    for (const auto& c : cases)
        EXPECT_NEAR (zintra::nextOutputLevel (c.level, c.magnitude), c.expected, 1e-6f) << c.level << " " << c.magnitude;
}

namespace
{
struct History
{
    zintra::ScopeRing scopeRing;
    std::atomic<int> scopeWriteIndex { 0 }, scopeCount { 0 };
    // Members initialise in declaration order, so the ring and atomics exist before the writer
    // binds to them.
    LevelHistory writer { scopeRing, scopeWriteIndex, scopeCount };

    History() { writer.reset(); }

    void push (const std::vector<float>& peaks, int numSamples, float envelope, bool bypassed = false)
    {
        writer.push (peaks.data(), numSamples, envelope, bypassed);
    }

    std::vector<ScopeColumn> copy() const
    {
        std::vector<ScopeColumn> columns;
        for (const auto& slot : scopeRing)
            columns.push_back (slot);
        return columns;
    }
};
} // namespace

TEST (LevelHistory, ThousandSamplesCloseThreeColumnsWithUpperZero)
{
    History h;
    const std::vector<float> peaks (1000, 0.5f);
    h.push (peaks, 1000, 0.7f);
    // 1000 samples close 1000 / 256 = 3 columns and leave 1000 - 768 = 232 samples pending.
    EXPECT_EQ (h.scopeWriteIndex.load(), 3);
    EXPECT_EQ (h.scopeCount.load(), 3);
    const auto columns = h.copy();
    for (int i = 0; i < 3; ++i)
    {
        // upper and kept are still 0, since upper comes from the column four places earlier and
        // there is none yet.
        EXPECT_EQ (columns[(size_t) i].upper, 0.0f);
        EXPECT_EQ (columns[(size_t) i].kept, 0.0f);
    }

    // 232 samples wait in the accumulator: 24 more close the fourth column.
    h.push (peaks, 23, 0.7f);
    EXPECT_EQ (h.scopeCount.load(), 3);
    h.push (peaks, 1, 0.7f);
    EXPECT_EQ (h.scopeCount.load(), 4);
}

TEST (LevelHistory, UpperComesFourColumnsLaterAndCapsKept)
{
    History h;
    // Column k has a constant peak of levels[k]; the envelope at its close is
    // envelopes[k].
    const float levels[] = { 0.1f, 0.8f, 0.2f, 0.05f, 0.3f, 0.9f, 0.01f, 0.4f };
    const float envelopes[] = { 0.3f, 0.1f, 0.1f, 0.1f, 0.0f, 0.0f, 0.0f, 0.0f };
    for (int k = 0; k < 8; ++k)
    {
        const std::vector<float> peaks (256, levels[k]);
        h.push (peaks, 256, envelopes[k]);
    }
    const auto columns = h.copy();
    for (int k = 4; k < 8; ++k)
    {
        // upper is the larger of the peak and envelope from four columns back, and kept caps it at
        // the column's own peak; e.g. column 5: max(0.8, 0.1) = 0.8, min(0.8, 0.9) = 0.8.
        const float upper = std::max (levels[k - 4], envelopes[k - 4]);
        EXPECT_EQ (columns[(size_t) k].upper, upper) << k;
        EXPECT_EQ (columns[(size_t) k].kept, std::min (upper, levels[k])) << k;
    }
}

TEST (LevelHistory, BypassedColumnsLeaveTheEnvelopeOutAndKeepEverything)
{
    History h;
    // Four processed columns, then eight bypassed ones whose envelope is the
    // stale 0.9 of the last processed block.
    const float levels[] = { 0.1f, 0.8f, 0.2f, 0.05f, 0.3f, 0.9f, 0.01f, 0.4f, 0.2f, 0.1f, 0.6f, 0.02f };
    for (int k = 0; k < 12; ++k)
    {
        const std::vector<float> peaks (256, levels[k]);
        h.push (peaks, 256, k < 4 ? 0.5f : 0.9f, k >= 4);
    }
    const auto columns = h.copy();
    for (int k = 4; k < 12; ++k)
    {
        // Columns 4 to 7 draw on processed columns whose envelope was 0.5; from column 8 on the
        // source columns were bypassed, so e.g. column 8 takes 0.3 alone, not 0.9.
        const float upper = k < 8 ? std::max (levels[k - 4], 0.5f) : levels[k - 4];
        EXPECT_EQ (columns[(size_t) k].upper, upper) << k;
        // Because columns 4 to 11 are themselves bypassed, kept equals upper instead of being
        // capped by their own peak.
        EXPECT_EQ (columns[(size_t) k].kept, upper) << k;
    }
}

TEST (LevelHistory, CountStopsAt512WhileIndexWraps)
{
    History h;
    const std::vector<float> peaks (256 * 100, 0.25f);
    for (int round = 0; round < 6; ++round)
        h.push (peaks, (int) peaks.size(), 0.0f);
    EXPECT_EQ (h.scopeCount.load(), 512);
    // Six rounds of 25600 samples close 600 columns; the count caps at the ring's 512 slots while
    // the index wraps to 600 - 512 = 88.
    EXPECT_EQ (h.scopeWriteIndex.load(), 600 % 512);
}
