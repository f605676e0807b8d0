#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace zintra::demo
{
// A synthesised close-mic drum track: the target drum plus bleed from the rest
// of a kit (kick or snare, hi-hats, a crash), so renders and tests have a
// realistic signal without shipping recordings.
struct Clip
{
    juce::AudioBuffer<float> track;  // target + bleed, what the microphone hears
    juce::AudioBuffer<float> target; // the target drum alone
    juce::AudioBuffer<float> bleed;  // everything else, already at its bleed level
    std::vector<int> hitStarts;      // sample index of every target hit
};

enum class Target
{
    kick,
    snare
};

// The track's highest sample, in dBFS: below full scale, so that the track
// and renders of it play on fixed-point players without clipping.
inline constexpr float trackPeakDb = -1.0f;

// Four bars at 100 BPM, the track scaled to peak at trackPeakDb and the stems
// by the same gain. `bleedDb` is the level of the other instruments relative
// to their own close-mic level.
Clip makeClip (double sampleRate, Target target, float bleedDb = -20.0f, juce::uint32 seed = 1);
} // namespace zintra::demo
