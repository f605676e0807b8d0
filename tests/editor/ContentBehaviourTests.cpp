/*
 * Drives ZintraContent against a real ZintraProcessor and checks two things: that each control and
 * command reaches the processor's state, and that the content follows state changed behind its
 * back. Tests set parameters first and build the content afterwards, so it starts from that state.
 * Clicks and key presses come from the test support helpers. timerCallback is called by hand in
 * place of the periodic refresh, and pumpMessages lets asynchronous attachment updates and dialog
 * results arrive before anything is checked. The preset tests run under a temporary home folder,
 * so saved presets land in a fresh application-data folder that each case deletes afterwards.
 */
#include "EditorTestSupport.h"
#include "PresetFiles.h"
#include "ProcessorHarness.h"
#include "TemporaryHome.h"
#include "WidgetTestSupport.h"
#include "content/ZintraContent.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zintra::test;

namespace
{
// Reads the parameter's plain value from the state tree's atomic, so checks compare against values
// such as 300 rather than the normalised 0..1 value that getValue returns.
float real (ZintraProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Collects each source tab's toggle state in tab order, so a whole tab row can be compared with
// one vector, such as { false, false, false, true } when the fourth tab is lit.
std::vector<bool> tabStates (ZintraContent& content)
{
    std::vector<bool> states;
    for (auto* tab : content.sourceTabs)
        states.push_back (tab->getToggleState());
    return states;
}

TEST (ContentBehaviour, TabClickStoresTheSourceAndRebindsTheCutOffKnobs)
{
    ZintraProcessor processor;
    // The two sources get different low-cut values so the rebind shows in the knob's slider: 90
    // after switching to toms, while the snare parameter keeps its 300.
    setParameter (processor, "gatelow_snare", 300.0f);
    setParameter (processor, "gatelow_toms", 90.0f);
    ZintraContent content (processor);
    // With the processor's default source, the cut-off knobs start bound to the snare parameters.
    ASSERT_EQ (content.lowCutKnob.getParameterID(), "gatelow_snare");

    // Tab index 3 is the toms tab; the click must both store the index in the processor and point
    // both cut-off knobs at the toms parameters.
    click (*content.sourceTabs[3]);
    EXPECT_EQ (processor.sourceIndex.load(), 3);
    EXPECT_EQ (content.lowCutKnob.getParameterID(), "gatelow_toms");
    EXPECT_EQ (content.highCutKnob.getParameterID(), "gatehigh_toms");
    EXPECT_NEAR (content.lowCutKnob.slider.getValue(), 90.0, 0.5);
    EXPECT_EQ (tabStates (content), (std::vector<bool> { false, false, false, true }));
    // Rebinding must not write the new knob position into the parameter the knob was bound to
    // before.
    EXPECT_FLOAT_EQ (real (processor, "gatelow_snare"), 300.0f);

    // Clicking the tab that is already lit must not turn it off, so the row keeps exactly one tab
    // lit.
    click (*content.sourceTabs[3]);
    EXPECT_EQ (tabStates (content), (std::vector<bool> { false, false, false, true }));
}

TEST (ContentBehaviour, ShowSourceClampsToTheTabs)
{
    ZintraProcessor processor;
    processor.sourceIndex = 0;
    ZintraContent content (processor);
    EXPECT_EQ (content.lowCutKnob.getParameterID(), "gatelow_kick");
    EXPECT_EQ (tabStates (content), (std::vector<bool> { true, false, false, false }));

    // Out-of-range indices clamp to the nearest end: 7 lights tab 3 and -2 lights tab 0.
    content.showSource (7);
    EXPECT_EQ (tabStates (content), (std::vector<bool> { false, false, false, true }));
    content.showSource (-2);
    EXPECT_EQ (tabStates (content), (std::vector<bool> { true, false, false, false }));
    EXPECT_EQ (processor.sourceIndex.load(), 0) << "showing a tab runs no tab command";
}

TEST (ContentBehaviour, OpeningAndClosingTheGatePanelKeepsEveryParameter)
{
    ZintraProcessor processor;
    ZintraContent content (processor);
    // Every parameter's normalised value is recorded, not just the gate ones, so the panel toggle
    // can be shown to leave all of them untouched.
    std::vector<float> before;
    for (auto* p : processor.getParameters())
        before.push_back (p->getValue());

    // Opening the gate panel sets the processor flag, renames the button to BASIC, relabels the
    // reduction and sustain knobs as Range and Release, and removes the reduction knob's title
    // inset.
    click (content.expandButton);
    EXPECT_TRUE (processor.gateExpanded.load());
    EXPECT_EQ (content.expandButton.getButtonText(), "BASIC");
    EXPECT_EQ (content.reductionKnob.label, "Range");
    EXPECT_EQ (content.sustainKnob.label, "Release");
    EXPECT_EQ (content.sustainKnob.caption, "closing time");
    EXPECT_EQ (content.reductionKnob.titleInset, 0.0f);

    click (content.expandButton);
    EXPECT_FALSE (processor.gateExpanded.load());
    EXPECT_EQ (content.reductionKnob.label, "Reduction");
    EXPECT_EQ (content.sustainKnob.label, "Sustain");
    EXPECT_EQ (content.sustainKnob.caption, "tail protected");
    // Closing the panel restores the basic labels, the "tail protected" caption and the 60-pixel
    // inset.
    EXPECT_EQ (content.reductionKnob.titleInset, 60.0f);

    std::vector<float> after;
    for (auto* p : processor.getParameters())
        after.push_back (p->getValue());
    // Exact float equality is intended: relabelling the knobs must write nothing to any parameter.
    EXPECT_EQ (after, before);
}

TEST (ContentBehaviour, TimerFollowsARestoredStateWithinOneTickAndOnlyThen)
{
    ZintraProcessor processor;
    ZintraContent content (processor);
    int layoutChanges = 0;
    content.onLayoutChanged = [&] { ++layoutChanges; };

    // The content was built from the processor's own state, so a tick finds nothing new and must
    // not fire onLayoutChanged.
    content.timerCallback();
    EXPECT_EQ (layoutChanges, 0) << "in step: nothing to follow";

    // Changing the processor behind the content's back stands in for a restored state. One tick
    // must pick up both the source and the open panel, widen the content to 1040 and fire the
    // layout callback exactly once.
    processor.sourceIndex = 2;
    processor.gateExpanded = true;
    content.timerCallback();
    EXPECT_EQ (layoutChanges, 1);
    EXPECT_TRUE (content.gateExpanded);
    EXPECT_EQ (content.getWidth(), 1040);
    EXPECT_EQ (content.lowCutKnob.getParameterID(), "gatelow_bottom");
    EXPECT_EQ (tabStates (content), (std::vector<bool> { false, false, true, false }));

    // A second tick with nothing new must leave the callback count at 1.
    content.timerCallback();
    EXPECT_EQ (layoutChanges, 1);
}

TEST (ContentBehaviour, StatusTextFollowsPrecedence)
{
    struct Case
    {
        const char* what;
        bool sidechainOn, live, triggeredBySidechain;
        float sidechainLevel;
        const char* expected;
    };
    // The cases run from highest precedence down. A sidechain that is on but silent wins even in
    // LIVE and even at a level of 0.0001. A sidechain that triggers the gate comes next, then the
    // LIVE text, and the full-precision text appears only when nothing else applies.
    const Case cases[] = {
        { "silent sidechain", true, false, false, 0.0f, "SIDECHAIN ON BUT SILENT  -  GATE FOLLOWS THIS TRACK" },
        { "silent sidechain in live", true, true, false, 0.0001f, "SIDECHAIN ON BUT SILENT  -  GATE FOLLOWS THIS TRACK" },
        { "sidechain drives the gate", true, true, true, 0.5f, "GATE TRIGGERED BY SIDECHAIN" },
        { "live", false, true, false, 0.0f, "LIVE  |  ZERO LATENCY  |  TIME DOMAIN ONLY" },
        { "full precision", false, false, false, 0.0f, "FULL PRECISION  |  21 ms LATENCY  |  HOST COMPENSATED" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZintraProcessor processor;
        ZintraContent content (processor);
        // The status text is filled only by timerCallback, so a fresh content has none.
        EXPECT_TRUE (content.statusText.isEmpty()) << "empty until the first tick";
        setParameter (processor, "sidechain", c.sidechainOn ? 1.0f : 0.0f);
        setParameter (processor, "live", c.live ? 1.0f : 0.0f);
        processor.gateTriggeredBySidechain = c.triggeredBySidechain;
        processor.sidechainLevel = c.sidechainLevel;
        pumpMessages(); // attachments follow parameters asynchronously
        content.timerCallback();
        EXPECT_EQ (content.statusText, c.expected);
    }
}

TEST (ContentBehaviour, LatencyTextFollowsTheReportedLatencyAndTheSampleRate)
{
    struct Case
    {
        double rate;
        bool live;
        const char* expected;
    };
    // Without LIVE, the expected latency reads 23 ms at 44100, 21 ms at 48000 and 11 ms at 96000.
    // LIVE shows the zero-latency text at every rate.
    const Case cases[] = {
        { 44100, false, "FULL PRECISION  |  23 ms LATENCY  |  HOST COMPENSATED" },
        { 48000, false, "FULL PRECISION  |  21 ms LATENCY  |  HOST COMPENSATED" },
        { 96000, false, "FULL PRECISION  |  11 ms LATENCY  |  HOST COMPENSATED" },
        { 44100, true, "LIVE  |  ZERO LATENCY  |  TIME DOMAIN ONLY" },
        { 48000, true, "LIVE  |  ZERO LATENCY  |  TIME DOMAIN ONLY" },
        { 96000, true, "LIVE  |  ZERO LATENCY  |  TIME DOMAIN ONLY" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.live ? " Hz, LIVE" : " Hz, full precision"));
        ZintraProcessor processor;
        setParameter (processor, "live", c.live ? 1.0f : 0.0f);
        // prepare runs before the content is built, so the first tick reads the latency reported
        // for that rate and a 512-sample block.
        prepare (processor, c.rate, 512);
        ZintraContent content (processor);
        pumpMessages();
        content.timerCallback();
        EXPECT_EQ (content.statusText, c.expected);
    }
}

TEST (ContentBehaviour, LookaheadLabelAndChipFollowLiveRateAndSource)
{
    struct Case
    {
        double rate;
        int source;
        bool live, lookahead;
        const char* expected;
    };
    // At 48000, source 0 shows 16.0 ms and sources 1 and 2 show 6.0 ms. At 96000, source 0 drops
    // to 10.7 ms while source 3 stays at 10.0 ms. A rate of 0 leaves the processor unprepared and
    // still gives 16.0 ms. Turning the lookahead switch off gives 0.0 ms, and LIVE replaces the
    // figure with "Off in LIVE".
    const Case cases[] = {
        { 48000, 0, false, true, "16.0 ms" }, { 48000, 1, false, true, "6.0 ms" },
        { 48000, 2, false, true, "6.0 ms" },  { 48000, 3, false, true, "10.0 ms" },
        { 96000, 0, false, true, "10.7 ms" }, { 96000, 3, false, true, "10.0 ms" },
        { 44100, 0, false, true, "16.0 ms" }, { 192000, 1, false, true, "5.3 ms" },
        { 0, 0, false, true, "16.0 ms" },     { 48000, 0, false, false, "0.0 ms" },
        { 48000, 0, true, true, "Off in LIVE" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, source " + juce::String (c.source));
        ZintraProcessor processor;
        // For the rate-0 case no rate is set, so the processor keeps the rate it was constructed
        // with.
        if (c.rate > 0)
            processor.setRateAndBufferSizeDetails (c.rate, 512);
        processor.sourceIndex = c.source;
        setParameter (processor, "live", c.live ? 1.0f : 0.0f);
        setParameter (processor, "gatelookahead", c.lookahead ? 1.0f : 0.0f);
        ZintraContent content (processor);
        content.timerCallback();
        EXPECT_EQ (content.lookaheadLabel.getText(), c.expected);
        // The lookahead chip is disabled exactly when LIVE is on, whatever the rate or source.
        EXPECT_EQ (content.lookaheadChip.isEnabled(), ! c.live);
    }
}

TEST (ContentBehaviour, ABCopyUndoAndRedoDriveTheProcessor)
{
    ZintraProcessor processor;
    ZintraContent content (processor);
    EXPECT_TRUE (content.slotAButton.getToggleState());
    // A fresh processor has nothing to undo, so UNDO starts disabled.
    EXPECT_FALSE (content.undoButton.isEnabled());

    setParameter (processor, "punch", 60.0f);
    // Punch is set to 60 while A is current; switching to B stores slot 1 in the processor and
    // moves the lit letter to B.
    click (content.slotBButton);
    EXPECT_EQ (processor.currentSlot, 1);
    EXPECT_TRUE (content.slotBButton.getToggleState());
    EXPECT_FALSE (content.slotAButton.getToggleState());

    // A new transaction separates B's change of punch to 10 from the switch back to A, which must
    // restore A's 60 as its own undo step.
    processor.undoManager.beginNewTransaction();
    setParameter (processor, "punch", 10.0f);
    flushParameterTree (processor);
    click (content.slotAButton);
    flushParameterTree (processor);
    EXPECT_NEAR (real (processor, "punch"), 60.0f, 1e-3f);
    // Button enablement is refreshed by atualizarBarra, which the test calls directly instead of
    // waiting for a tick.
    content.atualizarBarra();
    EXPECT_TRUE (content.undoButton.isEnabled());
    EXPECT_FALSE (content.redoButton.isEnabled());

    click (content.undoButton);
    EXPECT_NEAR (real (processor, "punch"), 10.0f, 1e-3f);
    EXPECT_TRUE (content.slotAButton.getToggleState()) << "the lit letter stays";
    EXPECT_TRUE (content.redoButton.isEnabled());
    click (content.redoButton);
    EXPECT_NEAR (real (processor, "punch"), 60.0f, 1e-3f);

    // COPY begins no transaction: a change after it still lands in "marker".
    processor.undoManager.beginNewTransaction ("marker");
    click (content.copyButton);
    // COPY stores normalised values in otherSlot, so its punch entry is compared with the
    // parameter's getValue rather than with the plain value.
    EXPECT_NEAR ((double) processor.otherSlot["punch"], processor.apvts.getParameter ("punch")->getValue(), 1e-6);
    setParameter (processor, "debleed", 12.0f);
    flushParameterTree (processor);
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "marker");
}

// The user's application-data folder lives under HOME; each test gets its own.
class PresetCommandTest : public ::testing::Test
{
protected:
    // Every test in the fixture stops if the temporary home folder could not be made.
    void SetUp() override { ASSERT_TRUE (temporaryHome.isReady()); }

    TemporaryHome temporaryHome;
    // This reference is valid because members are initialised in declaration order and
    // temporaryHome is declared first.
    const juce::File& home = temporaryHome.getFolder();
};

// Flattens a popup menu into its item texts, showing separators as "---". It can also fill the
// item IDs and tick flags in the same order, so all three can be compared with literal arrays.
juce::StringArray menuTexts (const juce::PopupMenu& menu, juce::Array<int>* ids = nullptr,
                             juce::Array<bool>* ticks = nullptr)
{
    juce::StringArray texts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.isSeparator ? "---" : item.text);
        if (ids != nullptr)
            ids->add (item.itemID);
        if (ticks != nullptr)
            ticks->add (item.isTicked);
    }
    return texts;
}

