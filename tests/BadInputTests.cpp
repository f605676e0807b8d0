/*
 * Runs the processor on input it must survive: NaN, infinities, float's largest values, block
 * lengths of 0 and of 16 times the prepared length, and sample rates from 8 kHz to 384 kHz. Every
 * case is repeated in each mode listed in modes, on a processor made by makePrepared with a
 * two-channel main bus and a one-channel sidechain, so each buffer has three channels. Each test
 * cancels the processor's pending asynchronous update before the processor goes away.
 */
#include "BufferChecks.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace zintra::test;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// Each mode is a name and the parameter values set over the defaults; the empty list leaves the
// defaults, which is full precision.
const std::pair<const char*, Settings> modes[] = {
    { "full precision", {} },
    { "live", { { "live", 1.0f } } },
    { "live listen removed", { { "live", 1.0f }, { "delta", 1.0f } } },
    { "full precision listen removed", { { "delta", 1.0f } } },
    { "sidechain", { { "sidechain", 1.0f } } },
};

TEST (BadInput, OutputIsFiniteAgainOnceTheInputIs)
{
    for (const auto& [what, settings] : modes)
    {
        SCOPED_TRACE (what);
        auto processor = makePrepared (48000.0, 512, 2, 1);
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);

        // The third channel is the sidechain, so one bad value arrives through it as well.
        auto poisoned = makeNoise (3, 512);
        poisoned.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
        poisoned.setSample (1, 20, std::numeric_limits<float>::infinity());
        poisoned.setSample (2, 30, -std::numeric_limits<float>::infinity());
        juce::MidiBuffer midi;
        processor->processBlock (poisoned, midi);

        // Anything still in flight from the bad block has left after the
        // full-precision latency plus a generous settling time.
        const auto clean = makeNoise (3, 48000);
        const auto output = processInBlocks (*processor, clean, 512);
        EXPECT_TRUE (allFinite (output, 24000));
        processor->cancelPendingUpdate();
    }
}

// A run of bad samples; channel 2 is the sidechain.
struct BadSpot
{
    const char* where;
    int channel, first, length; // inside the fifth block of 512
};

const BadSpot badSpots[] = {
    { "start of a block", 0, 0, 1 },
    { "middle of a block", 0, 256, 1 },
    { "end of a block", 1, 511, 1 },
    { "whole block", 0, 0, 512 },
    { "sidechain, middle of a block", 2, 256, 1 },
    { "sidechain, whole block", 2, 0, 512 },
};

const std::pair<const char*, float> badValues[] = {
    { "NaN", std::numeric_limits<float>::quiet_NaN() },
    { "+Inf", std::numeric_limits<float>::infinity() },
    { "-Inf", -std::numeric_limits<float>::infinity() },
};

// The first sample of an output that differs from the reference, or -1.
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c, i), b.getReadPointer (c, i), sizeof (float)) != 0)
                return i;
    return -1;
}

TEST (BadInput, NonFiniteSamplesAreTakenAsSilence)
{
    // Block 4 is the fifth, so the bad run starts at 2048 plus spot.first; "end of a block" lands
    // on sample 2559.
    constexpr int block = 512, badBlock = 4;
    const auto signal = makeNoise (3, block * 16);

    for (const auto& [mode, settings] : modes)
        for (const auto& spot : badSpots)
            for (const auto& [valueName, value] : badValues)
            {
                SCOPED_TRACE (juce::String (mode) + ", " + spot.where + ", " + valueName);
                // The two copies differ only at the spot, with zeros in one and the bad value in
                // the other, so outputs that match bit for bit show the bad samples were played as
                // silence.
                auto zeroed = signal;
                auto poisoned = signal;
                for (int i = 0; i < spot.length; ++i)
                {
                    zeroed.setSample (spot.channel, badBlock * block + spot.first + i, 0.0f);
                    poisoned.setSample (spot.channel, badBlock * block + spot.first + i, value);
                }

                std::vector<juce::AudioBuffer<float>> outputs;
                for (const auto* input : { &zeroed, &poisoned })
                {
                    // A fresh processor for each input, so nothing left over from the reference
                    // run can reach the poisoned one.
                    auto processor = makePrepared (48000.0, block, 2, 1);
                    for (const auto& [id, v] : settings)
                        setParameter (*processor, id, v);
                    outputs.push_back (processInBlocks (*processor, *input, block));
                    processor->cancelPendingUpdate();
                }
                // Resizing with keepExistingContent drops the third channel and leaves the two
                // main outputs to compare.
                outputs[0].setSize (2, outputs[0].getNumSamples(), true);
                outputs[1].setSize (2, outputs[1].getNumSamples(), true);

                EXPECT_TRUE (allFinite (outputs[1]));
                EXPECT_EQ (firstDifference (outputs[0], outputs[1]), -1);
            }
}

