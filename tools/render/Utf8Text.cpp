/*
 * Checks byte strings for well-formed UTF-8, one sequence at a time, and writes bytes as escaped
 * text for messages.
 */
#include "Utf8Text.h"

namespace zintra::cli
{
bool isUtf8 (std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size())
    {
        const auto lead = (unsigned char) bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // Continuation bytes, and the range the first of them must fall in so
        // that the sequence is the shortest form of a scalar value.
        int extra = 0;
        unsigned char low = 0x80, high = 0xbf;
        // 0xc0 and 0xc1 are rejected because they only begin overlong two-byte forms, so
        // "\xc0\xaf" fails at its lead byte; leads of 0xf5 and above fall to the final else.
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            // E0 followed by 80..9f would encode a value that fits in two bytes.
            if (lead == 0xe0)
                low = 0xa0;
            if (lead == 0xed)
                high = 0x9f; // U+D800..U+DFFF are surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            if (lead == 0xf4)
                high = 0x8f; // nothing above U+10FFFF
        }
        else
            return false;

        // A sequence cut off by the end of the string fails: "\xe2\x82" at the end leaves 2 bytes,
        // which is not more than the 2 extra bytes needed.
        if (bytes.size() - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const auto next = (unsigned char) bytes[i + (size_t) k];
            // Only the first continuation byte uses the narrowed range; the others take any of
            // 80..bf.
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xbf))
                return false;
        }
        i += (size_t) extra + 1;
    }
    return true;
}

juce::String escapedBytes (std::string_view bytes)
{
    juce::String shown;
    for (const char c : bytes)
    {
        const auto byte = (unsigned char) c;
        if (byte >= 0x20 && byte < 0x7f)
            shown << (char) byte;
        else
            shown << "\\x" << juce::String::toHexString ((int) byte).paddedLeft ('0', 2);
    }
    return shown;
}
} // namespace zintra::cli
