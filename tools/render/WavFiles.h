#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "PathArgument.h"

namespace zintra::render
{
// The sample rates the tools read and write, in whole hertz.
inline constexpr int lowestSampleRate = 8000;
inline constexpr int highestSampleRate = 1000000;

// Reads a WAV or AIFF file into `buffer`. Fails with `error` set to one line
// naming the file as typed when it cannot be read, holds no samples, has a
// sample rate outside the range above, ends before the samples its header
// promises, or has a header or chunk that claims more than the file holds.
bool readAudioFile (const cli::PathArgument& path, juce::AudioBuffer<float>& buffer, double& sampleRate,
                    juce::String& error);

// Writes 32-bit float WAV through a temporary file, so that a write that
// fails, or lands only in part, leaves no file behind (and an older file of
// that name as it was).
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);
} // namespace zintra::render
