// ZintraContent, continued: the bar of bypass, A/B, copy, save, undo, redo
// and presets.

#include "PresetFiles.h"
#include "ParameterIDs.h"
#include "ZintraContent.h"

namespace
{
constexpr int defaultItem = 1;
constexpr int firstPresetItem = 100;
} // namespace

void ZintraContent::montarBarra()
{
    for (auto* button : { &bypassButton, &slotAButton, &slotBButton, &copyButton, &saveButton, &undoButton,
                          &redoButton, &presetButton })
        addAndMakeVisible (button);

    bypassAttachment = std::make_unique<ButtonAttachment> (processor.apvts, zintra::paramID::bypass, bypassButton);
    slotAButton.setRadioGroupId (2001);
    slotBButton.setRadioGroupId (2001);

    slotAButton.onClick = [this] { processor.setSlot (0); atualizarBarra(); };
    slotBButton.onClick = [this] { processor.setSlot (1); atualizarBarra(); };
    copyButton.onClick = [this] { processor.copyToOtherSlot(); };
    saveButton.onClick = [this] { pedirNomeDoPreset(); };
    undoButton.onClick = [this] { processor.undo(); atualizarBarra(); };
    redoButton.onClick = [this] { processor.redo(); atualizarBarra(); };
    presetButton.onClick = [this] { mostrarMenuDePresets(); };

    atualizarBarra();
}

void ZintraContent::atualizarBarra()
{
    const juce::ScopedLock lock (processor.stateLock);
    slotAButton.setToggleState (processor.currentSlot == 0, juce::dontSendNotification);
    slotBButton.setToggleState (processor.currentSlot == 1, juce::dontSendNotification);
    undoButton.setEnabled (processor.undoManager.canUndo());
    redoButton.setEnabled (processor.undoManager.canRedo());
    presetButton.setButtonText (processor.presetName);
}

juce::PopupMenu ZintraContent::makePresetMenu (const juce::StringArray& sortedNames, const juce::String& presetName)
{
    juce::PopupMenu menu;
    menu.addItem (defaultItem, zintra::presets::defaultName, true, false);
    if (! sortedNames.isEmpty())
    {
        menu.addSeparator();
        for (int i = 0; i < sortedNames.size(); ++i)
            menu.addItem (firstPresetItem + i, sortedNames[i], true, sortedNames[i] == presetName);
    }
    return menu;
}

void ZintraContent::mostrarMenuDePresets()
{
    const auto names = zintra::presets::list();
    const juce::Component::SafePointer<ZintraContent> safeThis (this);
    const auto currentName = processor.currentPresetName();
    makePresetMenu (names, currentName)
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&presetButton),
                        [safeThis, names] (int result) {
                            if (safeThis != nullptr)
                                safeThis->applyPresetMenuChoice (result, names);
                        });
}

void ZintraContent::applyPresetMenuChoice (int result, const juce::StringArray& sortedNames)
{
    if (result == defaultItem)
        zintra::presets::loadDefaults (processor);
    else if (result >= firstPresetItem)
        zintra::presets::load (processor, sortedNames[result - firstPresetItem]);
    else
        return;

    atualizarBarra();
}

void ZintraContent::pedirNomeDoPreset()
{
    const auto currentName = processor.currentPresetName();
    nameDialog = std::make_unique<juce::AlertWindow> ("Save preset", "Name:", juce::MessageBoxIconType::NoIcon);
    nameDialog->addTextEditor ("nome", currentName == zintra::presets::defaultName ? juce::String() : currentName,
                               {}, false);
    nameDialog->addButton ("SAVE", 1, juce::KeyPress (juce::KeyPress::returnKey));
    nameDialog->addButton ("CANCEL", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The framework puts the buttons first in the focus order, so the dialog
    // would hand its focus to SAVE and typing would go nowhere. The field
    // leads instead, both when the dialog takes the focus on opening and when
    // a window manager gives it the focus only once the window is mapped.
    nameDialog->getTextEditor ("nome")->setExplicitFocusOrder (1);

    // The window may close with the dialog open; the framework still delivers
    // a result afterwards, which must not reach a destroyed content.
    const juce::Component::SafePointer<ZintraContent> safeThis (this);
    nameDialog->enterModalState (true, juce::ModalCallbackFunction::create ([safeThis] (int result) {
                                     if (safeThis != nullptr)
                                         safeThis->finishSaveDialog (result);
                                 }),
                                 false);
}

void ZintraContent::finishSaveDialog (int result)
{
    if (result == 1 && nameDialog != nullptr)
        zintra::presets::save (processor, nameDialog->getTextEditorContents ("nome"));

    nameDialog.reset();
    atualizarBarra();
}
