/*
 * Runs the audio callback. It silences output channels the main input does not fill and grows the
 * per-sample buffers when a block is longer than prepared. It then either takes the bypass path or
 * reads the switches, folds any sidechain bus to mono with a decaying level, records whether the
 * gate follows the sidechain, requests the latency for live or full-precision mode and, in live
 * delta mode, rewrites the buffer from a dry copy. Both paths end by filling a per-sample peak
 * vector for the meters.
 */
#include "ZintraProcessor.h"

#include "DrumProfiles.h"

#include <algorithm>
#include <cmath>

namespace
{
// Largest magnitude across the processed channels, per sample.
void measurePeaks (const juce::AudioBuffer<float>& buffer, int numChannels, std::vector<float>& peaks)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (buffer.getSample (c, i)));
        // peaks must hold at least the block's sample count, which growPerSampleBuffers ensures
        // before any call.
        peaks[(size_t) i] = peak;
    }
}
} // namespace

void ZintraProcessor::growPerSampleBuffers (int numSamples)
{
    // Only a host that breaks its promised maximum block size gets here; the
    // audio thread then has to allocate once to keep going.
    if ((size_t) numSamples <= inputPeak.size())
        return;

    // All three vectors grow together, sized by the length of inputPeak, and they never shrink.
    inputPeak.resize ((size_t) numSamples, 0.0f);
    outputPeak.resize ((size_t) numSamples, 0.0f);
    sidechainMono.resize ((size_t) numSamples, 0.0f);
}

void ZintraProcessor::processBypassPath (juce::AudioBuffer<float>& buffer, int mainBusChannels, int mainChannels)
{
    measurePeaks (buffer, mainChannels, inputPeak);
    delayForBypass (buffer, mainBusChannels == 1 ? 1 : 2);
    // While bypassed, the output meter shows the input peaks.
    std::copy_n (inputPeak.begin(), buffer.getNumSamples(), outputPeak.begin());
}

void ZintraProcessor::mixSidechain (const juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels)
{
    const float scale = 1.0f / (float) numChannels;
    float level = sidechainLevel.load (std::memory_order_relaxed);

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += buffer.getSample (firstChannel + c, i);

        const float mono = sum * scale;
        sidechainMono[(size_t) i] = mono;
        // The level holds the largest mono magnitude and falls by sidechainDecay per sample; the
        // atomic carries it across blocks.
        level = std::max (level * sidechainDecay, std::abs (mono));
        sidechainLevel.store (level, std::memory_order_relaxed);
    }
}

void ZintraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int mainBusChannels = mainInputBusChannels();
    // This is the smallest of the bus, prepared and buffer channel counts, so no loop reads a
    // channel the buffer lacks.
    const int mainChannels = std::min ({ mainBusChannels, preparedChannels, buffer.getNumChannels() });
    const int numSamples = buffer.getNumSamples();

    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int c = std::max (0, mainChannels); c < numOutputs; ++c)
        buffer.clear (c, 0, numSamples);

    if (mainChannels <= 0)
        return;

    growPerSampleBuffers (numSamples);

    if (bypassParam->load() > 0.5f)
    {
        processBypassPath (buffer, mainBusChannels, mainChannels);
        return;
    }

    const int source = sourceIndex.load();
    const bool live = liveParam->load() > 0.5f;

    if (source != lastSource || live != lastLive)
    {
        lastSource = source;
        lastLive = live;
    }

    const bool delta = deltaParam->load() > 0.5f;
    const bool sidechainSwitch = sidechainParam->load() > 0.5f;

    const auto* sidechainBus = getBus (true, 1);
    // Sidechain channels sit after the main bus in the buffer, so their count is capped by what
    // remains there.
    const int sidechainChannels = (sidechainBus != nullptr && sidechainBus->isEnabled())
                                      ? std::min (sidechainBus->getNumberOfChannels(),
                                                  buffer.getNumChannels() - mainBusChannels)
                                      : 0;
    if (sidechainChannels > 0)
        mixSidechain (buffer, mainBusChannels, sidechainChannels);

    // A sidechain whose level has sunk to sidechainSilence no longer drives the gate.
    const bool sidechainMode = sidechainChannels > 0 && sidechainSwitch
                               && sidechainLevel.load (std::memory_order_relaxed) > sidechainSilence;

    gateTriggeredBySidechain = sidechainMode;

    requestLatency (live ? 0 : fullPrecisionLatency);

    bool dryCaptured = false;
    if (live && delta)
    {
        // The buffer grows to two channels only when a block is longer than any before.
        if (dryBuffer.getNumSamples() < numSamples)
            dryBuffer.setSize (2, numSamples, false, true, false);

        for (int c = 0; c < mainChannels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);
        dryCaptured = true;
    }

    if (dryCaptured)
    {
        for (int c = 0; c < mainChannels; ++c)
        {
            const auto* dry = dryBuffer.getReadPointer (c);
            auto* y = buffer.getWritePointer (c);
            for (int i = 0; i < numSamples; ++i)
                y[i] = dry[i] - y[i];
        }
    }

    measurePeaks (buffer, mainChannels, outputPeak);
}
