#pragma once

#include <string_view>

namespace zintra
{
// Whether `bytes` is well-formed UTF-8 (RFC 3629): no overlong forms, no
// surrogates, nothing above U+10FFFF. The framework's own check lets overlong
// forms through, and its strings then hold other characters than the bytes
// spell ("\xc0\xaf" becomes "/" in a path).
bool isStrictUtf8 (std::string_view bytes);
} // namespace zintra
