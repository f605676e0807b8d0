#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace zintra::render
{
// What is wrong with giving the plug-in's parameter `id` the value `value` in
// its real units (dB, ms, %, 0/1): an unknown ID, a value outside the
// parameter's range, or a fraction for a switch or a choice. Empty when the
// parameter takes the value as it stands, so nothing is clamped or rounded
// behind the user's back.
juce::String parameterValueProblem (const juce::RangedAudioParameter* parameter, const juce::String& id, float value);

// The same, with the parameter looked up by ID on a fresh processor.
juce::String checkParameterValue (const juce::String& id, float value);
} // namespace zintra::render
