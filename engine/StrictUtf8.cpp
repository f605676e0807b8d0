/*
 * Scans the bytes once: an ASCII byte passes alone, each lead byte fixes a sequence length and the
 * range of its second byte, and every later byte must be a continuation byte; a sequence cut off
 * by the end fails, and an empty view is valid.
 */
#include "StrictUtf8.h"

namespace zintra
{
bool isStrictUtf8 (std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*> (bytes.data());
    const auto n = bytes.size();
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned char c = s[i];
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        int length;
        // The second byte's range narrows per lead byte: after 0xe0 it must be 0xa0 or more (else
        // overlong), after 0xed at most 0x9f (else a surrogate), after 0xf4 at most 0x8f (else
        // past U+10FFFF).
        unsigned char low = 0x80, high = 0xbf;
        if (c >= 0xc2 && c <= 0xdf)
            length = 2;
        else if (c >= 0xe0 && c <= 0xef)
        {
            length = 3;
            if (c == 0xe0)
                low = 0xa0;
            else if (c == 0xed)
                high = 0x9f;
        }
        else if (c >= 0xf0 && c <= 0xf4)
        {
            length = 4;
            if (c == 0xf0)
                low = 0x90;
            else if (c == 0xf4)
                high = 0x8f;
        }
        else
            return false;

        if (n - i < (std::size_t) length || s[i + 1] < low || s[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if (s[i + (std::size_t) k] < 0x80 || s[i + (std::size_t) k] > 0xbf)
                return false;
        i += (std::size_t) length;
    }
    return true;
}
} // namespace zintra
