/*
 * Tests how ZintraProcessor writes and restores its host state chunk. The chunk holds a four-byte
 * tag, a little-endian length, the XML text on one line and a trailing zero byte. Tests cover
 * round trips into a second instance, malformed chunks that must leave every setting and the undo
 * history untouched, and defaults or clamping for missing and out-of-range properties. Further
 * tests cover where the inactive slot's normalised values go, unknown content carried to the next
 * save, and a stored chunk that must be re-saved byte for byte. A restore from another thread
 * applies at once and leaves the tree swap and history clearing to handleAsyncUpdate.
 */
#include "ProcessorHarness.h"
#include "StateChecks.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zintra::test;

namespace
{
// This reads the parameter in its real units, such as 50.0 for debleed, rather than the normalised
// 0 to 1 value.
float realValue (ZintraProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

TEST (HostState, FreshInstanceWritesTheDocumentedChunk)
{
    ZintraProcessor processor;
    const auto chunk = save (processor);
    const auto* bytes = static_cast<const char*> (chunk.getData());

    // The length field counts only the text: 8 header bytes and 1 trailing zero are excluded. A
    // 100-byte chunk carries 91 in the field.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::String (bytes, 4), "VC2!");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (bytes + 8, (int) chunk.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS ")) << text;
    // The whole XML must sit on a single line, with no carriage return or line feed anywhere.
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    // These are the root attributes a fresh instance writes, compared as text, so guiScale must
    // read "1.0" rather than "1".
    const std::pair<const char*, const char*> properties[] = {
        { "layout", "7" }, { "gateControlsVersion", "1" }, { "source", "1" }, { "guiScale", "1.0" },
        { "gateExpanded", "0" }, { "slot", "0" }, { "preset", "Default" },
    };
    for (const auto& [name, value] : properties)
        EXPECT_EQ (xml->getStringAttribute (name), value) << name;

    // There are 23 children in all, and no SLOT, because a fresh instance has no valid inactive
    // slot.
    EXPECT_EQ (xml->getNumChildElements(), 23);
    EXPECT_EQ (xml->getChildByName ("SLOT"), nullptr);
    for (auto* parameter : processor.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID();
        const auto* child = xml->getChildByAttribute ("id", id);
        ASSERT_NE (child, nullptr) << id;
        EXPECT_EQ (child->getTagName(), "PARAM");
        // Each PARAM value is written in real units, matching realValue.
        EXPECT_FLOAT_EQ ((float) child->getDoubleAttribute ("value"), realValue (processor, id.toRawUTF8())) << id;
    }
    // The default debleed is written with one decimal place.
    EXPECT_EQ (xml->getChildByAttribute ("id", "debleed")->getStringAttribute ("value"), "50.0");
}

TEST (HostState, RoundTripRestoresEverythingIntoAnotherInstance)
{
    ZintraProcessor original;
    changeEverything (original);
    const auto before = InstanceState::of (original);

    ZintraProcessor restored;
    restore (restored, save (original));
    auto after = InstanceState::of (restored);

    EXPECT_EQ (after.source, 3);
    EXPECT_FLOAT_EQ (after.scale, 1.3f);
    EXPECT_TRUE (after.gateExpanded);
    EXPECT_EQ (after.slot, 1);
    EXPECT_EQ (after.preset, "Fat Snare");
    EXPECT_EQ (after.otherSlot, before.otherSlot);
    ASSERT_EQ (after.values.size(), before.values.size());
    for (size_t i = 0; i < before.values.size(); ++i)
        EXPECT_NEAR (after.values[i], before.values[i], 1e-3f * std::max (1.0f, std::abs (before.values[i]))) << i;
    // A restore leaves nothing to undo in the restored instance.
    EXPECT_FALSE (after.canUndo);
}

TEST (HostState, RejectedChunksChangeNothing)
{
    const juce::String good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMS layout=\"7\" source=\"0\"/>";
    // Each case breaks one check: a header without text, the tag, the length field, the XML, the
    // root name, a missing layout, or an older layout.
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "eight bytes", juce::MemoryBlock ("VC2!\x01\x00\x00\x00", 8) },
        { "wrong magic", chunkFromText (good, "VC3!") },
        { "zero length", chunkFromText (good, "VC2!", 0) },
        { "negative length", chunkFromText (good, "VC2!", -5) },
        { "unparsable", chunkFromText ("<PARAMS layout=\"7\" <<<") },
        { "other root", chunkFromText ("<STATE layout=\"7\" source=\"0\"/>") },
        { "no layout", chunkFromText ("<PARAMS source=\"0\"/>") },
        { "earlier layout", chunkFromText ("<PARAMS layout=\"6\" source=\"0\"/>") },
        { "empty", juce::MemoryBlock() },
    };

