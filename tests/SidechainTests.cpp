/*
 * Tests how the processor follows its sidechain. A peak follower on the mono mix of the sidechain
 * channels is published as sidechainLevel, and gateTriggeredBySidechain reports whether the gate
 * follows the sidechain. Buffers hold the stereo main input on channels 0 and 1 with the sidechain
 * bus after them, and makePrepared's last argument sets the sidechain's width. The tests cover the
 * follower's attack and decay, the conditions for sidechain mode, holding the level while bypassed
 * or without a bus, and bounding and forgetting non-finite or huge sidechain samples.
 */
#include "BufferChecks.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

using namespace zintra::test;

namespace
{
// Stereo main (channels 0, 1) followed by the sidechain's channels, each
// channel a constant.
juce::AudioBuffer<float> blockWithSidechain (std::initializer_list<float> sidechainValues, int numSamples)
{
    // The main channels stay silent, so only the sidechain channels can move the follower.
    juce::AudioBuffer<float> block (2 + (int) sidechainValues.size(), numSamples);
    block.clear();
    int c = 2;
    for (float v : sidechainValues)
    {
        juce::FloatVectorOperations::fill (block.getWritePointer (c), v, numSamples);
        ++c;
    }
    return block;
}

void process (ZintraProcessor& processor, juce::AudioBuffer<float>& block)
{
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

TEST (Sidechain, FollowerTracksPeaksOfTheMonoMixAndDecaysAtTheRate)
{
    // Two main and two sidechain channels at 48 kHz, with blocks of up to 512 samples.
    auto processor = makePrepared (48000.0, 512, 2, 2);

    auto loud = blockWithSidechain ({ 0.3f, -0.1f }, 64); // mono mix: 0.1
    process (*processor, loud);
    // The level jumps straight to the mix's peak of 0.1 within one 64-sample block, with no attack
    // smoothing visible.
    EXPECT_FLOAT_EQ (processor->sidechainLevel.load(), 0.1f);

    // 480 samples of silence is 10 ms at 48 kHz.
    auto silent = blockWithSidechain ({ 0.0f, 0.0f }, 480);
    process (*processor, silent);
    // Per-sample decay of exp(-1/48000): 480 samples lose a factor exp(-0.01).
    EXPECT_NEAR (processor->sidechainLevel.load(), 0.1f * std::exp (-0.01f), 1e-5f);
    processor->cancelPendingUpdate();
}

// Each row gives a prepared layout, a constant sidechain level and the switch position, with the
// mode the gate is expected to take.
struct ModeCase
{
    const char* what;
    int sidechainChannels;     // prepared sidechain bus width, 0 = disabled
    float sidechainValue;      // constant level on every sidechain channel
    bool switchOn;
    bool expectSidechainMode;
};

TEST (Sidechain, GateFollowsTheSidechainOnlyWhenSwitchedOnPresentAndAudible)
{
    // Sidechain mode needs the switch on, a sidechain bus and a level above silence. A steady
    // 0.0001 still counts as silent, but 0.00011 does not.
    const ModeCase cases[] = {
        { "on and audible", 1, 0.5f, true, true },
        { "stereo sidechain", 2, 0.5f, true, true },
        { "switch off", 1, 0.5f, false, false },
        { "silent sidechain", 1, 0.0f, true, false },
        { "at the silence threshold", 1, 0.0001f, true, false },
        { "just above it", 1, 0.00011f, true, true },
        { "no sidechain bus", 0, 0.5f, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (48000.0, 512, 2, c.sidechainChannels);
        setParameter (*processor, "sidechain", c.switchOn ? 1.0f : 0.0f);

        // With no sidechain bus the buffer has only the two main channels, and the fill loop below
        // does nothing.
        juce::AudioBuffer<float> block (2 + c.sidechainChannels, 128);
        block.clear();
        for (int ch = 2; ch < block.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), c.sidechainValue, 128);
        process (*processor, block);

        EXPECT_EQ (processor->gateTriggeredBySidechain.load(), c.expectSidechainMode);
        processor->cancelPendingUpdate();
    }
}

TEST (Sidechain, LevelHoldsWhileBypassedOrWithoutASidechain)
{
    auto processor = makePrepared (48000.0, 512, 2, 1);
    auto loud = blockWithSidechain ({ 0.4f }, 64);
    process (*processor, loud);
    const float level = processor->sidechainLevel.load();
    // The follower takes the constant 0.4 at once, as in the first test.
    ASSERT_FLOAT_EQ (level, 0.4f);

    setParameter (*processor, "bypass", 1.0f);
    auto silent = blockWithSidechain ({ 0.0f }, 4800);
    // While bypassed, 100 ms of silence must leave the level exactly as it was rather than let it
    // decay.
    process (*processor, silent);
    EXPECT_EQ (processor->sidechainLevel.load(), level);

    setParameter (*processor, "bypass", 0.0f);
    auto layout = processor->getBusesLayout();
    // Input bus 1 is the sidechain. Disabling it must be accepted, and a main-only block must then
    // leave the level untouched too.
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    ASSERT_TRUE (processor->setBusesLayout (layout));
    juce::AudioBuffer<float> mainOnly (2, 4800);
    mainOnly.clear();
    process (*processor, mainOnly);
    EXPECT_EQ (processor->sidechainLevel.load(), level);
    processor->cancelPendingUpdate();
}

TEST (Sidechain, FollowerRunsWhateverTheSwitchSays)
{
    auto processor = makePrepared (48000.0, 512, 2, 1);
    setParameter (*processor, "sidechain", 0.0f);
    auto loud = blockWithSidechain ({ 0.25f }, 64);
    process (*processor, loud);
    // The follower tracks 0.25 with the switch off, but the gate still does not follow the
    // sidechain.
    EXPECT_FLOAT_EQ (processor->sidechainLevel.load(), 0.25f);
    EXPECT_FALSE (processor->gateTriggeredBySidechain.load());
    processor->cancelPendingUpdate();
}
// Values used as a single bad sidechain sample: both infinities, NaN, and two finite but huge
// values.
const std::pair<const char*, float> badSidechainValues[] = {
    { "+Inf", std::numeric_limits<float>::infinity() },
    { "-Inf", -std::numeric_limits<float>::infinity() },
    { "NaN", std::numeric_limits<float>::quiet_NaN() },
    { "1e30", 1.0e30f },
    { "FLT_MAX", FLT_MAX },
};

// One bad sample on an otherwise silent sidechain: the follower holds a
// finite level no higher than a full-scale sample's, forgets it as fast, and
// the gate then follows the track again.
TEST (Sidechain, FollowerForgetsABadSampleAsFastAsAFullScaleOne)
{
    // Builds a fresh processor with the sidechain switch and LIVE on. It feeds 10 s of noise on
    // the main channels while the sidechain is silent except at sample 300. The level is read
    // right after the first 512-sample block, which holds the bad sample, and again with the mode
    // at the end of the run.
    const auto levelsAfter = [] (float value)
    {
        auto processor = makePrepared (48000.0, 512, 2, 1);
        setParameter (*processor, "sidechain", 1.0f);
        setParameter (*processor, "live", 1.0f);
        auto signal = makeNoise (3, 48000 * 10, 0.5f);
        signal.clear (2, 0, signal.getNumSamples());
        signal.setSample (2, 300, value);

        // These two buffers refer to the signal's own memory without copying it: the first 512
        // samples, then all the rest.
        juce::AudioBuffer<float> first (signal.getArrayOfWritePointers(), 3, 0, 512);
        juce::MidiBuffer midi;
        processor->processBlock (first, midi);
        const float levelAtOnce = processor->sidechainLevel.load();

        juce::AudioBuffer<float> rest (signal.getArrayOfWritePointers(), 3, 512, signal.getNumSamples() - 512);
        processInBlocks (*processor, rest, 512);
        return std::make_tuple (levelAtOnce, processor->sidechainLevel.load(),
                                processor->gateTriggeredBySidechain.load());
    };

    // A full-scale 1.0 is the reference: after 10 s of silence it must no longer put the gate into
    // sidechain mode.
    const auto [fullScaleAtOnce, fullScaleAfter, fullScaleTriggered] = levelsAfter (1.0f);
    ASSERT_FALSE (fullScaleTriggered) << "a full-scale sample is forgotten within 10 s";

    for (const auto& [name, value] : badSidechainValues)
    {
        SCOPED_TRACE (name);
        const auto [atOnce, after, triggered] = levelsAfter (value);
        // A bad sample must give a finite level, no higher than full scale's both at once and
        // after 10 s, and below sidechainSilence at the end.
        EXPECT_TRUE (std::isfinite (atOnce));
        EXPECT_LE (atOnce, fullScaleAtOnce);
        EXPECT_LE (after, fullScaleAfter);
        EXPECT_LT (after, ZintraProcessor::sidechainSilence);
        EXPECT_FALSE (triggered);
    }
}

struct BadSpot
{
    const char* where;
    // The bad sample lands in block 4, samples 2048 to 2559, of a 32-block, 16384-sample signal.
    int offset; // into the fifth block of 512
};

// Non-finite and absurd sidechain samples at the start, middle and end of a
// block, with SIDECHAIN on (the gate follows a steadily loud sidechain) and
// off: the output stays finite, and from 100 ms after the bad sample it is
// the output of the same run with that sample silent.
TEST (Sidechain, BadSamplesLeaveNoTrace100MsLater)
{
    constexpr int block = 512, badBlock = 4;
    const BadSpot spots[] = { { "start", 0 }, { "middle", 256 }, { "end", block - 1 } };
    auto signal = makeNoise (3, block * 32, 0.5f);
    // A steady 0.9 noise with its own seed fills the sidechain, so with the switch on the gate
    // follows it for the whole run.
    const auto loudSidechain = makeNoise (1, signal.getNumSamples(), 0.9f, 21);
    signal.copyFrom (2, 0, loudSidechain, 0, 0, signal.getNumSamples());

    for (const bool live : { false, true })
        for (const bool switchOn : { false, true })
            for (const auto& spot : spots)
                for (const auto& [name, value] : badSidechainValues)
                {
                    SCOPED_TRACE (juce::String (live ? "live" : "full precision") + (switchOn ? ", on, " : ", off, ")
                                  + spot.where + ", " + name);
                    const int bad = badBlock * block + spot.offset;
                    std::vector<juce::AudioBuffer<float>> outputs;
                    // Two runs per combination, identical except at the bad position: first with
                    // that sample silent as the reference, then with the bad value.
                    for (const float sample : { 0.0f, value })
                    {
                        auto input = signal;
                        input.setSample (2, bad, sample);
                        auto processor = makePrepared (48000.0, block, 2, 1);
                        setParameter (*processor, "live", live ? 1.0f : 0.0f);
                        setParameter (*processor, "sidechain", switchOn ? 1.0f : 0.0f);
                        auto output = processInBlocks (*processor, input, block);
                        // The bad sample must not change the mode, which keeps matching the switch
                        // in both runs.
                        EXPECT_EQ (processor->gateTriggeredBySidechain.load(), switchOn);
                        // Keeps only the two main channels; the sidechain channel is dropped
                        // before the comparison.
                        output.setSize (2, output.getNumSamples(), true);
                        outputs.push_back (std::move (output));
                    }

                    EXPECT_TRUE (allFinite (outputs[1]));
                    const int latency = live ? 0 : ZintraProcessor::fullPrecisionLatency;
                    // The comparison starts 4800 samples (100 ms) after the bad sample, shifted by
                    // the latency when not LIVE. For example, "middle" in LIVE mode gives bad = 4
                    // * 512 + 256 = 2304 and from = 7104.
                    const int from = bad + latency + 4800;
                    ASSERT_LT (from, outputs[0].getNumSamples());
                    // From there on, the two runs' outputs must be bit for bit equal.
                    for (int c = 0; c < 2; ++c)
                        for (int i = from; i < outputs[0].getNumSamples(); ++i)
                            ASSERT_EQ (outputs[1].getSample (c, i), outputs[0].getSample (c, i)) << c << ", " << i;
                }
}
} // namespace
