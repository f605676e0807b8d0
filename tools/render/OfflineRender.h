#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <optional>

class ZintraProcessor;

namespace zintra::render
{
struct Settings
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<int> source;             // drum source 0..3, unset keeps the default
    std::map<juce::String, float> values;  // parameter ID -> value in real units
    // Runs on the fresh processor before it is prepared, for what parameters
    // cannot express (switching a drum source's model off, for one).
    std::function<void (ZintraProcessor&)> configure;
};

// Runs `input` (1 or 2 channels) through a fresh processor, with an optional
// sidechain, and returns output of the same length with the reported latency
// removed. Returns an empty buffer and sets `error` when the settings are unusable.
juce::AudioBuffer<float> renderThroughPlugin (const juce::AudioBuffer<float>& input,
                                              const juce::AudioBuffer<float>* sidechain,
                                              const Settings& settings,
                                              juce::String& error);
} // namespace zintra::render
