#include "BandExpander.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using zintra::BandExpander;

namespace
{
using Band = std::pair<int, int>;

std::vector<Band> bandsOf (const BandExpander& e)
{
    std::vector<Band> bands;
    for (int b = 0; b < e.bandCount; ++b)
        bands.emplace_back (e.bandStart[b], e.bandEnd[b]);
    return bands;
}

BandExpander prepared (float startHz, float amount, double sampleRate = 48000.0)
{
    BandExpander e;
    e.prepare (sampleRate);
    BandExpander::Params p;
    p.startHz = startHz;
    p.amount = amount;
    e.setParams (p);
    return e;
}

TEST (BandExpander, BandsAt48kHz)
{
    struct Case
    {
        float startHz;
        int count;
        Band first, last;
    };
    const Case cases[] = {
        { 900.0f, 7, { 20, 31 }, { 323, 512 } },
        { 220.0f, 10, { 5, 8 }, { 323, 512 } },
        { 550.0f, 9, { 12, 19 }, { 504, 512 } },
        { 50.0f, 12, { 3, 4 }, { 376, 512 } }, // starts are raised to 100 Hz
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.startHz);
        const auto bands = bandsOf (prepared (c.startHz, 1.0f));
        ASSERT_EQ ((int) bands.size(), c.count);
        EXPECT_EQ (bands.front(), c.first);
        EXPECT_EQ (bands.back(), c.last);
        for (size_t b = 1; b < bands.size(); ++b)
            EXPECT_EQ (bands[b].first, bands[b - 1].second) << "bands follow each other without gaps";
    }

    EXPECT_EQ (bandsOf (prepared (900.0f, 1.0f)),
               (std::vector<Band> { { 20, 31 }, { 31, 50 }, { 50, 79 }, { 79, 126 }, { 126, 202 }, { 202, 323 }, { 323, 512 } }));
}

// Runs `frames` frames of a flat spectrum at `level` and returns the gains of the last one.
std::vector<float> run (BandExpander& e, float level, int frames, int channel = 0)
{
    std::vector<float> magnitudes (513, level), gain;
    for (int f = 0; f < frames; ++f)
    {
        gain.assign (513, 1.0f);
        e.processFrame (magnitudes.data(), channel, gain.data());
    }
    return gain;
}

TEST (BandExpander, NoAmountLeavesGainsAndStateAlone)
{
    auto e = prepared (900.0f, 0.0f);
    const auto gain = run (e, 1.0f, 5);
    EXPECT_EQ (gain, std::vector<float> (513, 1.0f));
    EXPECT_EQ (e.bandState[0][0].peak, 0.0f);
    EXPECT_EQ (e.bandState[0][0].envelope, 0.0f);
}

TEST (BandExpander, SteadyLevelPassesAndAFallIsExpandedThreeToOneDownToTheFloor)
{
    auto e = prepared (900.0f, 0.5f);

    EXPECT_EQ (run (e, 1.0f, 400), std::vector<float> (513, 1.0f));

    // 34 dB down: once the envelope has followed, it sits under the threshold
    // (12 dB below the slowly decaying peak) and the 3:1 expansion applies.
    const auto gain = run (e, 0.02f, 60);
    const auto& band = e.bandState[0][2];
    const float threshold = band.peak * e.thresholdGain;
    ASSERT_LT (band.envelope, threshold);
    const float g = std::pow (band.envelope / threshold, 2.0f);
    ASSERT_GT (g, e.floorGain);
    EXPECT_NEAR (gain[60], 1.0f + (g - 1.0f) * 0.5f, 1e-5f);
    EXPECT_LT (gain[60], 0.9f);

    // Silence: the gain rests on the floor, applied at half strength.
    const auto floored = run (e, 0.0f, 30);
    EXPECT_NEAR (floored[60], 1.0f + (e.floorGain - 1.0f) * 0.5f, 1e-6f);

    // Bins below the first band and the Nyquist bin are never touched.
    for (int k : { 0, 19, 512 })
        EXPECT_EQ (floored[(size_t) k], 1.0f) << k;

    // Channel 1 has its own state.
    EXPECT_EQ (run (e, 1.0f, 1, 1)[60], 1.0f);
}

TEST (BandExpander, ResetForgetsTheBandsHistory)
{
    auto e = prepared (900.0f, 1.0f);
    run (e, 1.0f, 100);
    EXPECT_LT (run (e, 0.01f, 80)[60], 0.5f);
    e.reset();
    EXPECT_EQ (run (e, 0.01f, 1)[60], 1.0f);
}
} // namespace
