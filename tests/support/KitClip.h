#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <initializer_list>
#include <vector>

namespace zintra::test
{
// Four bars at 100 BPM of one drum with hi-hat eighths and a ride on bars 1
// and 3 bleeding in at -20 dB, from an acoustic kit in Debian's
// hydrogen-drumkits (BJA_Pacific, CC BY-SA 3.0). `loaded` is false when the
// kit is not installed.
struct KitClip
{
    juce::AudioBuffer<float> track;
    std::vector<int> hitStarts;
    bool loaded = false;
};

// `drumSteps`: the sixteenths of each bar (0..15) on which the drum plays.
KitClip makeKitClip (const char* drumSample, std::initializer_list<int> drumSteps, double sampleRate);
} // namespace zintra::test
