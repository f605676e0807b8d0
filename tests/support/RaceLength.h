#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>

// How long the tests that race threads run: briefly in every build, longer
// when the sanitizer's run asks.
namespace zintra::test
{
// ZINTRA_RACE_SECONDS, in milliseconds, or `usual`.
inline juce::uint32 raceMilliseconds (juce::uint32 usual)
{
    if (const char* seconds = std::getenv ("ZINTRA_RACE_SECONDS"))
        return (juce::uint32) (1000.0 * std::atof (seconds));
    return usual;
}

// How many instances to build and delete: ZINTRA_RACE_LIFETIMES, or `usual`.
inline int raceLifetimes (int usual)
{
    if (const char* lifetimes = std::getenv ("ZINTRA_RACE_LIFETIMES"))
        return std::max (1, std::atoi (lifetimes));
    return usual;
}
} // namespace zintra::test
