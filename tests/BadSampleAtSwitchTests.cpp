// A bad input sample that arrives while a switch fades or while the chain
// refills after one: a processing instance plays the input itself then, and
// must admit it exactly as its chain does.

#include "AdmissibleSample.h"
#include "BadSampleAtSwitch.h"
#include "SeamFader.h"
#include "SwitchRender.h"

#include <gtest/gtest.h>

using namespace zintra::test;

namespace
{
// The sample where the switch from scenario.before to scenario.after takes place.
constexpr double rate = 48000.0;
constexpr int seam = 4096;
// Whatever a bad sample left behind has gone 100 ms later, once it has come
// through full precision's delay.
constexpr int forgetSamples = 4800 + ZintraProcessor::fullPrecisionLatency;

// The controls in force before the seam and those applied at it.
struct Scenario
{
    Controls before, after;
};

// A default Controls is full precision; each named variant changes one field from there.
Scenario scenarioFor (SwitchAround what)
{
    Controls fullPrecision, live, bypassed, kick;
    live.live = true;
    bypassed.bypassed = true;
    kick.source = 0;
    switch (what)
    {
        case SwitchAround::liveOff: return { live, fullPrecision };
        case SwitchAround::liveOn: return { fullPrecision, live };
        case SwitchAround::sourceChange: return { fullPrecision, kick };
        case SwitchAround::bypassOn: return { fullPrecision, bypassed };
        case SwitchAround::bypassOff: return { bypassed, fullPrecision };
    }
    // Reached only for a value outside the five listed, and gives two default Controls.
    return {};
}

class BadSampleAtSwitch : public ::testing::TestWithParam<SwitchAround>
{
};

TEST_P (BadSampleAtSwitch, IsPlayedAsTheAdmittedSampleOutsideSteadyBypass)
{
    const auto what = GetParam();
    const auto scenario = scenarioFor (what);
    const int ramp = zintra::SeamFader::rampSamplesAt (rate);
    const auto offsets = badSampleOffsets (150);
    // Long enough for the last offset plus forgetSamples, with 1024 more samples to spare.
    const int length = seam + offsets.back() + forgetSamples + 1024;

    // A precondition: the table's admitted values must be what admissibleSample makes of each bad
    // value, or every comparison below would be measured against the wrong reference.
    for (const auto& bad : badValuesAtSwitch)
        ASSERT_EQ (zintra::admissibleSample (bad.value), bad.admitted) << bad.name;

    // Silent where the bad samples go, so one run with silence there stands
    // for every offset.
    auto input = makeNoise (2, length, 0.5f, 31);
    for (size_t k = 0; k < offsets.size(); ++k)
        input.setSample ((int) (k % 2), seam + offsets[k], 0.0f);

    // 4096 is not a multiple of 37, so with 37-sample blocks the seam falls inside a block.
    for (const int blockSize : { 1, 37, 512 })
    {
        const auto runWith = [&] (int at, int channel, float value)
        {
            auto withSample = input;
            withSample.setSample (channel, at, value);
            return render (withSample, rate, blockSize, Route::parameter, scenario.before,
                           { { seam, scenario.after } })
                .output;
        };
        const auto silentThere = render (input, rate, blockSize, Route::parameter, scenario.before,
                                         { { seam, scenario.after } })
                                     .output;

        for (size_t k = 0; k < offsets.size(); ++k)
        {
            const int at = seam + offsets[k], channel = (int) (k % 2);
            // A single run holding the fourth entry's admitted value serves as the reference for
            // every bad value whose admitted value is not zero.
            const auto limitThere = runWith (at, channel, badValuesAtSwitch[3].admitted);
            for (const auto& bad : badValuesAtSwitch)
            {
                SCOPED_TRACE (std::string (bad.name) + " at " + std::to_string (offsets[k]) + ", blocks of "
                              + std::to_string (blockSize));
                const auto out = runWith (at, channel, bad.value);
                // A value admitted as zero must play like the silence already at that spot; any
                // other must play like the limitThere run.
                const auto& admitted = bad.admitted == 0.0f ? silentThere : limitThere;
                // The comparison stops at at + forgetSamples, once the bad sample has had time to
                // pass out of the chain.
                const auto breach = firstBreach (out, admitted, what, seam, ramp, at + forgetSamples);
                // -1 means no breach; otherwise the message gives where it fell relative to the
                // seam, the channel and the sample found there.
                EXPECT_EQ (breach.at, -1) << breach.what << " at " << breach.at - seam << " from the switch, channel "
                                          << breach.channel << ": " << out.getSample (breach.channel, std::max (0, breach.at));
            }
        }
    }
}

// Each row's test name comes from nameOf, so a failure names the switch it happened at.
INSTANTIATE_TEST_SUITE_P (EverySwitch, BadSampleAtSwitch,
                          ::testing::Values (SwitchAround::liveOff, SwitchAround::liveOn, SwitchAround::sourceChange,
                                             SwitchAround::bypassOn, SwitchAround::bypassOff),
                          [] (const ::testing::TestParamInfo<SwitchAround>& row) { return std::string (nameOf (row.param)); });
} // namespace
