/*
 * Tests a multiband expander that splits each channel into bands and lowers each band's gain
 * toward a floor while its level sits below a threshold. makeDebleedParams maps an amount percent
 * and a source profile row to threshold, ratio, floor and slope, and the split frequencies follow
 * from the source and the sample rate. Separately, a per-sample mark given to process restarts a
 * tail protection: a countdown that holds every band open and then fades the hold per band.
 * DebleedFixture wraps setParams, prepare and a mono process call, so most tests drive the
 * expander one channel at a time.
 */
#include "Debleed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace profile = zintra::profile;

using zintra::Debleed;

namespace
{
std::vector<float> noise (int numSamples, float amplitude, unsigned seed = 1)
{
    // A fixed seed makes each noise vector repeat exactly between runs, so two fixtures fed the
    // same call see identical input.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> x ((size_t) numSamples);
    for (auto& v : x)
        v = dist (rng);
    return x;
}

struct DebleedFixture
{
    Debleed debleed;

    DebleedFixture (int source, double rate, float amountPercent = 50.0f, int channels = 1)
    {
        debleed.setParams (zintra::makeDebleedParams (amountPercent, profile::row (source)));
        debleed.prepare (rate, channels);
    }

    // x is taken by value, so the caller's vector stays as it was and the processed copy comes
    // back; a null tailStarts means no sample restarts the protection.
    std::vector<float> run (std::vector<float> x, const std::uint8_t* tailStarts = nullptr)
    {
        float* io[] = { x.data() };
        debleed.process (io, 1, (int) x.size(), tailStarts);
        return x;
    }
};
} // namespace

TEST (DebleedRecord, FollowsAmountAndProfile)
{
    struct Case { float percent; float threshold, ratio, floor, slope; };
    // At 50 percent every field lies halfway between its 0 and 100 values, for example threshold
    // 22 + 0.5 x (5 - 22) = 13.5 dB. The 250 and -10 rows check that the percent is clamped to
    // that range.
    const Case cases[] = { { 0.0f, 22.0f, 1.5f, -4.0f, 0.5f },
                           { 50.0f, 13.5f, 3.75f, -16.0f, 1.35f },
                           { 100.0f, 5.0f, 6.0f, -28.0f, 2.2f },
                           { 250.0f, 5.0f, 6.0f, -28.0f, 2.2f },
                           { -10.0f, 22.0f, 1.5f, -4.0f, 0.5f } };
    for (const auto& c : cases)
    {
        const auto p = zintra::makeDebleedParams (c.percent, profile::row (0));
        EXPECT_FLOAT_EQ (p.thresholdDb, c.threshold) << c.percent;
        EXPECT_FLOAT_EQ (p.ratio, c.ratio) << c.percent;
        EXPECT_FLOAT_EQ (p.floorDb, c.floor) << c.percent;
        EXPECT_FLOAT_EQ (p.ratioSlope, c.slope) << c.percent;
        // amount stays 1 at every percent here, and the start frequency and the tail lengths stay
        // fixed too; only the four expansion fields follow the percent.
        EXPECT_EQ (p.amount, 1.0f);
        EXPECT_EQ (p.startHz, 220.0f);
        EXPECT_EQ (p.tailTopMs, 160.0f);
        EXPECT_EQ (p.tailBottomMs, 15.0f);
    }
}

