#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zintra::test;

namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

const std::pair<const char*, Settings> modes[] = {
    { "full precision", {} },
    { "live", { { "live", 1.0f } } },
    { "live listen removed", { { "live", 1.0f }, { "delta", 1.0f } } },
    { "full precision listen removed", { { "delta", 1.0f } } },
    { "sidechain", { { "sidechain", 1.0f } } },
};

bool allFinite (const juce::AudioBuffer<float>& buffer, int fromSample = 0)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = fromSample; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

TEST (BadInput, OutputIsFiniteAgainOnceTheInputIs)
{
    for (const auto& [what, settings] : modes)
    {
        SCOPED_TRACE (what);
        auto processor = makePrepared (48000.0, 512, 2, 1);
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);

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

TEST (BadInput, OddBlockLengthsAreProcessed)
{
    for (const auto& [what, settings] : modes)
    {
        SCOPED_TRACE (what);
        auto processor = makePrepared (48000.0, 512, 2, 1);
        for (const auto& [id, value] : settings)
            setParameter (*processor, id, value);

        juce::MidiBuffer midi;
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
