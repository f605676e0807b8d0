#pragma once

#include <juce_core/juce_core.h>

class ZintraProcessor;

// Preset files: one settings snapshot per file, "<name>.zintra", in the folder
// that ZintraProcessor::getPresetDir returns. All of these run on the message
// thread and fail silently, leaving everything as it was.
namespace zintra::presets
{
inline constexpr const char* extension = ".zintra";
inline constexpr const char* defaultName = "Default";

// The file name a typed name is saved under, without the extension: what the
// file system would refuse is removed, and the result can only name a file
// directly inside the preset folder. Empty when nothing usable is left.
juce::String legalPresetName (const juce::String& typedName);

// Writes the current settings under `typedName` (made legal first) through a
// temporary file, replacing a preset of the same name; on success the
// processor's presetName becomes that name.
bool save (ZintraProcessor& processor, const juce::String& typedName);

// Applies the named preset in an undo transaction named after it and makes it
// the current preset name. False, with nothing changed, when the file is no
// regular file or does not parse.
bool load (ZintraProcessor& processor, const juce::String& name);

// Every parameter back to its default, in a transaction named "Default".
void loadDefaults (ZintraProcessor& processor);

// Names of the presets in the folder that could load: regular files no larger
// than a preset can be (not its subfolders, FIFOs or devices), in natural order
// (case-insensitive, digit runs by value: "kick 2" before "Kick 10").
juce::StringArray list();
} // namespace zintra::presets
