#include "ZintraProcessor.h"

namespace
{
// Bumped only when a saved chunk could no longer mean the same thing; chunks
// of any other layout are ignored rather than converted.
constexpr int stateLayout = 7;
constexpr int gateControlsVersion = 1;
constexpr float minGuiScale = 0.8f;
constexpr float maxGuiScale = 1.6f;

const juce::Identifier layoutProperty { "layout" };
const juce::Identifier gateControlsVersionProperty { "gateControlsVersion" };
const juce::Identifier sourceProperty { "source" };
const juce::Identifier guiScaleProperty { "guiScale" };
const juce::Identifier gateExpandedProperty { "gateExpanded" };
const juce::Identifier slotProperty { "slot" };
const juce::Identifier presetProperty { "preset" };
const juce::Identifier slotType { "SLOT" };
const juce::Identifier paramType { "PARAM" };
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

bool hasChildWithId (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.getProperty (idProperty).toString() == id)
            return true;
    return false;
}
} // namespace

void ZintraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState records parameter changes in the undo history, which the
    // editor's commands use too.
    const juce::ScopedLock lock (stateLock);
    auto state = apvts.copyState();

    state.setProperty (layoutProperty, stateLayout, nullptr);
    state.setProperty (gateControlsVersionProperty, gateControlsVersion, nullptr);
    state.setProperty (sourceProperty, sourceIndex.load(), nullptr);
    state.setProperty (guiScaleProperty, (double) guiScale.load(), nullptr);
    state.setProperty (gateExpandedProperty, gateExpanded.load(), nullptr);
    state.setProperty (slotProperty, currentSlot, nullptr);
    state.setProperty (presetProperty, presetName, nullptr);

    if (otherSlot.isValid())
        state.appendChild (otherSlot.createCopy(), nullptr);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ZintraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (stateLock);
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if ((int) tree.getProperty (layoutProperty, 0) != stateLayout)
        return;

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! hasChildWithId (tree, withId->getParameterID()))
                tree.appendChild (juce::ValueTree (paramType, { { idProperty, withId->getParameterID() },
                                                                { valueProperty, (double) withId->convertFrom0to1 (withId->getDefaultValue()) } }),
                                  nullptr);

    tree.setProperty (layoutProperty, stateLayout, nullptr);

    gateExpanded = (bool) tree.getProperty (gateExpandedProperty, false);
    if (tree.hasProperty (sourceProperty))
        sourceIndex = juce::jlimit (0, 3, (int) tree.getProperty (sourceProperty));
    if (tree.hasProperty (guiScaleProperty))
    {
        const auto scale = (float) (double) tree.getProperty (guiScaleProperty);
        // "nan" survives clamping and would size the window with it.
        if (std::isfinite (scale))
            guiScale = juce::jlimit (minGuiScale, maxGuiScale, scale);
    }
    currentSlot = (int) tree.getProperty (slotProperty, 0) > 0 ? 1 : 0;
    presetName = tree.getProperty (presetProperty, "Default").toString();

    const auto slot = tree.getChildWithName (slotType);
    otherSlot = slot.isValid() ? slot.createCopy() : juce::ValueTree();
    tree.removeChild (slot, nullptr);

    // Swaps the tree and clears the undo history under the tree's own lock;
    // stateLock keeps the editor's undo and redo out while it does.
    apvts.replaceState (tree);
}
