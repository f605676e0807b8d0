#pragma once

#include "DrumProfiles.h"

#include <juce_core/juce_core.h>

#include <array>

// The drum-source tabs, indexed by drum source (0 kick, 1 snare, 2 snare
// bottom, 3 toms): the text of each tab and the icon kind it draws.
inline const juce::StringArray sourceNames { "KICK", "SNARE", "SNARE BTM", "TOMS" };
inline constexpr std::array<juce::int32, profile::numSources> sourceIcons { 0, 1, 2, 3 };
