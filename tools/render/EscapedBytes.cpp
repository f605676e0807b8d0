/*
 * Turns bytes into text for messages, keeping each printable ASCII byte and writing every other
 * byte as a two-digit hex escape.
 */
#include "EscapedBytes.h"

namespace zintra::cli
{
juce::String escapedBytes (std::string_view bytes)
{
    juce::String shown;
    for (const char c : bytes)
    {
        const auto byte = (unsigned char) c;
        // 0x20..0x7e is printable ASCII, so a tab (0x09) comes out as \x09.
        if (byte >= 0x20 && byte < 0x7f)
            shown << (char) byte;
        else
            shown << "\\x" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
    }
    return shown;
}
} // namespace zintra::cli
