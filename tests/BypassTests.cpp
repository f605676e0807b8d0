/*
 * Tests the bypass delay: in bypass, the first two main channels come out delayed by the reported
 * latency, capped at 8191, through rings shared by the bypass parameter's path in processBlock and
 * by processBlockBypassed. The rings carry over across blocks and routes and between bypassed
 * periods, keep taking input while the delay is zero, and leave the sidechain untouched. Where
 * reportLatency is never called, the tests expect a delay of 1024. Last, the scope history written
 * in bypass must show nothing removed.
 */
#include "BufferChecks.h"
#include "ProcessorHarness.h"
#include "SeamFader.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zintra::test;

namespace
{
enum class BypassRoute
{
    parameter,       // "bypass" on: processBlock's own bypass path
    hostBypassCall   // the host calls processBlockBypassed
};

// Sends one block down whichever bypass route the test names.
void runBypassed (ZintraProcessor& processor, juce::AudioBuffer<float>& block, BypassRoute route)
{
    juce::MidiBuffer midi;
    if (route == BypassRoute::parameter)
        processor.processBlock (block, midi);
    else
        processor.processBlockBypassed (block, midi);
}

// Each block is a view onto result's own channel pointers, so the processor writes into result in
// place; the last block is shorter when blockSize does not divide the length.
juce::AudioBuffer<float> bypassInBlocks (ZintraProcessor& processor, const juce::AudioBuffer<float>& signal,
                                         int blockSize, BypassRoute route)
{
    juce::AudioBuffer<float> result (signal);
    for (int start = 0; start < result.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, result.getNumSamples() - start);
        juce::AudioBuffer<float> block (result.getArrayOfWritePointers(), result.getNumChannels(), start, length);
        runBypassed (processor, block, route);
    }
    return result;
}

// Exact equality: the output before the delay has passed must be silence, which holds because a
// newly prepared processor's rings start out silent.
void expectDelayed (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int channel, int delay)
{
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        const float expected = i >= delay ? in.getSample (channel, i - delay) : 0.0f;
        ASSERT_EQ (out.getSample (channel, i), expected) << "channel " << channel << " sample " << i;
    }
}

struct DelayCase
{
    int reportedLatency;
    int expectedDelay;
};

class BypassDelayTest : public ::testing::TestWithParam<BypassRoute>
{
};

TEST_P (BypassDelayTest, DelaysByTheReportedLatencyCappedAt8191AcrossBlocks)
{
    // A reported latency of 20000 is above the cap, so it is delayed by only 8191.
    const DelayCase cases[] = { { 0, 0 }, { 1024, 1024 }, { 300, 300 }, { 8191, 8191 }, { 20000, 8191 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reportedLatency);
        auto processor = makePrepared (48000.0, 512);
        processor->reportLatency (c.reportedLatency);
        setParameter (*processor, "bypass", 1.0f);

        const auto input = makeNoise (2, 20000);
        // 333 does not divide the ring size, so the ring wraps mid-block.
        const auto output = bypassInBlocks (*processor, input, 333, GetParam());
        expectDelayed (input, output, 0, c.expectedDelay);
        expectDelayed (input, output, 1, c.expectedDelay);
    }
}

TEST_P (BypassDelayTest, RingCarriesOverBetweenBypassedPeriods)
{
    auto processor = makePrepared (48000.0, 512);
    setParameter (*processor, "bypass", 1.0f);

    // 2048 samples of noise fill the rings; with the 1024-sample delay, the silent second period
    // should play back the first period's last 1024 samples.
    const auto first = makeNoise (2, 2048, 0.5f, 1);
    bypassInBlocks (*processor, first, 512, GetParam());

    // A later bypassed period starts with what the rings held at the end of
    // the previous one, not with silence.
    juce::AudioBuffer<float> second (2, 1024);
    second.clear();
    const auto output = bypassInBlocks (*processor, second, 512, GetParam());
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ (output.getSample (0, i), first.getSample (0, 1024 + i)) << i;
}

INSTANTIATE_TEST_SUITE_P (BothRoutes, BypassDelayTest,
                          ::testing::Values (BypassRoute::parameter, BypassRoute::hostBypassCall));

TEST (BypassDelay, BothRoutesShareOneContinuousRing)
{
    auto processor = makePrepared (48000.0, 512);
    setParameter (*processor, "bypass", 1.0f);
    const auto input = makeNoise (2, 4096);

    juce::AudioBuffer<float> output (input);
    // Blocks alternate between routes, even blocks through the parameter and odd ones through the
    // host call, so one unbroken 1024-sample delay shows that both routes use the same rings.
    for (int start = 0, n = 0; start < 4096; start += 512, ++n)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, 512);
        runBypassed (*processor, block, n % 2 == 0 ? BypassRoute::parameter : BypassRoute::hostBypassCall);
    }
    expectDelayed (input, output, 0, 1024);
    expectDelayed (input, output, 1, 1024);
}

