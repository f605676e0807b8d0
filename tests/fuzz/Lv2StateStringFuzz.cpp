// An LV2 host's state string, which Ardour keeps in the session folder where
// anyone may edit it, restored through the LV2 entry's own restore: the input
// is the property's value as the host's retrieve hands it over, its size the
// input's. Whatever it holds, the restore sizes nothing from it unchecked; a
// string it takes is exactly the framework's encoding of the chunk restored,
// so the framework's own decoder would have read the same chunk; a string it
// refuses changes nothing; what the processor then saves decodes to the same
// chunk; and the output of the next block stays finite.
#include "FuzzSupport.h"
#include "Lv2StateString.h"
#include "ProcessorHarness.h"

#include <cstring>

namespace
{
constexpr int blockSize = 256;

// URIDs as a host's map might give them.
const zintra::lv2state::Keys keys { 1, 2, 3, 4 };

struct Property
{
    const uint8_t* data;
    size_t size;
};

const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    if (key != keys.stateString)
        return nullptr;
    const auto& property = *static_cast<const Property*> (handle);
    *size = property.size;
    *type = keys.atomString;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return property.data;
}

juce::MemoryBlock save (ZintraProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// The string without the closing zero a host may count in.
bool isEncodingOf (const juce::MemoryBlock& chunk, const uint8_t* data, size_t size)
{
    if (size > 0 && data[size - 1] == 0)
        --size;
    const auto encoded = chunk.toBase64Encoding();
    return (size_t) encoded.getNumBytesAsUTF8() == size && std::memcmp (encoded.toRawUTF8(), data, size) == 0;
}

// What the processor saves, as the framework's store hands it to the host,
// decodes to the same chunk.
void checkSaveDecodes (const juce::MemoryBlock& saved)
{
    const auto text = saved.toBase64Encoding();
    const auto decoded = zintra::lv2state::decodeStateString (text.toRawUTF8(), (size_t) text.getNumBytesAsUTF8() + 1);
    if (! decoded || *decoded != saved)
        zintra::fuzz::fail ("the state string of a save does not decode to the saved chunk");
}

juce::MemoryBlock lastSaved;
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    lastSaved = save (zintra::fuzz::sharedProcessor (blockSize));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = zintra::fuzz::sharedProcessor (blockSize);
    Property property { data, size };
    const auto status = zintra::lv2state::restore (processor, retrieve, &property, keys);

    if (status == LV2_STATE_SUCCESS)
    {
        const auto chunk = zintra::lv2state::decodeStateString (data, size);
        if (! chunk || chunk->getSize() > zintra::lv2state::largestChunkBytes || ! isEncodingOf (*chunk, data, size))
            zintra::fuzz::fail ("a state string was taken that is not the framework's encoding of a chunk a save can write");
        lastSaved = save (processor);
        checkSaveDecodes (lastSaved);
    }
    else if (save (processor) != lastSaved)
    {
        zintra::fuzz::fail ("a refused state string changed the processor");
    }

    static juce::AudioBuffer<float> block (2, blockSize);
    static juce::MidiBuffer midi;
    static const auto noise = zintra::test::makeNoise (2, blockSize, 0.5f, 17);
    block.makeCopyOf (noise, true);
    processor.processBlock (block, midi);
    if (! zintra::fuzz::allFinite (block))
        zintra::fuzz::fail ("a restored state string made the processor output a non-finite sample");
    return 0;
}
