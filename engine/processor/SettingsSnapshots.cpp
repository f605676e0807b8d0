// ZintraProcessor, continued: settings snapshots, the A/B slots, undo and
// the preset folder.

#include "ZintraProcessor.h"

#include "StrictXmlReader.h"

namespace
{
const juce::Identifier slotType { "SLOT" };

template <typename Fn>
void forEachParameterWithId (const juce::AudioProcessor& processor, Fn&& fn)
{
    for (auto* parameter : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            fn (*withId);
}
} // namespace

juce::ValueTree ZintraProcessor::retratoAtual() const
{
    juce::ValueTree snapshot (slotType);
    forEachParameterWithId (*this, [&] (juce::AudioProcessorParameterWithID& p) {
        snapshot.setProperty (p.getParameterID(), (double) p.getValue(), nullptr);
    });
    return snapshot;
}

void ZintraProcessor::aplicarRetrato (const juce::ValueTree& snapshot)
{
    if (! snapshot.isValid())
        return;

    forEachParameterWithId (*this, [&] (juce::AudioProcessorParameterWithID& p) {
        // A hand-edited preset can hold "nan", "inf" or "1e99999999999", or
        // a switch at 10; such a value would reach the audio thread and the
        // host as a parameter, so it takes the default or is brought into
        // range. A switch between its states (0.81) is a setting hosts send
        // too, and presets hold it, so it stays as it is.
        const auto given = zintra::strictxml::finiteNumber (snapshot.getProperty (p.getParameterID()));
        const float value = given ? (float) juce::jlimit (0.0, 1.0, *given) : p.getDefaultValue();

        p.beginChangeGesture();
        p.setValueNotifyingHost (value);
        p.endChangeGesture();
    });
}

void ZintraProcessor::setSlot (int slot)
{
    const juce::ScopedLock lock (stateLock);
    if (slot == currentSlot)
        return;

    undoManager.beginNewTransaction (slot != 0 ? "B" : "A");
    auto leaving = retratoAtual();
    if (otherSlot.isValid())
        aplicarRetrato (otherSlot);
    otherSlot = leaving;
    currentSlot = slot;
}

void ZintraProcessor::copyToOtherSlot()
{
    auto snapshot = retratoAtual();
    const juce::ScopedLock lock (stateLock);
    otherSlot = std::move (snapshot);
}

juce::String ZintraProcessor::currentPresetName() const
{
    const juce::ScopedLock lock (stateLock);
    return presetName;
}

void ZintraProcessor::undo()
{
    const juce::ScopedLock lock (stateLock);
    // A restore waiting for the message thread empties the history first.
    clearRestoredHistory();
    undoManager.undo();
}

void ZintraProcessor::redo()
{
    const juce::ScopedLock lock (stateLock);
    clearRestoredHistory();
    undoManager.redo();
}

juce::File ZintraProcessor::getPresetDir()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                            .getChildFile ("TerValisco")
                            .getChildFile ("Zintra")
                            .getChildFile ("Presets");
    if (! folder.isDirectory())
        folder.createDirectory();
    return folder;
}
