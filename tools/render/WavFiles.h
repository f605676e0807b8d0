#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace zintra::render
{
// Reads any WAV or AIFF file into `buffer`; false with `error` set on failure.
bool readAudioFile (const juce::File& file, juce::AudioBuffer<float>& buffer, double& sampleRate, juce::String& error);

// Writes 32-bit float WAV, replacing the file.
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace zintra::render
