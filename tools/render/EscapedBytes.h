#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace zintra::cli
{
// The bytes with every one outside printable ASCII written as \xNN, so that a
// message can show text that is not UTF-8 as it was given.
juce::String escapedBytes (std::string_view bytes);
} // namespace zintra::cli
