// A chunk from a host's project file, which anyone may have edited or shared.
// Whatever it holds, restoring it must not fault, and the chunk the processor
// saves afterwards must restore the same settings.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr int blockSize = 64;

// A valid chunk whose preset name no saved chunk carries: restored before the
// saved one, it makes a refused restore show up as a changed save.
juce::MemoryBlock markerChunk;

// The last chunk that passed the check: most inputs are refused, and a save
// that did not change needs no second round trip.
juce::MemoryBlock lastChecked;

juce::MemoryBlock save (ZintraProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// The XML after the framework's 8-byte chunk header.
juce::String textOf (const juce::MemoryBlock& chunk)
{
    return chunk.getSize() > 8 ? juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 8)
                               : juce::String();
}
// What a restore sets: every parameter, as the audio thread reads it, and the
// chunk with the parameters' values left out. The tree keeps a value as the
// chunk spelled it ("0.1", or "26.1" for a parameter in whole steps) until the
// parameter writes back its own, so the text of a saved value may change on a
// second restore while the setting does not.
struct Restored
{
    std::vector<float> values;
    std::string otherText;

    // A value saved as text and read back can land an ulp or two away in the
    // normalised range (a skewed range's conversions are not exact inverses).
    bool operator== (const Restored& other) const
    {
        if (values.size() != other.values.size() || otherText != other.otherText)
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (! (std::abs (values[i] - other.values[i]) <= 1.0e-6f))
                return false;
        return true;
    }
};

Restored restored (ZintraProcessor& processor, const juce::MemoryBlock& chunk)
{
    Restored result;
    for (auto* parameter : processor.getParameters())
        result.values.push_back (parameter->getValue());

    const auto text = textOf (chunk).toStdString();
    const std::string key = " value=\"";
    size_t from = 0;
    for (auto at = text.find (key); at != std::string::npos; at = text.find (key, from))
    {
        result.otherText.append (text, from, at - from);
        from = text.find ('"', at + key.size());
        if (from == std::string::npos)
            break;
    }
    if (from != std::string::npos)
        result.otherText.append (text, from);
    return result;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    auto& processor = zintra::fuzz::sharedProcessor (blockSize);
    const auto fresh = save (processor);
    auto xml = juce::AudioProcessor::getXmlFromBinary (fresh.getData(), (int) fresh.getSize());
    if (xml == nullptr)
        zintra::fuzz::fail ("a fresh processor's chunk does not parse");
    xml->setAttribute ("preset", "fuzz marker, never saved");
    juce::AudioProcessor::copyXmlToBinary (*xml, markerChunk);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = zintra::fuzz::sharedProcessor (blockSize);
    processor.setStateInformation (data, zintra::fuzz::chunkSize (size));
    const auto saved = save (processor);
    if (saved == lastChecked)
        return 0;
    const auto before = restored (processor, saved);

    processor.setStateInformation (markerChunk.getData(), (int) markerChunk.getSize());
    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    if (const auto again = save (processor); ! (restored (processor, again) == before))
    {
        std::fprintf (stderr, "saved:\n%s\nsaved after restoring it:\n%s\n", textOf (saved).toRawUTF8(),
                      textOf (again).toRawUTF8());
        zintra::fuzz::fail ("the chunk the processor saved does not restore the same settings");
    }
    lastChecked = saved;
    return 0;
}
