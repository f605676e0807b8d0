#include "SeamFader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Wish = zintra::SeamFader::Wish;

// Runs the fader as a processor would over `numSamples` samples of a wet
// signal of 1 and a dry one of 2, switching whenever it is due, and returns
// what is heard; `switches` collects where each switch fell.
std::vector<float> run (zintra::SeamFader& fader, const Wish& wish, int numSamples, int refill,
                        std::vector<int>* switches = nullptr)
{
    std::vector<float> heard;
    auto w = wish;
    while ((int) heard.size() < numSamples)
    {
        if (fader.switchDue (w))
        {
            fader.switched (w, w.chainChange ? refill : 0);
            w.chainChange = false;
            if (switches != nullptr)
                switches->push_back ((int) heard.size());
            continue;
        }
        const int n = fader.samplesBeforeSwitch (w, numSamples - (int) heard.size());
        std::vector<float> wet ((size_t) n, 1.0f), dry ((size_t) n, 2.0f);
        float* wetChannels[] = { wet.data() };
        const float* dryChannels[] = { dry.data() };
        fader.mix (wetChannels, dryChannels, 1, n, w);
        heard.insert (heard.end(), wet.begin(), wet.end());
    }
    return heard;
}

zintra::SeamFader startedAt (double sampleRate, const Wish& wish)
{
    zintra::SeamFader fader;
    fader.prepare (sampleRate);
    fader.start (wish);
    return fader;
}

TEST (SeamFader, BypassCrossfadesToTheDelayedInputOverOneRampAndBack)
{
    auto fader = startedAt (48000.0, { true, 1024, false });
    const int ramp = fader.rampLength();
    ASSERT_EQ (ramp, 480);

    const auto on = run (fader, { false, 1024, false }, 2 * ramp, 0);
    for (int i = 1; i < ramp; ++i)
        ASSERT_GT (on[(size_t) i], on[(size_t) i - 1]) << i; // wet 1 rising to dry 2
    EXPECT_GT (on[0], 1.0f);
    EXPECT_LT (on[(size_t) ramp - 1], 2.0f);
    for (int i = ramp; i < 2 * ramp; ++i)
        ASSERT_EQ (on[(size_t) i], 2.0f) << i;

    const auto off = run (fader, { true, 1024, false }, 2 * ramp, 0);
    EXPECT_LT (off[0], 2.0f);
    EXPECT_EQ (off[(size_t) ramp], 1.0f);
}

TEST (SeamFader, AChangeOfDelayFadesOutJumpsInSilenceAndFadesIn)
{
    auto fader = startedAt (44100.0, { true, 0, false });
    const int ramp = fader.rampLength();

    // LIVE off: the chain restarts with a delay of 1024 to refill.
    std::vector<int> switches;
    const auto heard = run (fader, { true, 1024, true }, 2 * ramp + 1024 + ramp, 1024, &switches);
    ASSERT_EQ (switches, std::vector<int> { ramp });
    EXPECT_EQ (fader.delay(), 1024);
    for (size_t i = 0; i < heard.size(); ++i)
        ASSERT_GT (heard[i], 0.0f) << "no silence at " << i;
    EXPECT_LT (heard[(size_t) ramp - 1], 0.01f);  // faded out
    EXPECT_LT (heard[(size_t) ramp], 0.02f);      // and in again, on the input
    EXPECT_EQ (heard[(size_t) (2 * ramp)], 2.0f);   // which plays while the chain refills
    EXPECT_EQ (heard[(size_t) ramp + 1023], 2.0f);
    EXPECT_LT (heard[(size_t) ramp + 1024], 2.0f); // then the chain fades in
    EXPECT_EQ (heard.back(), 1.0f);
}

TEST (SeamFader, AChainChangeWaitsForTheChainToLeaveTheMix)
{
    // Bypassed, nothing of the chain is heard: it restarts at once.
    auto fader = startedAt (48000.0, { false, 1024, false });
    const int ramp = fader.rampLength();
    std::vector<int> switches;
    run (fader, { false, 1024, true }, 10, 1024, &switches);
    EXPECT_EQ (switches, std::vector<int> { 0 });

    // Heard, it fades out first.
    fader.start ({ true, 1024, false });
    switches.clear();
    const auto heard = run (fader, { true, 1024, true }, ramp + 10, 1024, &switches);
    EXPECT_EQ (switches, std::vector<int> { ramp });
    EXPECT_EQ (heard[(size_t) ramp], 2.0f);
}
// While a processing instance plays the input (its restarted chain
// refilling, and the fades on either side), a bad sample of it is taken in
// as the chain takes its own; steadily bypassed, the input passes as it came.
TEST (SeamFader, ThePlayedInputIsAdmittedUnlessSteadilyBypassed)
{
    for (const bool wet : { true, false })
    {
        SCOPED_TRACE (wet ? "processing" : "bypassed");
        auto fader = startedAt (48000.0, { wet, 1024, false });
        const int ramp = fader.rampLength();
        const int total = 3 * ramp + 1024;
        // In the fade out, early and late in the refill.
        const int bad[] = { ramp / 2, ramp + 10, ramp + 1000 };
        std::vector<float> dry ((size_t) total, 2.0f), heard ((size_t) total, 1.0f);
        dry[(size_t) bad[0]] = std::numeric_limits<float>::quiet_NaN();
        dry[(size_t) bad[1]] = std::numeric_limits<float>::infinity();
        dry[(size_t) bad[2]] = 1.0e30f;

        // A source change, played in pieces short enough that some of the
        // refill is copied a whole piece at a time.
        Wish w { wet, 1024, true };
        for (int done = 0; done < total;)
        {
            if (fader.switchDue (w))
            {
                fader.switched (w, 1024);
                w.chainChange = false;
                continue;
            }
            const int n = fader.samplesBeforeSwitch (w, std::min (100, total - done));
            float* wetChannels[] = { heard.data() + done };
            const float* dryChannels[] = { dry.data() + done };
            fader.mix (wetChannels, dryChannels, 1, n, w);
            done += n;
        }

        if (wet)
        {
            EXPECT_TRUE (std::isfinite (heard[(size_t) bad[0]]));
            EXPECT_EQ (heard[(size_t) bad[1]], 0.0f);
            EXPECT_EQ (heard[(size_t) bad[2]], 1.0e12f);
        }
        else
        {
            EXPECT_TRUE (std::isnan (heard[(size_t) bad[0]]));
            EXPECT_EQ (heard[(size_t) bad[1]], std::numeric_limits<float>::infinity());
            EXPECT_EQ (heard[(size_t) bad[2]], 1.0e30f);
        }
    }
}
} // namespace
