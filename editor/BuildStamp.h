#pragma once

#include <juce_core/juce_core.h>

namespace zintra
{
// "build Dec 12 2026  18:51:57": when this program was compiled.
juce::String buildStamp();
} // namespace zintra
