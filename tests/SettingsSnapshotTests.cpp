/*
 * Tests that a processor's settings can be captured as a "SLOT" value tree of normalised parameter
 * values, applied back, and swapped between two A/B slots. Snapshots come from retratoAtual and
 * are applied with aplicarRetrato. setSlot either stores the live settings in otherSlot or
 * exchanges them with it, and it works with undoManager's transactions. The helpers read real
 * parameter values, convert real values to the normalised form a snapshot holds, and count the
 * host gesture notifications a change sends.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace zintra::test;

namespace
{
// Reads the parameter's current value in real units through its raw atomic, so tests can compare
// against numbers such as 70 rather than a 0..1 value.
float real (ZintraProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Maps a real value into the parameter's own 0..1 range, the form in which snapshot properties are
// stored.
float normalised (ZintraProcessor& p, const char* id, float realValue)
{
    return p.apvts.getParameter (id)->convertTo0to1 (realValue);
}

// Only the gesture callbacks count anything. It checks that applying a snapshot wraps each
// parameter change in exactly one begin/end pair.
class GestureCounter : public juce::AudioProcessorListener
{
public:
    int begins = 0, ends = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
};

TEST (Snapshots, FreshSnapshotHoldsEveryNormalisedDefault)
{
    ZintraProcessor processor;
    const auto snapshot = processor.retratoAtual();
    EXPECT_EQ (snapshot.getType().toString(), "SLOT");
    // One property per parameter, named by parameter ID, in a fixed order from debleed to
    // outputgain. The values are normalised, so debleed's default reads 0.5.
    EXPECT_EQ (snapshot.getNumProperties(), 23);
    EXPECT_EQ (snapshot.getNumChildren(), 0);
    EXPECT_DOUBLE_EQ ((double) snapshot["debleed"], 0.5);
    EXPECT_DOUBLE_EQ ((double) snapshot["threshold"], 0.625);
    EXPECT_DOUBLE_EQ ((double) snapshot["gatelookahead"], 1.0);
    EXPECT_DOUBLE_EQ ((double) snapshot["live"], 0.0);
    EXPECT_EQ (snapshot.getPropertyName (0).toString(), "debleed");
    EXPECT_EQ (snapshot.getPropertyName (22).toString(), "outputgain");
}

TEST (Snapshots, ApplyingRestoresEveryValueWithOneGestureEach)
{
    ZintraProcessor source, target;
    // Moves every parameter well away from the middle, to 0.2 or 0.8 depending on its side, so
    // that restoring the defaults is visible.
    for (auto* p : target.getParameters())
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.2f : 0.8f);

    GestureCounter gestures;
    // The listener is attached only around the apply, so the gestures sent by the setup above are
    // not counted.
    target.addListener (&gestures);
    target.aplicarRetrato (source.retratoAtual());
    target.removeListener (&gestures);

    for (auto* p : target.getParameters())
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << p->getName (50);
    // 23 begins and 23 ends means exactly one gesture per parameter, matching the 23 properties of
    // a snapshot.
    EXPECT_EQ (gestures.begins, 23);
    EXPECT_EQ (gestures.ends, 23);
}

TEST (Snapshots, MissingOrUnusableValuesTakeTheDefault)
{
    // Each case puts a different value, or none, under "punch" after punch has been set to 70.
    // Missing, NaN and infinite values make punch fall back to its default of 20. A non-numeric
    // string is applied as 0.
    const std::pair<const char*, juce::var> cases[] = {
        { "missing", juce::var() },
        { "not a number", juce::var ("loud") },  // reads as 0, handed on unchanged
        { "nan", juce::var ("nan") },
        { "infinite", juce::var (std::numeric_limits<double>::infinity()) },
    };
    for (const auto& [what, value] : cases)
    {
        SCOPED_TRACE (what);
        ZintraProcessor processor;
        setParameter (processor, "punch", 70.0f);
        // Neither the tree type "ANYTHING" nor the unknown "nonsense" property stops the apply.
        // The normalised 0.8 for debleed comes back as a real 80.
        juce::ValueTree snapshot ("ANYTHING");
        snapshot.setProperty ("debleed", 0.8, nullptr);
        snapshot.setProperty ("nonsense", 0.3, nullptr);
        if (! value.isVoid())
            snapshot.setProperty ("punch", value, nullptr);

        processor.aplicarRetrato (snapshot);
        EXPECT_FLOAT_EQ (real (processor, "debleed"), 80.0f);
        EXPECT_FLOAT_EQ (real (processor, "punch"), juce::String (what) == "not a number" ? 0.0f : 20.0f);
    }
}

TEST (Snapshots, InvalidSnapshotChangesNothing)
{
    ZintraProcessor processor;
    setParameter (processor, "punch", 70.0f);
    // An invalid tree leaves every parameter as it was. This differs from a valid tree that lacks
    // a property, which resets that parameter to its default.
    processor.aplicarRetrato (juce::ValueTree());
    EXPECT_FLOAT_EQ (real (processor, "punch"), 70.0f);
}

TEST (ABSlots, FirstSwitchOnlyStoresTheCurrentSettings)
{
    ZintraProcessor processor;
    setParameter (processor, "punch", 60.0f);
    // Flushing, then clearing the history, lets the canUndo check below see only what setSlot
    // itself records.
    flushParameterTree (processor);
    processor.undoManager.clearUndoHistory();

    // On the first switch the other slot is still empty, so the live settings are only copied into
    // otherSlot: punch stays 60 and no undo step is recorded.
    processor.setSlot (1);
    flushParameterTree (processor);
    EXPECT_EQ (processor.currentSlot, 1);
    EXPECT_FLOAT_EQ (real (processor, "punch"), 60.0f);
    ASSERT_TRUE (processor.otherSlot.isValid());
    EXPECT_FLOAT_EQ ((float) (double) processor.otherSlot["punch"], normalised (processor, "punch", 60.0f));
    EXPECT_FALSE (processor.undoManager.canUndo());

    // otherSlot now holds the same 60, so switching back changes nothing.
    processor.setSlot (0);
    EXPECT_FLOAT_EQ (real (processor, "punch"), 60.0f);
}

TEST (ABSlots, SwitchingSwapsLiveAndStoredSettings)
{
    ZintraProcessor processor;
    setParameter (processor, "punch", 60.0f);
    // Stores 60 in otherSlot. The edit to 10 then belongs to slot 1, and switching to 0 swaps the
    // two sets: live becomes 60 and otherSlot holds 10, normalised.
    processor.setSlot (1);
    setParameter (processor, "punch", 10.0f);

    processor.setSlot (0);
    EXPECT_NEAR (real (processor, "punch"), 60.0f, 1e-4f);
    EXPECT_NEAR ((double) processor.otherSlot["punch"], normalised (processor, "punch", 10.0f), 1e-6);

    processor.setSlot (1);
    EXPECT_NEAR (real (processor, "punch"), 10.0f, 1e-4f);
    // Swapping slots leaves presetName as it was.
    EXPECT_EQ (processor.presetName, "Default");
}

TEST (ABSlots, SameSlotDoesNothingNotEvenATransaction)
{
    ZintraProcessor processor;
    processor.setSlot (1);
    const auto stored = processor.otherSlot;
    // If setSlot began a transaction of its own, the current transaction name would no longer be
    // "marker".
    processor.undoManager.beginNewTransaction ("marker");

    processor.setSlot (1);
    EXPECT_EQ (processor.undoManager.getCurrentTransactionName(), "marker");
    EXPECT_EQ (processor.otherSlot, stored);
    EXPECT_EQ (processor.currentSlot, 1);
}

TEST (ABSlots, CopyThenSwitchEntersTheCopiedSettings)
{
    ZintraProcessor processor;
    setParameter (processor, "debleed", 75.0f);
    // Assigning a snapshot straight to otherSlot makes the next switch load it, so the stored 75
    // replaces the live 5.
    processor.otherSlot = processor.retratoAtual(); // COPY
    setParameter (processor, "debleed", 5.0f);

    processor.setSlot (1);
    EXPECT_NEAR (real (processor, "debleed"), 75.0f, 1e-3f);
}

TEST (ABSlots, UndoBringsValuesBackButTheLetterStays)
{
    ZintraProcessor processor;
    setParameter (processor, "punch", 60.0f);
    processor.setSlot (1);
    processor.undoManager.beginNewTransaction();
    setParameter (processor, "punch", 10.0f);
    flushParameterTree (processor);
    processor.setSlot (0);
    flushParameterTree (processor);
    ASSERT_NEAR (real (processor, "punch"), 60.0f, 1e-4f);

    // The switch to slot 0 is undoable under the name "A". Undoing it brings punch back to 10, but
    // currentSlot stays 0.
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "A");
    processor.undoManager.undo();
    EXPECT_NEAR (real (processor, "punch"), 10.0f, 1e-4f);
    EXPECT_EQ (processor.currentSlot, 0);
}
} // namespace
