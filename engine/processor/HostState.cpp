// ZintraProcessor, continued: the host's state chunk, written and restored.

#include "ZintraProcessor.h"

#include "StrictXmlReader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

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

// The framework's wrapping of XML in a chunk: "VC2!", the text's length as a
// little-endian 32-bit number, the UTF-8 text, a zero byte. As the framework
// did, the text ends at the stored length, the data's end or a zero byte,
// whichever comes first; unlike the framework, it is read as hostile.
juce::ValueTree readChunkTree (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (std::memcmp (bytes, "VC2!", 4) != 0)
        return {};

    const auto storedLength = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    const auto* text = bytes + 8;
    const auto available = std::min ((size_t) sizeInBytes - 8, (size_t) storedLength);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    return zintra::strictxml::parse (text, zero != nullptr ? (size_t) (zero - text) : available);
}

// Everything a chunk holds besides the parameter tree.
struct InstanceProperties
{
    int source;
    float guiScale;
    bool gateExpanded;
    int slot;
    juce::String preset;
    juce::ValueTree otherSlot;
};

// The tree a save writes: the parameter tree with the instance's properties
// on its root and the inactive slot as its last child.
juce::ValueTree chunkTree (juce::ValueTree state, const InstanceProperties& properties)
{
    state.setProperty (layoutProperty, stateLayout, nullptr);
    state.setProperty (gateControlsVersionProperty, gateControlsVersion, nullptr);
    state.setProperty (sourceProperty, properties.source, nullptr);
    state.setProperty (guiScaleProperty, (double) properties.guiScale, nullptr);
    state.setProperty (gateExpandedProperty, properties.gateExpanded, nullptr);
    state.setProperty (slotProperty, properties.slot, nullptr);
    state.setProperty (presetProperty, properties.preset, nullptr);

    if (properties.otherSlot.isValid())
        state.appendChild (properties.otherSlot.createCopy(), nullptr);
    return state;
}

void writeChunk (const juce::ValueTree& chunk, juce::MemoryBlock& destData)
{
    if (auto xml = chunk.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

// The longest texts a save writes where a restore's chunk had its own: a
// number as the framework writes a double (never past 24 characters), and a
// preset's name of 128 characters (the longest legal file name), each of
// which the writer may spell as a numeric reference of 10 bytes.
const juce::String longestNumber = juce::String::repeatedString ("9", 32);

juce::String longestPresetName()
{
    return juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x10ffff), 128);
}

// The bytes the framework's writer takes for a text as an attribute value.
int writtenBytes (const juce::String& text)
{
    juce::XmlElement element ("A");
    element.setAttribute ("a", text);
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8();
}

// Whether every chunk a save can write after this restore loads again. A
// save rewrites the parameters' values, the instance's properties, the
// inactive slot (a snapshot of every parameter at most) and the preset's
// name; with each of those at its longest, the chunk must keep inside the
// reader's limits. Whatever else the chunk brought no save changes, so the
// chunks saved from here on all pass this check again.
bool everySaveLoadsAgain (const juce::ValueTree& tree, const InstanceProperties& properties,
                          const juce::AudioProcessor& processor)
{
    auto largest = tree.createCopy();
    juce::ValueTree largestSlot (slotType);
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
        {
            const auto id = ranged->getParameterID();
            largestSlot.setProperty (id, longestNumber, nullptr);
            for (auto child : largest)
                if (child.getProperty (idProperty).toString() == id)
                    child.setProperty (valueProperty, longestNumber, nullptr);
        }

    const auto longestName = longestPresetName();
    auto chunk = chunkTree (largest, { properties.source, properties.guiScale, true, 1,
                                       writtenBytes (properties.preset) > writtenBytes (longestName) ? properties.preset : longestName,
                                       largestSlot });
    chunk.setProperty (guiScaleProperty, longestNumber, nullptr);

    juce::MemoryBlock written;
    writeChunk (chunk, written);
    return readChunkTree (written.getData(), (int) written.getSize()).isValid();
}