TEST (BypassDelay, ZeroLatencyLeavesAudioUntouchedAndTheRingsCurrent)
{
    auto processor = makePrepared (48000.0, 512);
    setParameter (*processor, "bypass", 1.0f);
    processor->reportLatency (0);

    const auto input = makeNoise (2, 1000);
    const auto output = bypassInBlocks (*processor, input, 500, BypassRoute::hostBypassCall);
    expectDelayed (input, output, 0, 0);

    // A new delay is reached through a fade out and in, and then reads the
    // rings, which went on taking the input all along.
    processor->reportLatency (10);
    const int ramp = zintra::SeamFader::rampSamplesAt (48000.0);
    const auto later = makeNoise (2, 4000, 0.5f, 3);
    const auto after = bypassInBlocks (*processor, later, 500, BypassRoute::hostBypassCall);
    // For the first 2 * ramp samples the output is fading out and back in, so only a nonzero level
    // is checked; from there on the delay must be exactly 10.
    for (int i = 0; i < 2 * ramp; ++i)
        ASSERT_NE (after.getSample (0, i), 0.0f) << i;
    for (int i = 2 * ramp; i < later.getNumSamples(); ++i)
        ASSERT_EQ (after.getSample (0, i), later.getSample (0, i - 10)) << i;
}

TEST_P (BypassDelayTest, ABadSampleFromAnEarlierBypassNeverComesBack)
{
    auto processor = makePrepared (48000.0, 512);
    setParameter (*processor, "bypass", 1.0f);
    auto bad = makeNoise (2, 2048, 0.5f, 1);
    // The bad samples sit near the end of the bypassed period, so without the 48000 clean samples
    // processed in between, the rings would still hold them.
    bad.setSample (0, 2040, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (1, 2044, std::numeric_limits<float>::infinity());
    bypassInBlocks (*processor, bad, 512, GetParam());

    setParameter (*processor, "bypass", 0.0f);
    processInBlocks (*processor, makeNoise (2, 48000, 0.5f, 2), 512);

    // Bypassed again, the rings hold the latest input, not the bad samples.
    setParameter (*processor, "bypass", 1.0f);
    const auto clean = makeNoise (2, 4096, 0.5f, 3);
    EXPECT_TRUE (allFinite (bypassInBlocks (*processor, clean, 512, GetParam())));
    processor->cancelPendingUpdate();
}

TEST (BypassDelay, OnlyTheFirstTwoMainChannelsAreDelayedAndTheSidechainIsUntouched)
{
    // Stereo main with a stereo sidechain: buffer channels 2 and 3 are the sidechain.
    auto processor = makePrepared (48000.0, 512, 2, 2);
    setParameter (*processor, "bypass", 1.0f);

    const auto input = makeNoise (4, 2048);
    const auto output = bypassInBlocks (*processor, input, 512, BypassRoute::hostBypassCall);
    expectDelayed (input, output, 0, 1024);
    expectDelayed (input, output, 1, 1024);
    expectDelayed (input, output, 2, 0);
    expectDelayed (input, output, 3, 0);
}

TEST (BypassDelay, MonoMainBusDelaysOneChannel)
{
    // Mono main with a mono sidechain: only channel 0 is delayed.
    auto processor = makePrepared (48000.0, 512, 1, 1);
    setParameter (*processor, "bypass", 1.0f);

    const auto input = makeNoise (2, 2048); // channel 1 is the sidechain
    const auto output = bypassInBlocks (*processor, input, 512, BypassRoute::parameter);
    expectDelayed (input, output, 0, 1024);
    expectDelayed (input, output, 1, 0);
}

// Bypassed, nothing is removed, so the history the scope draws must say so,
// whatever the gate's detector last saw before the bypass.
TEST (BypassLevelHistory, BypassedColumnsShowNothingRemoved)
{
    // Each case pairs a level that loads the detector with a level played in bypass.
    struct Case
    {
        const char* what;
        float liveValue, loudLevel, bypassedLevel;
    };
    const Case cases[] = {
        { "full precision, quieter after a loud passage", 0.0f, 0.9f, 0.05f },
        { "LIVE, quieter after a loud passage", 1.0f, 0.9f, 0.05f },
        { "full precision, steady noise", 0.0f, 0.3f, 0.3f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (48000.0, 512);
        setParameter (*processor, "live", c.liveValue);
        processInBlocks (*processor, makeNoise (2, 48000, c.loudLevel), 512);
        // Checked only when the bypassed level is quieter, since only then would a stale detector
        // show a reduction.
        if (c.loudLevel > c.bypassedLevel)
        {
            ASSERT_GT (processor->detectorEnvelope.load(), c.bypassedLevel) << "the detector still holds the loud passage";
        }

        setParameter (*processor, "bypass", 1.0f);
        processInBlocks (*processor, makeNoise (2, 256 * 40, c.bypassedLevel, 3), 512);

        // The newest 32 columns closed in bypassed blocks.
        const int newest = processor->scopeWriteIndex.load();
        // Adding 512 keeps the index from going negative: newest 3 and k 5 give (3 - 5 + 512) %
        // 512 = 510.
        for (int k = 1; k <= 32; ++k)
        {
            const ScopeColumn column = processor->scopeRing[(size_t) ((newest - k + 512) % 512)];
            // A positive upper value shows the column took in signal, so kept being equal to upper
            // is not just two zeros.
            EXPECT_GT (column.upper, 0.0f) << "column " << k << " back";
            EXPECT_EQ (column.kept, column.upper) << "column " << k << " back";
        }
    }
}
} // namespace