TEST_F (PresetCommandTest, MenuListsPresetsInNaturalOrderWithTicks)
{
    // With no saved presets, the menu holds only the Default entry and no separator.
    EXPECT_EQ (menuTexts (ZintraContent::makePresetMenu ({}, "Default")), juce::StringArray ("Default"));

    ZintraProcessor processor;
    // The names are saved out of order and in mixed case, and one of them is called Default, so a
    // saved preset and the reset entry share a name.
    for (const char* name : { "Snare", "Kick 10", "kick 2", "Default" })
        ASSERT_TRUE (zintra::presets::save (processor, name));

    juce::Array<int> ids;
    juce::Array<bool> ticks;
    const auto names = zintra::presets::list();
    const auto texts = menuTexts (ZintraContent::makePresetMenu (names, "Default"), &ids, &ticks);
    // Natural order ignores case and compares numbers by value, so "kick 2" comes before "Kick
    // 10". The first Default is the reset entry and the second is the saved preset.
    EXPECT_EQ (texts, juce::StringArray ({ "Default", "---", "Default", "kick 2", "Kick 10", "Snare" }));
    // The reset entry has ID 1, the separator 0, and each preset 100 plus its index in the names
    // list.
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 0, 100, 101, 102, 103 }));
    // Only the saved preset whose name matches the current one is ticked; the reset entry stays
    // unticked even though its text matches.
    EXPECT_EQ (ticks, juce::Array<bool> ({ false, false, true, false, false, false }));
}

