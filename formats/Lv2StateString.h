#pragma once

#include "StrictXmlReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <optional>

// The state an LV2 host keeps for an instance, as the framework's LV2 client
// saves it: one atom:String property, "<plug-in URI>:StateString", holding
// the processor's chunk in the framework's own encoding, or, in the presets
// the bundle lists, one atom:Int property "<plug-in URI>:Program". The
// framework's restore sizes a memory block from the text before the string's
// dot without checking it, so "-1.AAAA" in an edited session asks for 2^64 - 1
// bytes and its std::bad_alloc ends the host's session load. The LV2 entry
// restores through here instead, and every value is checked before anything
// sizes memory from it.
namespace zintra::lv2state
{
// "VC2!", the text's length and the closing zero around a chunk's text.
inline constexpr std::size_t chunkFramingBytes = 9;
// The largest chunk a save writes: the processor's reader refuses any text
// longer than the strict reader takes, so no save ever holds more.
inline constexpr std::size_t largestChunkBytes = strictxml::maxTextBytes + chunkFramingBytes;

// The chunk a state string holds, the string given as a host hands it over:
// `size` bytes, of which the last may be the string's closing zero (LV2 hosts
// count it in; a missing one is not needed, since nothing reads past `size`).
// Nothing unless the string is exactly what the framework writes for a chunk
// of chunkFramingBytes to largestChunkBytes bytes:
// - the chunk's size in plain decimal digits, without sign, space or leading
//   zero;
// - a dot;
// - exactly ((size * 8) + 5) / 6 characters of the framework's table
//   ".A-Za-z0-9+", six bits each, the chunk's bits lowest first, the bits past
//   its end zero;
// - no other zero byte.
// What it accepts, the framework's own encoder writes back character for
// character from the chunk it gives.
std::optional<juce::MemoryBlock> decodeStateString (const void* data, std::size_t size);

// The URIDs a restore looks up, mapped once, when the instance is made.
struct Keys
{
    LV2_URID program = 0, stateString = 0, atomInt = 0, atomString = 0;

    static Keys map (const LV2_URID_Map& map);
};

// The framework's restore, with each property checked before anything uses
// it, each property retrieved once (so what is checked is what is restored,
// whatever the host's retrieve gives on a second call):
// - a program property, which the framework takes before a state string,
//   must be an atom:Int of 4 bytes naming one of the processor's programs
//   (else LV2_STATE_ERR_BAD_TYPE or LV2_STATE_ERR_UNKNOWN);
// - otherwise the state string must be there (else LV2_STATE_ERR_NO_PROPERTY),
//   an atom:String (else LV2_STATE_ERR_BAD_TYPE) that decodeStateString
//   takes (else LV2_STATE_ERR_UNKNOWN); its chunk goes to the processor's
//   restore, which checks the chunk itself.
// A refusal calls nothing on the processor, so nothing changes.
LV2_State_Status restore (juce::AudioProcessor& processor, LV2_State_Retrieve_Function retrieve,
                          LV2_State_Handle state, const Keys& keys);
} // namespace zintra::lv2state