    for (const auto& [what, chunk] : cases)
    {
        SCOPED_TRACE (what);
        ZintraProcessor processor;
        changeEverything (processor);
        const auto before = InstanceState::of (processor);
        // The history is confirmed non-empty, so a rejected chunk that wrongly cleared it would
        // fail the comparison.
        ASSERT_TRUE (before.canUndo);
        restore (processor, chunk);
        const auto after = InstanceState::of (processor);
        EXPECT_TRUE (after == before) << after.source << " " << after.preset << " " << after.canUndo << " " << after.slot;
    }
}

TEST (HostState, RootTagIsComparedWithoutCase)
{
    ZintraProcessor processor;
    restore (processor, chunkFromText ("<params layout=\"7\" source=\"0\"/>"));
    // A fresh instance's source is 1, so reading 0 shows the lowercase root was accepted.
    EXPECT_EQ (processor.sourceIndex.load(), 0);
}

TEST (HostState, MissingPropertiesTakeTheirDocumentedValues)
{
    ZintraProcessor processor;
    changeEverything (processor);
    restore (processor, chunkFromText ("<PARAMS layout=\"7\"/>"));

    // Source and scale keep their current values when missing, while the remaining properties fall
    // back to fixed defaults.
    EXPECT_EQ (processor.sourceIndex.load(), 3) << "source is kept when missing";
    EXPECT_FLOAT_EQ (processor.guiScale.load(), 1.3f) << "scale is kept when missing";
    EXPECT_FALSE (processor.gateExpanded.load());
    EXPECT_EQ (processor.currentSlot, 0);
    EXPECT_EQ (processor.presetName, "Default");
    EXPECT_FALSE (processor.otherSlot.isValid());

    // No PARAM children at all: every parameter returns to its default.
    for (auto* parameter : processor.getParameters())
        EXPECT_FLOAT_EQ (parameter->getValue(), parameter->getDefaultValue()) << parameter->getName (50);
}

TEST (HostState, MissingParamTakesItsDefaultWhileOthersApply)
{
    ZintraProcessor processor;
    // The lookahead is moved away from its default first, so the restore visibly resets it while
    // applying the debleed child that is present.
    processor.apvts.getParameter ("gatelookahead")->setValueNotifyingHost (0.0f);
    restore (processor, chunkFromText ("<PARAMS layout=\"7\"><PARAM id=\"debleed\" value=\"80.0\"/></PARAMS>"));
    EXPECT_FLOAT_EQ (realValue (processor, "gatelookahead"), 1.0f);
    EXPECT_FLOAT_EQ (realValue (processor, "debleed"), 80.0f);
}

TEST (HostState, OutOfRangePropertiesAreClamped)
{
    // The clamp ranges are source 0 to 3, scale 0.8 to 1.6 and slot 0 to 1. A NaN scale becomes
    // 1.0, and in-range values such as 1.25 pass through unchanged.
    const std::tuple<const char*, int, float, int> cases[] = {
        // attributes, source, scale, slot
        { "source=\"9\" guiScale=\"2.5\" slot=\"5\"", 3, 1.6f, 1 },
        { "source=\"-1\" guiScale=\"0.5\" slot=\"-3\"", 0, 0.8f, 0 },
        { "source=\"2\" guiScale=\"1.25\" slot=\"1\"", 2, 1.25f, 1 },
        { "source=\"0\" guiScale=\"nan\" slot=\"0\"", 0, 1.0f, 0 },
    };
    for (const auto& [attributes, source, scale, slot] : cases)
    {
        SCOPED_TRACE (attributes);
        ZintraProcessor processor;
        restore (processor, chunkFromText (juce::String ("<PARAMS layout=\"7\" ") + attributes + "/>"));
        EXPECT_EQ (processor.sourceIndex.load(), source);
        EXPECT_FLOAT_EQ (processor.guiScale.load(), scale);
        EXPECT_EQ (processor.currentSlot, slot);
    }
}

TEST (HostState, SlotHoldsNormalisedValuesWhileParamHoldsRealOnes)
{
    ZintraProcessor processor;
    // A valid otherSlot, taken from retratoAtual(), makes save write a SLOT child.
    processor.otherSlot = processor.retratoAtual();
    const auto xml = juce::AudioProcessor::getXmlFromBinary (save (processor).getData(), (int) save (processor).getSize());
    ASSERT_NE (xml, nullptr);

    const auto* slot = xml->getChildByName ("SLOT");
    ASSERT_NE (slot, nullptr);
    EXPECT_EQ (slot, xml->getChildElement (xml->getNumChildElements() - 1)) << "SLOT is written last";
    // The same setting is stored as 0.5 in SLOT and as 50.0 in its PARAM child.
    EXPECT_DOUBLE_EQ (slot->getDoubleAttribute ("debleed"), 0.5);
    EXPECT_DOUBLE_EQ (xml->getChildByAttribute ("id", "debleed")->getDoubleAttribute ("value"), 50.0);

    // A restored SLOT becomes the inactive slot, not a parameter child.
    ZintraProcessor restored;
    restore (restored, save (processor));
    ASSERT_TRUE (restored.otherSlot.isValid());
    EXPECT_DOUBLE_EQ ((double) restored.otherSlot.getProperty ("debleed"), 0.5);
    // The SLOT child must not stay in the parameter tree, where it would be saved as part of the
    // active state.
    EXPECT_FALSE (restored.apvts.state.getChildWithName ("SLOT").isValid());
}

