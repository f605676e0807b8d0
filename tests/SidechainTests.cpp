#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zintra::test;

namespace
{
// Stereo main (channels 0, 1) followed by the sidechain's channels, each
// channel a constant.
juce::AudioBuffer<float> blockWithSidechain (std::initializer_list<float> sidechainValues, int numSamples)
{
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
    auto processor = makePrepared (48000.0, 512, 2, 2);

    auto loud = blockWithSidechain ({ 0.3f, -0.1f }, 64); // mono mix: 0.1
    process (*processor, loud);
    EXPECT_FLOAT_EQ (processor->sidechainLevel.load(), 0.1f);

    auto silent = blockWithSidechain ({ 0.0f, 0.0f }, 480);
    process (*processor, silent);
    // Per-sample decay of exp(-1/48000): 480 samples lose a factor exp(-0.01).
    EXPECT_NEAR (processor->sidechainLevel.load(), 0.1f * std::exp (-0.01f), 1e-5f);
    processor->cancelPendingUpdate();
}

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
    ASSERT_FLOAT_EQ (level, 0.4f);

    setParameter (*processor, "bypass", 1.0f);
    auto silent = blockWithSidechain ({ 0.0f }, 4800);
    process (*processor, silent);
    EXPECT_EQ (processor->sidechainLevel.load(), level);

    setParameter (*processor, "bypass", 0.0f);
    auto layout = processor->getBusesLayout();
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
    EXPECT_FLOAT_EQ (processor->sidechainLevel.load(), 0.25f);
    EXPECT_FALSE (processor->gateTriggeredBySidechain.load());
    processor->cancelPendingUpdate();
}
} // namespace
