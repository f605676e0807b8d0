#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace zintra::cli
{
// Whether `bytes` is well-formed UTF-8 (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF. The framework's own check lets overlong
// forms through, and its strings would then name another file than the bytes
// do ("\xc0\xaf" would become "/").
bool isUtf8 (std::string_view bytes);

// The bytes with every one outside printable ASCII written as \xNN, so that a
// message can show text that is not UTF-8 as it was given.
juce::String escapedBytes (std::string_view bytes);
} // namespace zintra::cli
