/*
 * Decodes the framework's LV2 state string into a memory block and restores a processor from a
 * host's retrieve callback. decodeStateString reads the leading decimal size, bounding it digit by
 * digit, then requires the dot and exactly the character count that size implies, and ORs each
 * character's six bits into a zero-filled block. restore retrieves the program property first and,
 * only when the host has none, the state string, checking the type and size of each before the
 * processor sees anything. Keys::map is called once to give restore the four URIDs it compares
 * against.
 */
#include "Lv2StateString.h"

#include <lv2/atom/atom.h>

#include <cstdint>
#include <cstring>

namespace zintra::lv2state
{
namespace
{
// The framework's table (juce::MemoryBlock::toBase64Encoding), not RFC 4648's:
// the configure checks that the framework still writes with this one.
constexpr char encodingTable[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
static_assert (sizeof (encodingTable) == 64 + 1);

// A character's position in the table is its six-bit value; a zero byte is refused first because
// strchr would otherwise match the table's own terminator and hand back 64.
int sixBitsOf (char c)
{
    if (c == 0)
        return -1;
    const auto* found = std::strchr (encodingTable, c);
    return found != nullptr ? (int) (found - encodingTable) : -1;
}

bool isDigit (char c) { return c >= '0' && c <= '9'; }
} // namespace

std::optional<juce::MemoryBlock> decodeStateString (const void* data, std::size_t size)
{
    if (data == nullptr)
        return std::nullopt;
    const auto* text = static_cast<const char*> (data);
    // Only one closing zero is dropped; any other zero byte stays in the text and is refused as
    // soon as sixBitsOf meets it.
    if (size > 0 && text[size - 1] == 0)
        --size;

    // Digits only; the size is bounded as it is read, so no number overflows.
    std::size_t at = 0, chunkBytes = 0;
    for (; at < size && isDigit (text[at]); ++at)
    {
        chunkBytes = chunkBytes * 10 + (std::size_t) (text[at] - '0');
        // Checking after every digit means the value never grows beyond ten times
        // largestChunkBytes plus nine, so the multiplication cannot wrap.
        if (chunkBytes > largestChunkBytes)
            return std::nullopt;
    }
    // Refuses input with no digits, digits with nothing after them, a digit run not followed by a
    // dot, a leading zero, and any size below the framing.
    if (at == 0 || at == size || text[at] != '.' || text[0] == '0' || chunkBytes < chunkFramingBytes)
        return std::nullopt;

    const auto* encoded = text + at + 1;
    const auto encodedLength = size - at - 1;
    // For example, a 9-byte chunk is 72 bits, which fills (72 + 5) / 6 = 12 characters exactly; a
    // 10-byte chunk needs 14 characters, and the 4 bits left over at the end must be zero.
    if (encodedLength != (chunkBytes * 8 + 5) / 6)
        return std::nullopt;

    // The block is zero-filled, so each character's bits can be ORed in without clearing the byte
    // first.
    juce::MemoryBlock chunk (chunkBytes, true);
    auto* bytes = static_cast<uint8_t*> (chunk.getData());
    for (std::size_t i = 0; i < encodedLength; ++i)
    {
        const auto value = sixBitsOf (encoded[i]);
        if (value < 0)
            return std::nullopt;

        // Six bits from bit i * 6 on, which lies inside the chunk; only the
        // last character's may reach past its end, and those must be zero.
        const auto byte = i * 6 / 8;
        // For example, i = 1 starts at bit 6: its lowest two bits go to the top of byte 0, and its
        // upper four spill into byte 1.
        const auto bits = (unsigned) value << (i * 6 % 8);
        bytes[byte] = (uint8_t) (bytes[byte] | (bits & 0xffu));
        if ((bits >> 8) != 0)
        {
            // With 10 bytes the last character, i = 13, starts at bit 78 in byte 9, so any spill
            // from it would be one of the padding bits.
            if (byte + 1 == chunkBytes)
                return std::nullopt;
            bytes[byte + 1] = (uint8_t) (bytes[byte + 1] | (bits >> 8));
        }
    }
    return chunk;
}

Keys Keys::map (const LV2_URID_Map& map)
{
    const auto uri = [&map] (const char* text) { return map.map (map.handle, text); };
    // The braces fill Keys in declaration order, so these four URIs must stay in the order
    // program, stateString, atomInt, atomString.
    return { uri (JucePlugin_LV2URI ":Program"), uri (JucePlugin_LV2URI ":StateString"), uri (LV2_ATOM__Int),
             uri (LV2_ATOM__String) };
}

LV2_State_Status restore (juce::AudioProcessor& processor, LV2_State_Retrieve_Function retrieve,
                          LV2_State_Handle state, const Keys& keys)
{
    if (retrieve == nullptr)
        return LV2_STATE_ERR_UNKNOWN;

    std::size_t size = 0;
    uint32_t type = 0, flags = 0;
    // A program property wins, and the state string is then never retrieved.
    if (const void* program = retrieve (state, keys.program, &size, &type, &flags))
    {
        if (type != keys.atomInt || size != sizeof (int32_t))
            return LV2_STATE_ERR_BAD_TYPE;
        int32_t index = 0;
        std::memcpy (&index, program, sizeof (index));
        if (index < 0 || index >= processor.getNumPrograms())
            return LV2_STATE_ERR_UNKNOWN;
        processor.setCurrentProgram (index);
        return LV2_STATE_SUCCESS;
    }

    // Clears what the program call may have left in size and type, so the checks below see only
    // what the state-string call reports.
    size = 0;
    type = 0;
    const void* text = retrieve (state, keys.stateString, &size, &type, &flags);
    if (text == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != keys.atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    const auto chunk = decodeStateString (text, size);
    if (! chunk)
        return LV2_STATE_ERR_UNKNOWN;
    processor.setStateInformation (chunk->getData(), (int) chunk->getSize());
    return LV2_STATE_SUCCESS;
}
} // namespace zintra::lv2state
