#include "PresetFiles.h"

#include "RegularFiles.h"
#include "StrictXmlReader.h"
#include "processor/ZintraProcessor.h"

namespace zintra::presets
{
namespace
{
juce::File presetFile (const juce::String& legalName)
{
    // Built from the full path rather than getChildFile, which would treat a
    // name starting with "~" as an absolute path.
    const auto folder = ZintraProcessor::getPresetDir();
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + legalName + extension);
    return file.getParentDirectory() == folder ? file : juce::File();
}
} // namespace

juce::String legalPresetName (const juce::String& typedName)
{
    auto name = juce::File::createLegalFileName (typedName).trim();

    // Control characters are legal in Linux file names but never meant.
    juce::String printable;
    for (auto c : name)
        if (c >= 0x20 && c != 0x7f)
            printable += c;

    // The framework reads a file name that starts with "~" as a home folder
    // ("~user"), also when it names the temporary file of a save, which would
    // then land outside the preset folder.
    return printable.trimCharactersAtStart ("~").trim();
}

bool save (ZintraProcessor& processor, const juce::String& typedName)
{
    const auto name = legalPresetName (typedName);
    if (name.isEmpty())
        return false;

    const auto target = presetFile (name);
    if (target == juce::File())
        return false;

    const auto xml = processor.retratoAtual().createXml();
    if (xml == nullptr)
        return false;

    juce::MemoryOutputStream text;
    xml->writeTo (text, juce::XmlElement::TextFormat());

    // The target is replaced only by a temporary file known to be whole, so
    // a save cut short leaves the preset it would have replaced.
    juce::TemporaryFile temporary (target);
    if (! files::writeWholeFile (temporary.getFile(), text.getMemoryBlock()))
        return false;
    if (! temporary.overwriteTargetFileWithTemporary())
        return false;

    const juce::ScopedLock lock (processor.stateLock);
    processor.presetName = name;
    return true;
}

bool load (ZintraProcessor& processor, const juce::String& name)
{
    const auto file = presetFile (name);
    if (file == juce::File())
        return false;

    // Preset files are shared and downloaded: one too large for any preset is
    // not read to its end, and a FIFO or device is not read at all.
    const auto text = files::readRegularFile (file, strictxml::maxTextBytes);
    if (! text)
        return false;
    const auto snapshot = strictxml::parse (static_cast<const char*> (text->getData()), text->getSize());
    if (! snapshot.isValid())
        return false;

    const juce::ScopedLock lock (processor.stateLock);
    processor.undoManager.beginNewTransaction (name);
    processor.aplicarRetrato (snapshot);
    processor.presetName = name;
    return true;
}

void loadDefaults (ZintraProcessor& processor)
{
    const juce::ScopedLock lock (processor.stateLock);
    processor.undoManager.beginNewTransaction (defaultName);
    for (auto* parameter : processor.getParameters())
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        parameter->endChangeGesture();
    }
    processor.presetName = defaultName;
}

juce::StringArray list()
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (ZintraProcessor::getPresetDir(), false,
                                                              juce::String ("*") + extension,
                                                              juce::File::findFiles))
        // A FIFO, a device or a file too large under a preset's name could
        // never be loaded.
        if (files::isRegularFile (entry.getFile(), strictxml::maxTextBytes))
            names.add (entry.getFile().getFileNameWithoutExtension());
    names.sortNatural();
    return names;
}
} // namespace zintra::presets