TEST (BadInput, HugeFiniteInputGivesFiniteOutput)
{
    for (const auto& [mode, settings] : modes)
        for (const float value : { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max() })
        {
            SCOPED_TRACE (juce::String (mode) + ", " + juce::String (value));
            auto processor = makePrepared (48000.0, 512, 2, 1);
            for (const auto& [id, v] : settings)
                setParameter (*processor, id, v);
            // Raising output gain and punch to these values makes gain as large as the test can
            // set it, so any headroom lost on a value near float's largest would show up as an
            // infinity.
            setParameter (*processor, "outputgain", 12.0f);
            setParameter (*processor, "punch", 100.0f);

            auto signal = makeNoise (3, 512 * 8);
            for (int c = 0; c < 3; ++c)
                for (int i = 2048; i < 2560; i += 2)
                    signal.setSample (c, i, value);
            auto output = processInBlocks (*processor, signal, 512);
            output.setSize (2, output.getNumSamples(), true);
            EXPECT_TRUE (allFinite (output));
            processor->cancelPendingUpdate();
        }
}

TEST (BadInput, OddBlockLengthsAreProcessed)
{
    for (const auto& [what, settings] : modes)
    {
        SCOPED_TRACE (what);
        auto processor = makePrepared (48000.0, 512, 2, 1);
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);

        juce::MidiBuffer midi;
        // One processor takes every length in turn, so an empty block and one 16 times the
        // prepared 512 must each leave it able to go on.
        for (int length : { 0, 1, 8192, 1, 0, 512 })
        {
            auto block = makeNoise (3, length);
            processor->processBlock (block, midi);
            EXPECT_TRUE (allFinite (block)) << length;
        }
        processor->cancelPendingUpdate();
    }
}

TEST (BadInput, ZeroLengthBlockStillPublishesAndRequestsLatency)
{
    auto processor = makePrepared (48000.0, 512, 2, 1);
    setParameter (*processor, "live", 1.0f);
    // Set beforehand, so the expectation that it has gone false shows that the empty block still
    // published.
    processor->gateTriggeredBySidechain = true;

    juce::AudioBuffer<float> block (3, 0);
    juce::MidiBuffer midi;
    processor->processBlock (block, midi);
    processor->handleAsyncUpdate();

    EXPECT_FALSE (processor->gateTriggeredBySidechain.load());
    EXPECT_EQ (processor->getLatencySamples(), 0);
    processor->cancelPendingUpdate();
}

TEST (BadInput, ExtremeSampleRates)
{
    for (double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 96000.0, 192000.0, 384000.0 })
        for (const auto& [what, settings] : modes)
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + what);
            auto processor = makePrepared (rate, 512, 2, 1);
            for (const auto& [id, value] : settings)
                setParameter (*processor, id, value);
            const auto output = processInBlocks (*processor, makeNoise (3, 4096), 512);
            EXPECT_TRUE (allFinite (output));
            processor->cancelPendingUpdate();
        }
}
} // namespace