TEST (HostState, UnknownContentIsKeptForTheNextSave)
{
    ZintraProcessor processor;
    // An unknown attribute and a PARAM whose id matches no parameter must both survive into the
    // next save.
    restore (processor, chunkFromText ("<PARAMS layout=\"7\" future=\"yes\"><PARAM id=\"retired\" value=\"3.0\"/></PARAMS>"));
    const auto chunk = save (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("future"), "yes");
    EXPECT_NE (xml->getChildByAttribute ("id", "retired"), nullptr);
}
// A chunk an earlier build wrote (every setting away from its default, an
// inactive slot, a preset name that needs every kind of escape) loads, and
// is written again byte for byte.
TEST (HostState, ChunkWrittenByAnEarlierBuildLoadsAndIsWrittenAgainUnchanged)
{
    juce::MemoryBlock written;
    // ZINTRA_STATE_DIR is a build-time path to the stored chunk file.
    ASSERT_TRUE (juce::File (ZINTRA_STATE_DIR "/written.chunk").loadFileAsData (written));

    ZintraProcessor processor;
    restore (processor, written);

    EXPECT_EQ (processor.presetName, juce::String::fromUTF8 ("Fat & \"Snare\" <1> 'n' caf\xc3\xa9 \xf0\x9f\xa5\x81\t"));
    EXPECT_EQ (processor.sourceIndex.load(), 3);
    EXPECT_EQ (processor.currentSlot, 1);
    EXPECT_FLOAT_EQ (realValue (processor, "debleed"), 90.0f);
    EXPECT_FLOAT_EQ (realValue (processor, "reduction"), -56.5f);
    ASSERT_TRUE (processor.otherSlot.isValid());
    EXPECT_DOUBLE_EQ ((double) processor.otherSlot.getProperty ("debleed"), 0.25);
    // Re-saving must reproduce the stored bytes exactly, including the escaped preset name and the
    // SLOT child.
    EXPECT_EQ (save (processor), written);
}
// A host restoring from a thread of its own gets the restored state at once
// (parameters and the next save); the swap of the framework's tree and the
// emptying of the undo history wait for the message thread, and a parameter
// moved in between keeps its new value.
TEST (HostState, RestoreFromAnotherThreadLeavesTheHistoryToTheMessageThread)
{
    ZintraProcessor writer;
    setParameter (writer, "debleed", 80.0f);
    writer.presetName = "Other thread";
    const auto chunk = save (writer);

    ZintraProcessor onMessageThread;
    // This reference instance shows what a restore done entirely on this thread saves.
    restore (onMessageThread, chunk);

    ZintraProcessor processor;
    changeEverything (processor);
    std::thread host ([&] { restore (processor, chunk); });
    host.join();

    EXPECT_FLOAT_EQ (realValue (processor, "debleed"), 80.0f);
    EXPECT_EQ (processor.presetName, "Other thread");
    // Even before the deferred work runs, the instance saves exactly what the reference saves.
    EXPECT_EQ (save (processor), save (onMessageThread));

    setParameter (processor, "punch", 66.0f);
    // Calling handleAsyncUpdate directly runs the work the thread restore deferred: the tree swap
    // and the history clearing.
    processor.handleAsyncUpdate();
    EXPECT_FALSE (processor.undoManager.canUndo());
    EXPECT_FLOAT_EQ (realValue (processor, "punch"), 66.0f);
    EXPECT_FLOAT_EQ (realValue (processor, "debleed"), 80.0f);
    EXPECT_FALSE (processor.apvts.state.getChildWithName ("SLOT").isValid());
}

// A restore on the message thread after one from another thread: the first
// one's clearing, still queued, must leave the edits made after the second.
TEST (HostState, QueuedHistoryClearingDoesNotTakeLaterEdits)
{
    ZintraProcessor writer;
    const auto chunk = save (writer);

    ZintraProcessor processor;
    // The restore from another thread queues its clearing, and the second restore on this thread
    // runs before that queued work.
    std::thread ([&] { restore (processor, chunk); }).join();
    restore (processor, chunk);
    processor.undoManager.beginNewTransaction();
    setParameter (processor, "punch", 66.0f);
    flushParameterTree (processor);
    // This confirms the edit made after the second restore is in the history before the queued
    // clearing runs.
    ASSERT_TRUE (processor.undoManager.canUndo());

    processor.handleAsyncUpdate();
    EXPECT_TRUE (processor.undoManager.canUndo());
}
} // namespace
