/*
 * Drives a ZintraProcessor from tests without a host: it sets bus layouts and prepares the
 * processor, sets parameters through their normalised range, feeds audio in host-sized blocks and
 * pumps the framework's message queue on the calling thread. A test usually calls makePrepared or
 * prepare, then setParameter and flushParameterTree, then processInBlocks. runMessageThreadUntil
 * serves tests that wait for timer or asynchronous work. makeNoise supplies repeatable input.
 */
#include "ProcessorHarness.h"

#include <thread>

namespace juce
{
// The framework's own Linux message pump step (not in its public headers).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zintra::test
{
namespace
{
juce::AudioChannelSet channelSet (int numChannels)
{
    // Any count above 1 maps to stereo, so 6 channels also give stereo; 0 disables the bus.
    switch (numChannels)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        default: return juce::AudioChannelSet::stereo();
    }
}
} // namespace

void setParameter (ZintraProcessor& processor, const juce::String& id, float realValue)
{
    auto* parameter = processor.apvts.getParameter (id);
    jassert (parameter != nullptr);
    // convertTo0to1 maps the real value through the parameter's range, and the notifying setter
    // tells listeners just as a host edit would.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}

void flushParameterTree (ZintraProcessor& processor)
{
    // The returned tree is thrown away; the call is made only because copyState first writes the
    // current parameter values into the tree.
    processor.apvts.copyState();
}

void prepare (ZintraProcessor& processor, double sampleRate, int blockSize, int mainChannels, int sidechainChannels)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = channelSet (mainChannels);
    layout.outputBuses.getReference (0) = channelSet (mainChannels);
    // Bus 1 on the input side is the sidechain; the main bus gets the same count on input and
    // output.
    layout.inputBuses.getReference (1) = channelSet (sidechainChannels);
    processor.setBusesLayout (layout);
    // The rate and block size are recorded before prepareToPlay so the processor's getters already
    // report them during preparation.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

std::unique_ptr<ZintraProcessor> makePrepared (double sampleRate, int blockSize, int mainChannels, int sidechainChannels)
{
    auto processor = std::make_unique<ZintraProcessor>();
    prepare (*processor, sampleRate, blockSize, mainChannels, sidechainChannels);
    return processor;
}

juce::AudioBuffer<float> processInBlocks (ZintraProcessor& processor, const juce::AudioBuffer<float>& signal, int blockSize)
{
    // The copy is processed in place, so the caller's signal is left untouched.
    juce::AudioBuffer<float> result (signal);
    juce::MidiBuffer midi;

    for (int start = 0; start < result.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, result.getNumSamples() - start);
        // The block aliases result's memory at offset start, so processing writes straight into
        // result; the last block may be shorter, e.g. 1000 samples in blocks of 512 go through as
        // 512 then 488.
        juce::AudioBuffer<float> block (result.getArrayOfWritePointers(), result.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
    return result;
}

bool runMessageThreadUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // If done already holds, this returns true at once, even with a timeout of 0.
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // Drains every pending message, returning when the queue is empty, before done is checked
        // again.
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        // The short sleep keeps the loop from spinning while timers are not yet due.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, int seed)
{
    // Every channel draws from one seeded generator in turn, so the channels differ from one
    // another but repeat from run to run.
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}
} // namespace zintra::test