TEST (DebleedSplitter, FrequenciesPerSourceAndRate)
{
    struct Case { int source; double rate; std::vector<float> hz; };
    // Splits double from the source's start frequency and stop before 0.9 x Nyquist. Snare at 96
    // kHz keeps 28800 Hz because it is under 43200 Hz, but at 48 kHz it stops at 14400 Hz because
    // 28800 Hz is over 21600 Hz.
    const std::vector<Case> cases = {
        { 0, 48000.0, { 220, 440, 880, 1760, 3520, 7040 } },
        { 0, 44100.0, { 220, 440, 880, 1760, 3520, 7040 } },
        { 1, 44100.0, { 900, 1800, 3600, 7200, 14400 } },
        { 1, 48000.0, { 900, 1800, 3600, 7200, 14400 } },
        { 1, 96000.0, { 900, 1800, 3600, 7200, 14400, 28800 } },
        { 2, 48000.0, { 900, 1800, 3600, 7200, 14400 } },
        { 3, 48000.0, { 550, 1100, 2200, 4400, 8800, 17600 } },
        { 1, 1800.0, {} }, // start at or above 0.9 x Nyquist: no split
    };
    for (const auto& c : cases)
    {
        DebleedFixture f (c.source, c.rate);
        ASSERT_EQ (f.debleed.getNumSplits(), (int) c.hz.size()) << "source " << c.source << " at " << c.rate;
        for (size_t k = 0; k < c.hz.size(); ++k)
            EXPECT_EQ (f.debleed.getSplitCoef ((int) k), (float) std::exp (-6.283185307179586 * c.hz[k] / c.rate));
    }
}

TEST (DebleedSplitter, ReconstructsInputAtUnityGains)
{
    // A protection restarted on every sample keeps every band's target, and
    // so its gain, at exactly 1.
    for (int source = 0; source < profile::numSources; ++source)
    {
        for (double rate : { 44100.0, 96000.0 })
        {
            DebleedFixture f (source, rate, 100.0f);
            const auto x = noise (8192, 0.8f, (unsigned) source + 3);
            // A mark on every sample keeps every gain at 1, so any difference from the input would
            // come from the band split not summing back.
            const std::vector<std::uint8_t> always (x.size(), 1);
            const auto y = f.run (x, always.data());
            for (size_t i = 0; i < x.size(); ++i)
                ASSERT_NEAR (y[i], x[i], 1e-6f) << "source " << source << " sample " << i;
        }
    }
}

TEST (DebleedSplitter, PassesUnchangedWithoutSplitsOrAmountOrChannels)
{
    struct Case { double rate; float amount; int preparedChannels; };
    // No splits at 1800 Hz, zero amount and zero prepared channels each leave the buffer
    // bit-identical, not merely close.
    const Case cases[] = { { 1800.0, 1.0f, 1 }, { 48000.0, 0.0f, 1 }, { 48000.0, 1.0f, 0 } };
    for (const auto& c : cases)
    {
        Debleed d;
        auto p = zintra::makeDebleedParams (100.0f, profile::row (1));
        p.amount = c.amount;
        d.setParams (p);
        d.prepare (c.rate, c.preparedChannels);
        auto x = noise (4096, 0.5f);
        const auto original = x;
        float* io[] = { x.data() };
        d.process (io, 1, (int) x.size());
        EXPECT_EQ (x, original);
    }
}

TEST (DebleedSplitter, MonoPreparedLeavesSecondChannelAlone)
{
    Debleed d;
    d.setParams (zintra::makeDebleedParams (100.0f, profile::row (1)));
    d.prepare (48000.0, 1);
    // Only a's second half drops by 60 dB, so the expander has something to lower there; b is
    // processed as a second channel that the mono preparation never touches.
    auto a = noise (48000, 0.5f, 1), b = noise (48000, 0.5f, 2);
    const auto originalB = b;
    for (size_t i = 24000; i < a.size(); ++i)
        a[i] *= 0.001f;
    const auto originalA = a;
    float* io[] = { a.data(), b.data() };
    d.process (io, 2, (int) a.size());
    EXPECT_EQ (b, originalB);
    EXPECT_NE (a, originalA);
}

