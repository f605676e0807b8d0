#include "BleedMeasure.h"
#include "DemoClip.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace zintra::test;

namespace
{
// Bleed in the synthesised clips sits 20 dB under the target drum. The floors
// below are what the compiled-in models must at least achieve at default
// settings; the snare's are low because the snare model removes little, and
// least within hits, where it is trained to keep its drum first.
TEST (EndToEnd, FullPrecisionRemovesBleedDuringAndBetweenHits)
{
    const struct
    {
        zintra::demo::Target target;
        int source;
        double minInHitsDb, minBetweenHitsDb;
    } cases[] = {
        { zintra::demo::Target::kick, 0, 2.0, 2.0 },
        { zintra::demo::Target::snare, 1, 0.2, 0.2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const auto clip = zintra::demo::makeClip (48000.0, c.target);
        const auto e = zintra::render::measureBleed (clip.target, clip.bleed, clip.hitStarts, 48000.0, c.source);

        EXPECT_GT (e.bleedReductionInHitsDb(), c.minInHitsDb);
        EXPECT_GT (e.bleedReductionBetweenHitsDb(), c.minBetweenHitsDb);
        EXPECT_GT (e.targetChangeInHitsDb(), -1.0) << "the drum itself is kept";
    }
}

// Cross-correlation of a and b at lags -maxLag..maxLag; returns the best lag.
int bestLag (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int maxLag)
{
    int best = 0;
    double bestValue = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = std::max (0, -lag); i < std::min (a.getNumSamples(), b.getNumSamples() - lag); ++i)
            sum += (double) a.getSample (0, i) * b.getSample (0, i + lag);
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

TEST (EndToEnd, BypassedAndProcessedOutputsStayTimeAligned)
{
    const auto clip = zintra::demo::makeClip (48000.0, zintra::demo::Target::snare);
    juce::AudioBuffer<float> track (2, clip.track.getNumSamples());
    for (int c = 0; c < 2; ++c)
        track.copyFrom (c, 0, clip.track, 0, 0, track.getNumSamples());

    auto processed = makePrepared (48000.0, 512);
    auto bypassed = makePrepared (48000.0, 512);
    setParameter (*bypassed, "bypass", 1.0f);
    ASSERT_EQ (bypassed->getLatencySamples(), 1024);

    const auto processedOut = processInBlocks (*processed, track, 512);
    const auto bypassedOut = processInBlocks (*bypassed, track, 512);

    for (int i = 1024; i < track.getNumSamples(); i += 97)
        ASSERT_EQ (bypassedOut.getSample (0, i), track.getSample (0, i - 1024)) << i;
    EXPECT_EQ (bestLag (bypassedOut, processedOut, 64), 0);
    processed->cancelPendingUpdate();
}
} // namespace