// The inactive slot as a restore keeps it: the snapshot the plug-in writes,
// the value of each parameter it gives as a number. Anything else in it no
// setting reads, and it could grow a slot past what a save may write.
juce::ValueTree restoredSlot (const juce::ValueTree& given, const juce::AudioProcessor& processor)
{
    juce::ValueTree slot (slotType);
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
            if (const auto value = zintra::strictxml::finiteNumber (given.getProperty (ranged->getParameterID())))
                slot.setProperty (ranged->getParameterID(), *value, nullptr);
    return slot;
}

// A property's whole-number value (truncated, as the framework's text-to-int
// conversion reads "7.0"), or nothing when it is missing or no finite number.
std::optional<int> wholeNumber (const juce::ValueTree& tree, const juce::Identifier& id)
{
    if (! tree.hasProperty (id))
        return std::nullopt;
    const auto number = zintra::strictxml::finiteNumber (tree.getProperty (id));
    if (! number)
        return std::nullopt;
    return (int) std::clamp (std::trunc (*number), (double) INT_MIN, (double) INT_MAX);
}

// The framework's text-to-bool conversion, without its number reader.
bool switchValue (const juce::var& value)
{
    if (const auto number = zintra::strictxml::finiteNumber (value))
        return std::trunc (*number) != 0.0;
    const auto text = value.toString().trim();
    return text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes");
}

// The "PARAM" child that carries the parameter's ID; invalid when there is
// none.
juce::ValueTree paramEntry (const juce::ValueTree& tree, const juce::String& id)
{
    for (const auto& child : tree)
        if (child.hasType (paramType) && child.getProperty (idProperty).toString() == id)
            return child;
    return {};
}

// Whether each parameter's ID is carried by one child at most, and that one
// a "PARAM". The framework's tree binds a parameter to every child carrying
// its ID in turn, of whatever type, so the last of several would win, while
// a restore, a save and the host would each read their own; the later edits
// of such a chunk were lost on the next load.
bool eachParameterHasOneEntryAtMost (const juce::ValueTree& tree, const juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
        {
            int carriers = 0;
            for (const auto& child : tree)
                if (child.getProperty (idProperty).toString() == ranged->getParameterID())
                    if (! child.hasType (paramType) || ++carriers > 1)
                        return false;
        }
    return true;
}

// Brings the "value" given for the parameter into its range; a value that is
// no finite number takes the default. Text the plug-in wrote is the number's
// own form, so such a chunk is still written again byte for byte. False when
// no "PARAM" child carries the parameter's ID.
bool sanitiseParamValue (juce::ValueTree& tree, const juce::RangedAudioParameter& parameter)
{
    auto child = paramEntry (tree, parameter.getParameterID());
    if (! child.isValid())
        return false;
    if (! child.hasProperty (valueProperty))
        return true;

    const auto& range = parameter.getNormalisableRange();
    const auto given = zintra::strictxml::finiteNumber (child.getProperty (valueProperty));
    const double value = given ? juce::jlimit ((double) range.start, (double) range.end, *given)
                               : (double) parameter.convertFrom0to1 (parameter.getDefaultValue());
    // Always as a number: text left in the tree is read again by the
    // framework's own number reader when the tree is swapped in, and that
    // reader overflows on exponents our reader takes (0e9999999999 is 0).
    child.setProperty (valueProperty, value, nullptr);
    return true;
}

// Writes each parameter's current value into its "PARAM" child, as the
// framework's flush does for the parameters that changed: a child whose
// value already stands for the parameter's setting keeps its text.
void writeParameterValues (juce::ValueTree& tree, const juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            auto child = paramEntry (tree, ranged->getParameterID());
            if (! child.isValid())
                continue;
            const auto current = ranged->getValue();
            const auto written = zintra::strictxml::finiteNumber (child.getProperty (valueProperty));
            if (written && ranged->convertTo0to1 ((float) *written) == current)
                continue;
            child.setProperty (valueProperty, (double) ranged->convertFrom0to1 (current), nullptr);
        }
}

