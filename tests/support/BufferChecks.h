#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

// Header-only, so that the host test program, which compiles its own copy
// of the framework, can use it too.
namespace zintra::test
{
// Whether every sample of every channel, from `fromSample` on, is finite.
inline bool allFinite (const juce::AudioBuffer<float>& buffer, int fromSample = 0)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = fromSample; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// The largest magnitude of a - b over the channels and samples of a.
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}
} // namespace zintra::test
