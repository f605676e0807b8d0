#pragma once

#include "ParameterIDs.h"
#include "ScopeColumn.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace zintra::test
{
// A level-history entry as the render thread may publish it: each level a
// relaxed atomic, so a copy racing a write reads a torn but defined value.
struct AtomicScopeColumn
{
    std::atomic<float> upper { 0.0f };
    std::atomic<float> kept { 0.0f };
};

// Just what the scope reads from the processor: the level history and a
// parameter tree, with or without the "threshold" parameter.
template <typename Entry = ScopeColumn>
class FakeHistoryProcessor : public juce::AudioProcessor
{
public:
    explicit FakeHistoryProcessor (bool withThreshold = true)
        : apvts (*this, nullptr, "PARAMS", layout (withThreshold))
    {
    }

    std::array<Entry, 512> scopeRing {};
    std::atomic<int> scopeWriteIndex { 0 };
    std::atomic<int> scopeCount { 0 };
    juce::AudioProcessorValueTreeState apvts;

    using juce::AudioProcessor::processBlock;

    const juce::String getName() const override { return "FakeHistory"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (bool withThreshold)
    {
        juce::AudioProcessorValueTreeState::ParameterLayout parameters;
        if (withThreshold)
            parameters.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { paramID::threshold, 1 }, "Threshold",
                juce::NormalisableRange<float> (-80.0f, 0.0f), -30.0f,
                juce::AudioParameterFloatAttributes().withLabel ("dB")));
        else
            parameters.add (std::make_unique<juce::AudioParameterFloat> (
                juce::ParameterID { paramID::debleed, 1 }, "De-Bleed",
                juce::NormalisableRange<float> (0.0f, 100.0f), 50.0f));
        return parameters;
    }
};
} // namespace zintra::test
