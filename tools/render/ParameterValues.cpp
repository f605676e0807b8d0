/*
 * Checks a value given in real units against one parameter and returns a message for the first
 * rule it breaks, or an empty string. checkParameterValue builds a throwaway processor only to
 * look the parameter up by ID.
 */
#include "ParameterValues.h"

#include "processor/ZintraProcessor.h"

#include <cmath>

namespace zintra::render
{
juce::String parameterValueProblem (const juce::RangedAudioParameter* parameter, const juce::String& id, float value)
{
    if (parameter == nullptr)
        return "unknown parameter ID " + id;

    const auto& range = parameter->getNormalisableRange();
    const auto given = id + "=" + juce::String (value);
    // The order of the checks decides which message is shown: switch first, then whole number,
    // then range.
    if (parameter->isBoolean() && value != 0.0f && value != 1.0f)
        return given + ": a switch takes 0 or 1";
    if (parameter->isDiscrete() && value != std::round (value))
        return given + ": a choice takes a whole number " + juce::String (range.start) + ".." + juce::String (range.end);
    // Written as a negation so that a NaN value, which fails both comparisons, is reported as out
    // of range.
    if (! (value >= range.start && value <= range.end))
        return given + " is outside " + juce::String (range.start) + ".." + juce::String (range.end);
    return {};
}

juce::String checkParameterValue (const juce::String& id, float value)
{
    ZintraProcessor processor;
    return parameterValueProblem (processor.apvts.getParameter (id), id, value);
}
} // namespace zintra::render