TEST (DebleedExpander, LowersBleedBetweenHitsDownToTheFloor)
{
    DebleedFixture f (1, 48000.0, 100.0f);
    auto x = noise (24000, 0.5f);
    // 0.005 against 0.5 is 40 dB down.
    const auto quiet = noise (48000, 0.005f, 9); // 40 dB down: far below every band's threshold
    x.insert (x.end(), quiet.begin(), quiet.end());
    const auto y = f.run (x);

    // The part below 900 Hz passes, so compare the energy above it with a
    // differentiator as a crude high-pass.
    auto highEnergy = [] (const std::vector<float>& v, size_t from, size_t to)
    {
        double e = 0;
        for (size_t i = from + 1; i < to; ++i)
            e += (double) (v[i] - v[i - 1]) * (v[i] - v[i - 1]);
        return e;
    };
    const double before = highEnergy (x, 48000, 72000), after = highEnergy (y, 48000, 72000);
    const double dropDb = 10.0 * std::log10 (after / before);
    EXPECT_LT (dropDb, -20.0);
    // At 100 percent the last band's floor of -28 dB scaled by 1 + 2.2 is about -89.6 dB, so a
    // drop above -60 dB shows the shallower lower bands and the floors stopping it.
    EXPECT_GT (dropDb, -60.0); // floors stop the expansion: last band at -28 x 3.2 dB
    for (int k = 0; k < f.debleed.getNumSplits(); ++k)
        EXPECT_LT (f.debleed.bandState (0, k).gain, 0.2f) << "band " << k;
}

TEST (DebleedExpander, FallsWithFallTimeAndRisesWithRiseTime)
{
    const double rate = 48000.0;
    DebleedFixture f (1, rate, 100.0f);
    const int last = f.debleed.getNumSplits() - 1;
    // One-pole coefficients for a 90 ms fall and a 1 ms rise: at 48 kHz these are exp(-1/4320),
    // about 0.99977, and exp(-1/48), about 0.9794.
    const float fall = (float) std::exp (-1.0 / (0.090 * rate));
    const float rise = (float) std::exp (-1.0 / (0.001 * rate));

    // Silence after loud noise: once the level has sunk far below the
    // threshold the target sits at the band's floor, and the gain closes the
    // distance by the fall coefficient per sample.
    f.run (noise (24000, 0.5f));
    f.run (std::vector<float> (4800, 0.0f));
    const float floorGain = std::pow (10.0f, -28.0f * (1.0f + 2.2f) / 20.0f);
    float before = f.debleed.bandState (0, last).gain;
    f.run (std::vector<float> (1, 0.0f));
    float after = f.debleed.bandState (0, last).gain;
    // A single-sample step that shrinks the distance to the floor by exactly the fall coefficient
    // shows a one-pole approach toward the floor.
    EXPECT_NEAR ((after - floorGain) / (before - floorGain), fall, 1e-4f);

    // A loud return lifts the level above the threshold: target 1, closed
    // at the rise coefficient once the level has built up.
    f.run (noise (240, 0.5f, 4));
    before = f.debleed.bandState (0, last).gain;
    f.run (noise (1, 0.5f, 5));
    after = f.debleed.bandState (0, last).gain;
    // Same check toward a target of 1; the wider tolerance allows for the level still settling
    // after 240 samples.
    EXPECT_NEAR ((1.0f - after) / (1.0f - before), rise, 1e-3f);
}

TEST (DebleedTail, FactorHoldsThenFadesPerBand)
{
    struct Case { int source; int band; int lengthSamples; };
    // 48 kHz: hold 1200 samples; kick first band 6520 (about 136 ms), last
    // band 720 (15 ms); snare 7680 (160 ms) in every band.
    const Case cases[] = { { 0, 0, 6520 }, { 0, 5, 720 }, { 1, 0, 7680 }, { 1, 4, 7680 } };
    for (const auto& c : cases)
    {
        DebleedFixture f (c.source, 48000.0);
        auto& d = f.debleed;
        EXPECT_EQ (d.tailFactor (-1, c.band), 0.0f);
        EXPECT_EQ (d.tailFactor (0, c.band), 1.0f);
        EXPECT_EQ (d.tailFactor (1199, c.band), 1.0f);
        // Halfway through the fade the factor is within one or two steps of 0.5, which shows a
        // linear fade.
        EXPECT_NEAR (d.tailFactor (1200 + c.lengthSamples / 2, c.band), 0.5f, 2.0f / c.lengthSamples);
        EXPECT_GT (d.tailFactor (1200 + c.lengthSamples - 1, c.band), 0.0f);
        EXPECT_EQ (d.tailFactor (1200 + c.lengthSamples, c.band), 0.0f);
    }
}

