#include "Crossfader.h"
#include "SeamFader.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Mixes a second side of 2 into a first of 1, `numSamples` at a time.
std::vector<float> mixed (zintra::Crossfader& fader, int numSamples, bool towardsSecond)
{
    std::vector<float> first ((size_t) numSamples, 1.0f), second ((size_t) numSamples, 2.0f);
    float* firstChannels[] = { first.data() };
    const float* secondChannels[] = { second.data() };
    fader.mix (firstChannels, secondChannels, 1, numSamples, towardsSecond);
    return first;
}

TEST (Crossfader, MovesBetweenTheSidesOverOneRampWithNoCornerOrGap)
{
    zintra::Crossfader fader;
    fader.prepare (44100.0);
    const int ramp = zintra::SeamFader::rampSamplesAt (44100.0);
    ASSERT_TRUE (fader.settledOn (false));

    const auto heard = mixed (fader, 2 * ramp, true);
    EXPECT_GT (heard[0], 1.0f);
    EXPECT_LT (heard[0], 1.0001f); // a raised ramp starts without a step
    for (int i = 1; i < ramp; ++i)
        ASSERT_GT (heard[(size_t) i], heard[(size_t) i - 1]) << i;
    EXPECT_LT (heard[(size_t) ramp - 1], 2.0f);
    for (int i = ramp; i < 2 * ramp; ++i)
        ASSERT_EQ (heard[(size_t) i], 2.0f) << i;
    EXPECT_TRUE (fader.settledOn (true));
}

TEST (Crossfader, TurnsBackFromWhereItStands)
{
    zintra::Crossfader fader;
    fader.prepare (48000.0);
    const auto there = mixed (fader, 100, true);
    ASSERT_FALSE (fader.settledOn (true));

    // Back after 100 samples, from the level it stood at, with no step.
    const auto back = mixed (fader, 101, false);
    EXPECT_FLOAT_EQ (back[0], there[99]);
    for (int i = 1; i < 100; ++i)
        ASSERT_LT (back[(size_t) i], back[(size_t) i - 1]) << i;
    EXPECT_EQ (back[100], 1.0f);
    EXPECT_TRUE (fader.settledOn (false));

    // A jump settles at once, with nothing to fade.
    fader.jumpTo (true);
    EXPECT_TRUE (fader.settledOn (true));
    EXPECT_EQ (mixed (fader, 3, true)[0], 2.0f);
}
} // namespace
