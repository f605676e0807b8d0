#pragma once

#include "ProcessorHarness.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Chunks and before/after comparisons shared by the state tests.
namespace zintra::test
{
// A chunk wrapped as the framework's writer wraps its XML text: magic, the
// text's length in bytes (or `storedLength`), the text, a zero byte.
inline juce::MemoryBlock chunkFromBytes (const std::string& text, const char* magic = "VC2!",
                                         std::optional<juce::int32> storedLength = std::nullopt)
{
    juce::MemoryBlock chunk;
    chunk.append (magic, 4);
    const auto stored = (juce::uint32) storedLength.value_or ((juce::int32) text.size());
    const auto littleEndian = juce::ByteOrder::swapIfBigEndian (stored);
    chunk.append (&littleEndian, 4);
    chunk.append (text.data(), text.size());
    chunk.append ("", 1);
    return chunk;
}

inline juce::MemoryBlock chunkFromText (const juce::String& xmlText, const char* magic = "VC2!",
                                        std::optional<juce::int32> storedLength = std::nullopt)
{
    return chunkFromBytes (xmlText.toStdString(), magic, storedLength);
}

// Attributes a0="1" a1="1" ... and empty elements, for filling a document to
// one of the reader's limits.
inline std::string manyAttributes (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text;
}

inline std::string manyElements (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "<X/>";
    return text;
}

inline void restore (ZintraProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

inline juce::MemoryBlock save (ZintraProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

// The XML text of a chunk the plug-in wrote: the bytes between the length
// field and the closing zero.
inline std::string chunkText (ZintraProcessor& processor)
{
    const auto chunk = save (processor);
    return std::string (static_cast<const char*> (chunk.getData()) + 8, chunk.getSize() - 9);
}

// `text` with the first `from` replaced by `to`; throws when `from` is not
// there, since the case built from it would test nothing.
inline std::string replaced (std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find (from);
    if (at == std::string::npos)
        throw std::invalid_argument ("not in the text: " + from);
    return text.replace (at, from.size(), to);
}

// Everything a restore may touch, for before/after comparisons.
struct InstanceState
{
    std::vector<float> values;
    int source;
    float scale;
    bool gateExpanded;
    int slot;
    juce::String preset;
    juce::String otherSlot;
    bool canUndo;

    static InstanceState of (ZintraProcessor& p)
    {
        InstanceState s;
        for (auto* parameter : p.getParameters())
            s.values.push_back (dynamic_cast<juce::RangedAudioParameter*> (parameter)->convertFrom0to1 (parameter->getValue()));
        s.source = p.sourceIndex;
        s.scale = p.guiScale;
        s.gateExpanded = p.gateExpanded;
        s.slot = p.currentSlot;
        s.preset = p.presetName;
        s.otherSlot = p.otherSlot.isValid() ? p.otherSlot.toXmlString() : "";
        s.canUndo = p.undoManager.canUndo();
        return s;
    }

    bool operator== (const InstanceState& o) const
    {
        return values == o.values && source == o.source && scale == o.scale && gateExpanded == o.gateExpanded
               && slot == o.slot && preset == o.preset && otherSlot == o.otherSlot && canUndo == o.canUndo;
    }
};

// An instance with nothing at its defaults.
inline void changeEverything (ZintraProcessor& processor)
{
    int n = 0;
    for (auto* parameter : processor.getParameters())
    {
        processor.undoManager.beginNewTransaction();
        const float current = parameter->getValue();
        parameter->setValueNotifyingHost (current > 0.5f ? 0.1f + 0.01f * (float) n : 0.9f - 0.01f * (float) n);
        flushParameterTree (processor);
        ++n;
    }
    processor.sourceIndex = 3;
    processor.guiScale = 1.3f;
    processor.gateExpanded = true;
    processor.currentSlot = 1;
    processor.presetName = "Fat Snare";
    processor.otherSlot = processor.retratoAtual();
    processor.otherSlot.setProperty ("debleed", 0.25, nullptr);
}
} // namespace zintra::test
