/*
 * Tests two in-place, per-sample gain stages: a punch shaper that boosts attacks and a ring damper
 * that lowers decaying tails. Both expose per-channel state such as gain and fastEnv. hit builds
 * the test signal, and gainsOf feeds it through a stage one sample at a time, recording the gain
 * after each sample. The tests check the boost ceiling, skipping at zero amount, which drum
 * profiles damp, the damper's lower bound, and recovery after non-finite input.
 */
#include "PunchShaper.h"
#include "RingDamper.h"

#include "DrumProfiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace profile = zintra::profile;

using zintra::PunchShaper;
using zintra::RingDamper;

namespace
{
constexpr double rate = 48000.0;

// Silence, then a 200 Hz tone that starts at full level and decays by
// `decayDbPerSecond`.
std::vector<float> hit (float decayDbPerSecond, int numSamples = 48000)
{
    // 4800 samples, or 100 ms at 48 kHz, of leading silence let the envelopes settle at rest
    // before the onset.
    std::vector<float> x (4800, 0.0f);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        // The amplitude is 0.5 * 10^(-d t / 20), so with d = 40 the tone falls 40 dB over its
        // first second. The constant is 2π.
        x.push_back ((float) (0.5 * std::pow (10.0, -decayDbPerSecond * t / 20.0) * std::sin (6.283185307179586 * 200.0 * t)));
    }
    return x;
}

template <typename Stage>
std::vector<float> gainsOf (Stage& stage, const std::vector<float>& input)
{
    // Each sample is processed as a one-sample block on a local copy. gains[i] is therefore the
    // gain in force at sample i, and the stage's output is discarded.
    std::vector<float> gains;
    for (float x : input)
    {
        float* io[] = { &x };
        stage.process (io, 1, 1);
        gains.push_back (stage.channelState (0).gain);
    }
    return gains;
}
} // namespace

TEST (PunchShaper, BoostFollowsAmountUpToSixDb)
{
    struct Case { float percent; float expectedPeak; };
    // 1.9952624 is 10^(6/20), or +6 dB. 50% gives 1 + 0.9952624 / 2 = 1.4976312, half the linear
    // boost above unity. 150% is capped at the same +6 dB.
    const Case cases[] = { { 100.0f, 1.9952624f }, { 50.0f, 1.4976312f }, { 150.0f, 1.9952624f } };
    for (const auto& c : cases)
    {
        PunchShaper punch;
        punch.prepare (rate);
        punch.setParams ({ c.percent });
        const auto gains = gainsOf (punch, hit (0.0f));
        const float peak = *std::max_element (gains.begin(), gains.end());
        // The peak must not exceed the target, apart from float slack, and must come within 0.01
        // of it.
        EXPECT_LE (peak, c.expectedPeak + 1e-6f) << c.percent;
        EXPECT_GT (peak, c.expectedPeak - 0.01f) << c.percent;
        // Once the tone is steady only the waveform's own ripple between the
        // envelopes is left: well under 1 dB.
        EXPECT_LT (gains.back(), 1.08f) << c.percent;
    }
}

TEST (PunchShaper, ZeroSkipsAndKeepsTheSmoothedGain)
{
    PunchShaper punch;
    punch.prepare (rate);
    punch.setParams ({ 100.0f });
    // 240 samples is 5 ms of tone after the silence, short enough that the boost is still raised
    // when processing stops.
    auto x = hit (0.0f, 240); // stop while the boost is up
    float* io[] = { x.data() };
    punch.process (io, 1, (int) x.size());
    const auto held = punch.channelState (0);
    ASSERT_GT (held.gain, 1.5f);

    // A zero, a tiny and a negative amount must each leave the samples bit for bit unchanged. They
    // must also leave the state frozen, so gain and fastEnv keep exactly the values captured
    // above.
    for (float percent : { 0.0f, 0.005f, -20.0f })
    {
        punch.setParams ({ percent });
        auto y = hit (0.0f, 2400);
        const auto original = y;
        float* yio[] = { y.data() };
        punch.process (yio, 1, (int) y.size());
        EXPECT_EQ (y, original);
        EXPECT_EQ (punch.channelState (0).gain, held.gain);
        EXPECT_EQ (punch.channelState (0).fastEnv, held.fastEnv);
    }
}

TEST (RingDamper, OnlyTheSnareDampsAndNeverBelowItsFloor)
{
    for (int source = 0; source < profile::numSources; ++source)
    {
        RingDamper damper;
        damper.prepare (rate);
        // Each source takes its profile's ringDamp amount. Only source 1 is expected to alter the
        // signal; every other source must pass it exactly.
        damper.setParams ({ profile::row (source)[profile::ringDamp] });
        const auto input = hit (40.0f);
        auto output = input;
        float* io[] = { output.data() };
        damper.process (io, 1, (int) output.size());

        if (source != 1)
        {
            EXPECT_EQ (output, input) << "source " << source;
            continue;
        }
        // A second damper at amount 1 records its per-sample gain. Its lowest gain must stay at or
        // above -5.11 dB yet go below -1 dB on the decaying tail.
        RingDamper probe;
        probe.prepare (rate);
        probe.setParams ({ 1.0f });
        const auto gains = gainsOf (probe, input);
        const float lowest = *std::min_element (gains.begin(), gains.end());
        EXPECT_GE (lowest, std::pow (10.0f, -5.11f / 20.0f) - 1e-6f);
        EXPECT_LT (lowest, std::pow (10.0f, -1.0f / 20.0f)); // the decaying tail is lowered
        EXPECT_NE (output, input);
    }
}

TEST (RingDamper, SteadyToneIsLeftAlmostUntouched)
{
    RingDamper damper;
    damper.prepare (rate);
    damper.setParams ({ 1.0f });
    // A tone with no decay leaves the last gain above -1.5 dB.
    const auto gains = gainsOf (damper, hit (0.0f));
    // Between the peaks of a steady tone the fast envelope dips below the
    // slow one, so a small, steady reduction remains.
    EXPECT_GT (gains.back(), std::pow (10.0f, -1.5f / 20.0f));
}

TEST (Shapers, RecoverAfterNonFiniteInput)
{
    PunchShaper punch;
    punch.prepare (rate);
    punch.setParams ({ 100.0f });
    RingDamper damper;
    damper.prepare (rate);
    damper.setParams ({ 1.0f });

    // An infinite block with a NaN at index 7 runs through both stages in series. The decaying
    // tone that follows must come out finite at every sample, so neither stage's state may stay
    // poisoned.
    std::vector<float> bad (32, std::numeric_limits<float>::infinity());
    bad[7] = std::numeric_limits<float>::quiet_NaN();
    float* io[] = { bad.data() };
    punch.process (io, 1, (int) bad.size());
    damper.process (io, 1, (int) bad.size());

    auto good = hit (10.0f, 4800);
    float* gio[] = { good.data() };
    punch.process (gio, 1, (int) good.size());
    damper.process (gio, 1, (int) good.size());
    for (float v : good)
        ASSERT_TRUE (std::isfinite (v));
}