TEST_F (PresetCommandTest, MenuChoicesLoadOrResetAndRefreshTheBar)
{
    ZintraProcessor processor;
    ZintraContent content (processor);
    setParameter (processor, "debleed", 77.0f);
    ASSERT_TRUE (zintra::presets::save (processor, "Room"));
    setParameter (processor, "debleed", 10.0f);

    // ID 100 picks the first name in the list passed in, so "Room" is loaded back, debleed returns
    // to 77 and the preset button shows the name.
    content.applyPresetMenuChoice (100, { "Room" });
    EXPECT_NEAR (real (processor, "debleed"), 77.0f, 1e-3f);
    EXPECT_EQ (content.presetButton.getButtonText(), "Room");

    // Counts gesture begins and ends around the reset, to show each change is wrapped in a
    // finished gesture and none is left open.
    struct Gestures : juce::AudioProcessorListener
    {
        int complete = 0, open = 0;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++open; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { --open; ++complete; }
    } gestures;
    processor.addListener (&gestures);
    // ID 1 resets to defaults. The test expects 23 finished gestures with none left open, debleed
    // back at 50, and the button showing Default.
    content.applyPresetMenuChoice (1, { "Room" });
    processor.removeListener (&gestures);
    EXPECT_EQ (gestures.complete, 23);
    EXPECT_EQ (gestures.open, 0);
    EXPECT_FLOAT_EQ (real (processor, "debleed"), 50.0f);
    EXPECT_EQ (content.presetButton.getButtonText(), "Default");

    content.presetButton.setButtonText ("stale");
    // ID 0 is what a dismissed menu returns; the test expects it to leave even a stale button text
    // alone.
    content.applyPresetMenuChoice (0, { "Room" });
    EXPECT_EQ (content.presetButton.getButtonText(), "stale") << "a dismissed menu does nothing";
}