// What the framework's tree does on a swap, bringing every parameter to the
// value of its "PARAM" child (every parameter has one by now).
void setParametersFrom (const juce::ValueTree& tree, juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            const auto child = paramEntry (tree, ranged->getParameterID());
            const auto value = zintra::strictxml::finiteNumber (child.getProperty (valueProperty));
            ranged->setValueNotifyingHost (value ? ranged->convertTo0to1 ((float) *value) : ranged->getDefaultValue());
        }
}
} // namespace

void ZintraProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Built from the state functions' own copy of the tree and the
    // parameters, not the framework's copyState: that records parameter
    // changes in the undo history, which the editor's controls write on the
    // message thread without any lock of ours.
    const juce::ScopedLock lock (stateLock);
    auto state = savedTree.createCopy();
    writeParameterValues (state, *this);
    writeChunk (chunkTree (state, { sourceIndex.load(), guiScale.load(), gateExpanded.load(), currentSlot, presetName, otherSlot }),
                destData);
}

void ZintraProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (stateLock);
    auto tree = readChunkTree (data, sizeInBytes);
    // The framework's tree belongs to the message thread; the state
    // functions' own copy has its type.
    if (! tree.isValid() || ! tree.getType().toString().equalsIgnoreCase (savedTree.getType().toString()))
        return;

    if (wholeNumber (tree, layoutProperty).value_or (0) != stateLayout)
        return;

    // The plug-in writes one inactive slot at most; with two, which one a
    // save wrote back would decide which slot the next restore brought.
    int slotChildren = 0;
    for (const auto& child : tree)
        slotChildren += child.hasType (slotType) ? 1 : 0;
    if (slotChildren > 1 || ! eachParameterHasOneEntryAtMost (tree, *this))
        return;

    for (auto* parameter : getParameters())
        if (auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (! sanitiseParamValue (tree, *withId))
                tree.appendChild (juce::ValueTree (paramType, { { idProperty, withId->getParameterID() },
                                                                { valueProperty, (double) withId->convertFrom0to1 (withId->getDefaultValue()) } }),
                                  nullptr);

    tree.setProperty (layoutProperty, stateLayout, nullptr);

    InstanceProperties restored { sourceIndex.load(), guiScale.load(), switchValue (tree.getProperty (gateExpandedProperty, false)),
                                  wholeNumber (tree, slotProperty).value_or (0) > 0 ? 1 : 0,
                                  tree.getProperty (presetProperty, "Default").toString(), {} };
    if (const auto source = wholeNumber (tree, sourceProperty))
        restored.source = zintra::profile::clampSource (*source);
    if (const auto scale = zintra::strictxml::finiteNumber (tree.getProperty (guiScaleProperty)))
        restored.guiScale = (float) juce::jlimit ((double) minGuiScale, (double) maxGuiScale, *scale);

    const auto slot = tree.getChildWithName (slotType);
    restored.otherSlot = slot.isValid() ? restoredSlot (slot, *this) : juce::ValueTree();
    tree.removeChild (slot, nullptr);

    if (! everySaveLoadsAgain (tree, restored, *this))
        return;

    gateExpanded = restored.gateExpanded;
    sourceIndex = restored.source;
    guiScale = restored.guiScale;
    currentSlot = restored.slot;
    presetName = restored.preset;
    otherSlot = restored.otherSlot;

    savedTree = tree.createCopy();
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // Clears the history itself; a clearing still queued from an
        // earlier restore must not take the edits made after this one.
        historyClearPending = false;
        apvts.replaceState (tree);
        return;
    }

    // The framework's tree belongs to the message thread, and swapping it
    // there later would set every parameter again from the tree: back over a
    // change the host made in between. So the parameters take their values
    // here, once, and saves start from savedTree; the framework's tree keeps
    // its own children, which only its flush and the undo history use. The
    // history is cleared there, since the editor's gestures start undo
    // transactions on that thread without any lock of ours.
    setParametersFrom (tree, *this);
    historyClearPending = true;
    handOffToMessageThread();
}

void ZintraProcessor::clearRestoredHistory()
{
    const juce::ScopedLock lock (stateLock);
    if (! std::exchange (historyClearPending, false))
        return;

    // The tree catches up with the restored values first, or its next flush
    // would record them as an edit to undo.
    apvts.copyState();
    undoManager.clearUndoHistory();
}
