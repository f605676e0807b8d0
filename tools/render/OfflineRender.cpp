/*
 * Renders an audio buffer offline through a freshly built processor and returns the output lined
 * up with the input. renderThroughPlugin checks the buffer shapes, sets the bus layout, drum
 * source and parameter values, runs the configure hook and only then prepares the processor, so
 * everything set beforehand is in place when it prepares. It then feeds the input block by block,
 * followed by a latency's worth of silence, and copies each processed block back shifted by the
 * reported latency.
 */
#include "OfflineRender.h"

#include "DrumProfiles.h"
#include "ParameterValues.h"
#include "processor/ZintraProcessor.h"

namespace zintra::render
{
namespace
{
// Any count other than 1 gives stereo; shapeProblem has already limited counts to 1 or 2.
juce::AudioChannelSet channelSetFor (int numChannels)
{
    return numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

// One cause per message, so the user knows which of the three to mend.
juce::String shapeProblem (int mainChannels, bool hasSidechain, int sidechainChannels, int blockSize)
{
    if (mainChannels < 1 || mainChannels > 2)
        return "the input has " + juce::String (mainChannels) + " channels; it must be mono or stereo";
    if (hasSidechain && (sidechainChannels < 1 || sidechainChannels > 2))
        return "the sidechain has " + juce::String (sidechainChannels) + " channels; it must be mono or stereo";
    if (blockSize < 1)
        return "the block size is " + juce::String (blockSize) + "; it must be at least 1 sample";
    return {};
}

// Stops at the first bad value and leaves the earlier ones applied, which is harmless because the
// caller then discards the processor. Values arrive in real units and are normalised by the
// parameter's own range; for a linear 0..100 range, 80 becomes 0.8.
bool applyValues (ZintraProcessor& processor, const Settings& settings, juce::String& error)
{
    for (const auto& [id, value] : settings.values)
    {
        auto* parameter = processor.apvts.getParameter (id);
        // parameterValueProblem reports a null parameter as an unknown ID, so the dereference
        // below only happens for a parameter that exists.
        if (error = parameterValueProblem (parameter, id, value); error.isNotEmpty())
            return false;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    return true;
}
} // namespace

juce::AudioBuffer<float> renderThroughPlugin (const juce::AudioBuffer<float>& input,
                                              const juce::AudioBuffer<float>* sidechain,
                                              const Settings& settings,
                                              juce::String& error)
{
    const int mainChannels = input.getNumChannels();
    const int sidechainChannels = sidechain != nullptr ? sidechain->getNumChannels() : 0;

    // Checked before a processor is built, so a bad shape costs nothing.
    if (error = shapeProblem (mainChannels, sidechain != nullptr, sidechainChannels, settings.blockSize);
        error.isNotEmpty())
        return {};

    ZintraProcessor processor;

    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = channelSetFor (mainChannels);
    layout.outputBuses.getReference (0) = channelSetFor (mainChannels);
    // Bus 1 is the sidechain input; it is disabled when no sidechain is given, so the block holds
    // only the main channels.
    layout.inputBuses.getReference (1) = sidechainChannels > 0 ? channelSetFor (sidechainChannels)
                                                               : juce::AudioChannelSet::disabled();
    if (! processor.setBusesLayout (layout))
    {
        error = "the plug-in refused the channel layout";
        return {};
    }

    if (settings.source.has_value())
        processor.sourceIndex = profile::clampSource (*settings.source);

    if (! applyValues (processor, settings, error))
        return {};

    if (settings.configure)
        settings.configure (processor);

    // Rate and block size are set before prepareToPlay, which is given the same values.
    processor.setRateAndBufferSizeDetails (settings.sampleRate, settings.blockSize);
    processor.prepareToPlay (settings.sampleRate, settings.blockSize);

    // Read after prepareToPlay, so it is the latency of the prepared processor.
    const int latency = processor.getLatencySamples();
    const int inputLength = input.getNumSamples();
    // For example, with 1000 input samples, latency 256 and blocks of 512, there are 1256 samples
    // in all, in blocks of 512, 512 and 232.
    const int totalLength = inputLength + latency;

    juce::AudioBuffer<float> output (mainChannels, inputLength);
    output.clear();

    juce::AudioBuffer<float> block (mainChannels + sidechainChannels, settings.blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < totalLength; start += settings.blockSize)
    {
        const int length = std::min (settings.blockSize, totalLength - start);
        // Only the last block is shorter; avoiding reallocation keeps that resize cheap.
        block.setSize (block.getNumChannels(), length, false, false, true);
        block.clear();

        // Past the input's end this is 0, so the block stays silent: at start 1024 with 1000
        // samples, 1000 - 1024 is clamped to 0.
        const int available = juce::jlimit (0, length, inputLength - start);
        for (int c = 0; c < mainChannels; ++c)
            block.copyFrom (c, 0, input, c, start, available);

        if (sidechain != nullptr)
        {
            // A shorter sidechain runs out into silence; samples past the input's length plus
            // latency are never read.
            const int scAvailable = juce::jlimit (0, length, sidechain->getNumSamples() - start);
            for (int c = 0; c < sidechainChannels; ++c)
                block.copyFrom (mainChannels + c, 0, *sidechain, c, start, scAvailable);
        }

        // Processed in place; the sidechain channels follow the main channels in the same buffer.
        processor.processBlock (block, midi);

        // Output sample n corresponds to input sample n - latency.
        const int outStart = start - latency;
        for (int i = 0; i < length; ++i)
        {
            const int n = outStart + i;
            // With latency 256, the first 256 samples of the first block are dropped; the block at
            // 1024 writes output samples 768..999.
            if (n < 0 || n >= inputLength)
                continue;
            for (int c = 0; c < mainChannels; ++c)
                output.setSample (c, n, block.getSample (c, i));
        }
    }

    processor.releaseResources();
    return output;
}
} // namespace zintra::render