TEST_F (PresetCommandTest, SaveDialogCleansTheNameAndStaysInTheFolder)
{
    // Illegal characters are dropped and the ends trimmed, so " My: Preset? " saves as "My
    // Preset". Slashes go but dots stay, so "../../outside" becomes "....outside" inside the
    // preset folder. A name made only of illegal characters saves nothing. "Kick.zintra" keeps its
    // suffix, so the file becomes Kick.zintra.zintra.
    const std::tuple<const char*, bool, const char*> cases[] = {
        // typed, confirmed with Return, file saved ("" = none)
        { " My: Preset? ", true, "My Preset" },
        { "Kick.zintra", true, "Kick.zintra" },
        { "?:*", true, "" },
        { "../../outside", true, "....outside" },
        { "Cancelled", false, "" },
    };
    for (const auto& [typed, confirm, saved] : cases)
    {
        SCOPED_TRACE (typed);
        ZintraProcessor processor;
        ZintraContent content (processor);
        content.pedirNomeDoPreset();
        ASSERT_NE (content.nameDialog, nullptr);
        EXPECT_EQ (content.nameDialog->getTextEditorContents ("nome"), "") << "Default starts empty";

        content.nameDialog->getTextEditor ("nome")->setText (typed);
        // The buttons' shortcut keys: Return for SAVE, Escape for CANCEL.
        juce::Component& dialog = *content.nameDialog;
        dialog.keyPressed (juce::KeyPress (confirm ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        // Pumping lets the dialog's result arrive, after which the dialog is gone and nameDialog
        // is null.
        pumpMessages();

        EXPECT_EQ (content.nameDialog, nullptr);
        const auto folder = ZintraProcessor::getPresetDir();
        if (juce::String (saved).isNotEmpty())
        {
            EXPECT_TRUE (folder.getChildFile (juce::String (saved) + ".zintra").existsAsFile());
            EXPECT_EQ (content.presetButton.getButtonText(), saved);
        }
        else
        {
            // When no file is saved, the processor keeps the name Default.
            EXPECT_EQ (processor.presetName, "Default");
        }
        // (Other libraries keep caches under the home folder; only presets matter.)
        for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*.zintra", juce::File::findFiles))
            EXPECT_EQ (entry.getFile().getParentDirectory(), folder) << entry.getFile().getFullPathName();
        // Deleting the preset folder keeps each case from seeing files saved by an earlier one.
        folder.deleteRecursively();
    }
}

// Keys as the window system delivers them: to the focused component, then up
// through its parents until one takes the key.
void typeIntoWindow (juce::ComponentPeer& peer, const juce::String& text)
{
    // Each character goes through the peer as a key press whose key code is the character itself,
    // so it reaches whichever component holds the focus, as real typing would.
    for (const auto character : text)
        peer.handleKeyPress (juce::KeyPress ((int) character, {}, character));
}

TEST_F (PresetCommandTest, TypingANameAndReturnInTheOpenedDialogSaves)
{
    const std::pair<const char*, std::function<void (juce::ComponentPeer&)>> cases[] = {
        { "focus taken on opening", [] (juce::ComponentPeer&) {} },
        // A window manager maps the window later and only then gives it the
        // focus, so the dialog's own grab on opening finds nothing to focus.
        { "focus given by the window manager later",
          [] (juce::ComponentPeer& peer) {
              juce::Component::unfocusAllComponents();
              peer.handleFocusGain();
          } },
    };
    for (const auto& [how, focusArrives] : cases)
    {
        SCOPED_TRACE (how);
        ZintraProcessor processor;
        ZintraContent content (processor);
        content.pedirNomeDoPreset();
        ASSERT_NE (content.nameDialog, nullptr);
        auto* peer = content.nameDialog->getPeer();
        ASSERT_NE (peer, nullptr);

        // Other test programs share the X server and may hold its focus for a
        // moment; the dialog asks again, as it does when the focus comes back.
        for (int tries = 0; tries < 200 && ! content.nameDialog->hasKeyboardFocus (true); ++tries)
        {
            // Each round lets queued focus messages run and waits 10 ms, for up to 200 rounds,
            // about two seconds in all.
            pumpMessages();
            juce::Thread::sleep (10);
            if (! content.nameDialog->hasKeyboardFocus (true))
                peer->handleFocusGain();
        }
        ASSERT_TRUE (content.nameDialog->hasKeyboardFocus (true));
        // In the second case all focus is dropped and then handed back through the peer. The
        // dialog must put the focus back into its text field by itself, or the typing that follows
        // goes nowhere.
        focusArrives (*peer);

        typeIntoWindow (*peer, "Snare Room");
        // Return goes to the peer rather than to the dialog, so it must travel from the focused
        // editor up to the dialog's SAVE shortcut.
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
        pumpMessages();

        EXPECT_EQ (content.nameDialog, nullptr) << "Return closes the dialog";
        EXPECT_TRUE (ZintraProcessor::getPresetDir().getChildFile ("Snare Room.zintra").existsAsFile());
        EXPECT_EQ (processor.presetName, juce::String ("Snare Room"));
        ZintraProcessor::getPresetDir().deleteRecursively();
    }
}

// A drag as the user makes it: press on the slider, move up, let go.
void turnKnob (zintra::Knob& knob)
{
    // Presses at (60, 60) and drags to (60, 20), 40 pixels up, then releases, so the knob turn is
    // one complete mouse gesture.
    auto& slider = knob.slider;
    slider.mouseDown (mouseEventAt (slider, { 60.0f, 60.0f }));
    slider.mouseDrag (mouseEventAt (slider, { 60.0f, 20.0f }));
    slider.mouseUp (mouseEventAt (slider, { 60.0f, 20.0f }));
}

void dragScope (ZintraContent& content)
{
    auto& scope = content.scope;
    // Presses on the scope and drags 20 pixels down in two moves without a release, so the drag's
    // changes arrive in more than one step yet must form one undo step.
    scope.mouseDown (mouseEventAt (scope, { 300.0f, 100.0f }));
    scope.mouseDrag (mouseEventAt (scope, { 300.0f, 110.0f }));
    scope.mouseDrag (mouseEventAt (scope, { 300.0f, 120.0f }));
}

TEST_F (PresetCommandTest, AScopeDragIsItsOwnUndoStep)
{
    {
        // A separate processor saves "Loud" with punch at 60, so loading it changes punch in the
        // processor under test.
        ZintraProcessor maker;
        setParameter (maker, "punch", 60.0f);
        ASSERT_TRUE (zintra::presets::save (maker, "Loud"));
    }

    struct Case
    {
        const char* what;
        std::function<void (ZintraProcessor&, ZintraContent&)> setUp, change;
        const char* presetAfter;
    };
    const auto nothing = [] (ZintraProcessor&, ZintraContent&) {};
    // Each case makes a different undoable punch change just before the drag: a knob turn, a
    // preset load, or a switch back to A after punch was set to 30 on B. presetAfter is the preset
    // name expected once only the drag has been undone.
    const Case cases[] = {
        { "knob move", nothing, [] (ZintraProcessor&, ZintraContent& c) { turnKnob (c.punchKnob); }, "Default" },
        { "preset load", nothing,
          [] (ZintraProcessor&, ZintraContent& c) { c.applyPresetMenuChoice (100, { "Loud" }); }, "Loud" },
        { "switch back to A",
          [] (ZintraProcessor& p, ZintraContent& c) {
              click (c.slotBButton);
              p.undoManager.beginNewTransaction();
              setParameter (p, "punch", 30.0f);
          },
          [] (ZintraProcessor&, ZintraContent& c) { click (c.slotAButton); }, "Default" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ZintraProcessor processor;
        ZintraContent content (processor);
        c.setUp (processor, content);
        // Flushing before reading the baseline makes the set-up changes reach the parameter tree
        // first.
        flushParameterTree (processor);
        const float punchBefore = real (processor, "punch");
        const float thresholdBefore = real (processor, "threshold");

        c.change (processor, content);
        flushParameterTree (processor);
        const float punchAfter = real (processor, "punch");
        ASSERT_NE (punchAfter, punchBefore);

        // The drag changes threshold; undoing it must not also take back the punch change made
        // just before.
        dragScope (content);
        flushParameterTree (processor);
        ASSERT_NE (real (processor, "threshold"), thresholdBefore);

        content.atualizarBarra();
        click (content.undoButton);
        EXPECT_EQ (real (processor, "threshold"), thresholdBefore) << "one UNDO takes back the whole drag";
        EXPECT_EQ (real (processor, "punch"), punchAfter) << "and only the drag";
        // Undoing the drag keeps the preset name that the change before it set, such as Loud after
        // a load.
        EXPECT_EQ (processor.presetName, c.presetAfter);

        content.atualizarBarra();
        click (content.undoButton);
        // A second UNDO reaches the change before the drag, so punch returns to its baseline,
        // compared within 1e-3.
        EXPECT_NEAR (real (processor, "punch"), punchBefore, 1e-3f) << "the change before it is a step of its own";
    }
}

TEST_F (PresetCommandTest, DialogStartsWithTheCurrentPresetName)
{
    ZintraProcessor processor;
    processor.presetName = "Room";
    ZintraContent content (processor);
    content.pedirNomeDoPreset();
    EXPECT_EQ (content.nameDialog->getTextEditorContents ("nome"), "Room");
    // Ends the open dialog with result 0 before the content goes out of scope.
    content.finishSaveDialog (0);
}

TEST_F (PresetCommandTest, LateDialogResultAfterTheWindowClosedIsHarmless)
{
    ZintraProcessor processor;
    auto content = std::make_unique<ZintraContent> (processor);
    content->pedirNomeDoPreset();
    content.reset(); // the framework still delivers a result for the destroyed dialog
    pumpMessages();
    // The late result must not save anything, so the processor keeps the name Default.
    EXPECT_EQ (processor.presetName, "Default");
}
} // namespace