TEST (DebleedTail, CountsDownInProcessAndRestartsOnAMark)
{
    DebleedFixture f (0, 48000.0);
    // The counter starts at hold plus the longest fade: 1200 + 7680 = 8880 samples.
    const int full = 1200 + 7680;
    f.debleed.startTailProtection();
    EXPECT_EQ (f.debleed.getTailCounter(), full);
    f.run (std::vector<float> (1000, 0.0f));
    EXPECT_EQ (f.debleed.getTailCounter(), full - 1000);

    std::vector<std::uint8_t> marks (1000, 0);
    marks[600] = 1;
    // The mark at index 600 restarts the count there, and samples 600 to 999 then count 400 down,
    // so the marked sample itself takes one step.
    f.run (std::vector<float> (1000, 0.0f), marks.data());
    EXPECT_EQ (f.debleed.getTailCounter(), full - 400);

    // Running a full count of samples reaches 0, and the counter stays there rather than going
    // negative.
    f.run (std::vector<float> ((size_t) full, 0.0f));
    EXPECT_EQ (f.debleed.getTailCounter(), 0);
}

TEST (DebleedTail, ProtectionKeepsTheTailOpen)
{
    // The same quiet tail after loud noise, with and without a protection
    // started on the tail's first sample. Held open, every band's target is
    // 1 for 25 ms; the snare's bands then fade over 160 ms, so 100 to 150 ms
    // in they still let clearly more through.
    const auto loud = noise (24000, 0.5f), tail = noise (12000, 0.005f, 7);
    std::vector<std::uint8_t> marks (tail.size(), 0);
    marks[0] = 1;
    // Both fixtures take the same loud noise first, so their states match until the tail, where
    // only one gets the mark.
    DebleedFixture open (1, 48000.0, 100.0f), closed (1, 48000.0, 100.0f);
    open.run (loud);
    closed.run (loud);

    const std::vector<float> holdPart (tail.begin(), tail.begin() + 1200);
    const std::vector<float> restPart (tail.begin() + 1200, tail.end());
    open.run (holdPart, marks.data());
    closed.run (holdPart);
    const int last = open.debleed.getNumSplits() - 1;
    EXPECT_GT (open.debleed.bandState (0, last).gain, 0.999f);
    EXPECT_LT (closed.debleed.bandState (0, last).gain, 0.9f);

    const auto yOpen = open.run (restPart), yClosed = closed.run (restPart);
    double eOpen = 0, eClosed = 0;
    // Samples 3600 to 5999 of restPart lie 4800 to 7200 samples into the tail, 100 to 150 ms,
    // inside the snare's 160 ms fade. The difference of neighbouring samples weights the upper
    // bands.
    for (size_t i = 3600; i < 6000; ++i)
    {
        eOpen += (double) (yOpen[i] - yOpen[i - 1]) * (yOpen[i] - yOpen[i - 1]);
        eClosed += (double) (yClosed[i] - yClosed[i - 1]) * (yClosed[i] - yClosed[i - 1]);
    }
    EXPECT_GT (10.0 * std::log10 (eOpen / eClosed), 3.0);
}

TEST (DebleedRobustness, RecoversAfterNonFiniteInput)
{
    DebleedFixture f (1, 48000.0);
    // NaN throughout, plus a negative infinity, puts non-finite values into every filter and level
    // state; the following noise must come out finite.
    std::vector<float> bad (64, std::numeric_limits<float>::quiet_NaN());
    bad[5] = -std::numeric_limits<float>::infinity();
    f.run (bad);
    const auto y = f.run (noise (4800, 0.5f));
    for (float v : y)
        ASSERT_TRUE (std::isfinite (v));
}
