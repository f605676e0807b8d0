/*
 * Builds the whole interface: knobs bound to parameters, the advanced gate controls inside a
 * hidden gatePanel, the top bar, the source tabs and the chips. It then syncs to the processor's
 * source and panel state and starts a 100 ms timer. showSource rebinds the low and high cut knobs
 * to the chosen source's parameters. setGateExpanded moves the reduction and sustain knobs between
 * this component and the panel, resizes, lays out again and tells the window through
 * onLayoutChanged.
 */
#include "ZintraContent.h"

#include "DrumSources.h"
#include "Gate.h"
#include "ParameterIDs.h"
#include "Theme.h"

ZintraContent::ZintraContent (ZintraProcessor& p)
    : processor (p),
      scope (p),
      debleedKnob (p.apvts, zintra::paramID::debleed, "De-Bleed", true),
      sustainKnob (p.apvts, zintra::paramID::sustain, "Sustain", false),
      punchKnob (p.apvts, zintra::paramID::punch, "Punch", false),
      reductionKnob (p.apvts, zintra::paramID::reduction, "Reduction", false),
      attackKnob (p.apvts, zintra::paramID::gateAttack, "Attack", false),
      holdKnob (p.apvts, zintra::paramID::gateHold, "Hold", false),
      toleranceKnob (p.apvts, zintra::paramID::gateTolerance, "Tolerance", false),
      lowCutKnob (p.apvts, ZintraProcessor::gateLowParameterID (zintra::profile::clampSource (p.sourceIndex)), "Low Cut", false),
      highCutKnob (p.apvts, ZintraProcessor::gateHighParameterID (zintra::profile::clampSource (p.sourceIndex)), "High Cut", false),
      meter (p)
{
    setOpaque (true);

    for (auto* child : std::initializer_list<juce::Component*> { &scope, &debleedKnob, &sustainKnob, &punchKnob,
                                                                 &reductionKnob, &meter })
        addAndMakeVisible (child);

    // Captions and texts are plain Knob fields, so each change is followed by a repaint.
    const auto setText = [] (zintra::Knob& knob, juce::String& field, const juce::String& text) {
        field = text;
        knob.repaint();
    };
    setText (sustainKnob, sustainKnob.caption, "tail protected");
    setText (punchKnob, punchKnob.caption, "impact returned");
    setText (reductionKnob, reductionKnob.caption, "gate depth");
    setText (reductionKnob, reductionKnob.minimumText, "FULL");

    // Added hidden; setGateExpanded decides its visibility.
    addChildComponent (gatePanel);
    for (auto* child : std::initializer_list<juce::Component*> { &attackKnob, &holdKnob, &toleranceKnob, &lowCutKnob,
                                                                 &highCutKnob, &lookaheadChip, &lookaheadLabel })
        gatePanel.addAndMakeVisible (child);

    lookaheadLabel.setJustificationType (juce::Justification::centred);
    lookaheadLabel.setColour (juce::Label::textColourId, zintra::theme::textDim);
    lookaheadLabel.setFont (zintra::theme::body (13.0f, false));
    lookaheadLabel.setMinimumHorizontalScale (zintra::theme::minimumSqueeze);
    lookaheadLabel.setText (lookaheadText(), juce::dontSendNotification);
    lookaheadChip.setEnabled (! liveIsOn());
    lookaheadAttachment = std::make_unique<ButtonAttachment> (processor.apvts, zintra::paramID::gateLookahead, lookaheadChip);

    setText (attackKnob, attackKnob.minimumText, "AUTO");
    setText (attackKnob, attackKnob.caption, "opening time");
    attackKnob.slider.setTooltip ("AUTO keeps the original fast opening. Turn up to set the opening time manually.");
    setText (holdKnob, holdKnob.caption, "minimum open time");
    setText (toleranceKnob, toleranceKnob.caption, "closing hysteresis");
    toleranceKnob.slider.setTooltip ("The gate closes this many dB below the main threshold.");
    setText (lowCutKnob, lowCutKnob.caption, "detector only");
    setText (highCutKnob, highCutKnob.caption, "detector only");
    lowCutKnob.slider.setTooltip ("Low cut in the gate detector. The audio is not high-pass filtered.");
    highCutKnob.slider.setTooltip ("High cut in the gate detector. Settings are stored for each drum type.");
    lookaheadChip.setTooltip ("Anticipate the hit using the existing plugin latency. Unavailable in LIVE.");

    addAndMakeVisible (expandButton);
    expandButton.setTooltip ("Show advanced gate controls. Opening or closing the panel keeps all settings.");
    expandButton.onClick = [this] { setGateExpanded (! gateExpanded); };

    // The tabs must exist before showSource, which clamps against their count. setGateExpanded
    // comes last because it runs resized over every child; onLayoutChanged is still empty here.
    montarBarra();
    buildSourceTabs();

    for (auto* chip : { &liveChip, &deltaChip, &ghostChip, &sidechainChip })
        addAndMakeVisible (chip);
    liveAttachment = std::make_unique<ButtonAttachment> (processor.apvts, zintra::paramID::live, liveChip);
    deltaAttachment = std::make_unique<ButtonAttachment> (processor.apvts, zintra::paramID::delta, deltaChip);
    ghostAttachment = std::make_unique<ButtonAttachment> (processor.apvts, zintra::paramID::ghost, ghostChip);
    sidechainAttachment = std::make_unique<ButtonAttachment> (processor.apvts, zintra::paramID::sidechain, sidechainChip);

    // shownSource starts at -1, so this first call always binds the cut knobs.
    showSource (processor.sourceIndex.load());
    setGateExpanded (processor.gateExpanded.load());
    startTimer (100);
}

void ZintraContent::buildSourceTabs()
{
    for (int i = 0; i < zintra::profile::numSources; ++i)
    {
        const auto& source = zintra::drumSources[i];
        // Tabs are created in source order, so tab i stands for source i.
        auto* tab = sourceTabs.add (new SourceTab (source.tabText, source.tabIcon));
        tab->setRadioGroupId (1001);
        tab->onClick = [this, i] {
            processor.sourceIndex = zintra::profile::clampSource (i);
            showSource (i);
        };
        addAndMakeVisible (tab);
    }
}

void ZintraContent::showSource (int index)
{
    // Negative indexes show the first tab and ones past the end show the last. The cut knobs are
    // rebound only on a real change, while toggles and repaint run on every call.
    const int k = index < 0 ? 0 : std::min (sourceTabs.size() - 1, index);

    if (k != shownSource)
    {
        shownSource = k;
        const int s = zintra::profile::clampSource (k);
        lowCutKnob.bindParameter (processor.apvts, ZintraProcessor::gateLowParameterID (s));
        highCutKnob.bindParameter (processor.apvts, ZintraProcessor::gateHighParameterID (s));
    }

    for (int j = 0; j < sourceTabs.size(); ++j)
        sourceTabs[j]->setToggleState (j == k, juce::dontSendNotification);

    repaint();
}

void ZintraContent::setGateExpanded (bool expanded)
{
    gateExpanded = expanded;
    processor.gateExpanded = expanded;
    gatePanel.setVisible (expanded);

    // Adding a knob to the other parent takes it out of its current one, and its bounds then come
    // from the new parent's coordinates set in resized.
    auto& parent = expanded ? gatePanel : static_cast<juce::Component&> (*this);
    parent.addAndMakeVisible (reductionKnob);
    parent.addAndMakeVisible (sustainKnob);

    const auto retitle = [] (zintra::Knob& knob, const juce::String& title) {
        knob.label = title;
        knob.slider.setName (title);
        knob.repaint();
    };
    retitle (reductionKnob, expanded ? "Range" : "Reduction");
    // While closed, the expand button covers the reduction knob's top-right corner, so its title
    // is inset.
    reductionKnob.titleInset = expanded ? 0.0f : 60.0f;
    reductionKnob.repaint();
    retitle (sustainKnob, expanded ? "Release" : "Sustain");
    sustainKnob.caption = expanded ? "closing time" : "tail protected";
    sustainKnob.repaint();

    expandButton.setButtonText (expanded ? "BASIC" : "EXPAND");
    // Re-adding the knobs puts them at the front, so the button is raised again where it overlaps
    // them.
    expandButton.toFront (false);

    setSize (expanded ? openWidth : closedWidth, logicalHeight);
    // resized is called directly because setSize does nothing when the size is unchanged, yet the
    // knobs may have changed parent.
    resized();
    repaint();

    if (onLayoutChanged)
        onLayoutChanged();
}

bool ZintraContent::liveIsOn() const
{
    // A missing LIVE parameter counts as off.
    return processor.liveParam != nullptr && processor.liveParam->load() > 0.5f;
}

juce::String ZintraContent::lookaheadText() const
{
    // Before the host names a rate, the cap is shown at 48 kHz.
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const auto capMs = (float) (zintra::Gate::maxLookaheadSamples * 1000.0 / rate);
    const float profileMs = zintra::profile::row (processor.sourceIndex.load())[zintra::profile::lookaheadMs];
    // A missing lookahead parameter, by contrast, counts as on.
    const bool lookaheadOn = processor.gateLookaheadParam == nullptr || processor.gateLookaheadParam->load() >= 0.5f;
    // Zero in LIVE or with lookahead off; otherwise the profile value capped at what the gate
    // allows at this rate, printed with one decimal, e.g. "2.5 ms".
    const float shown = liveIsOn() || ! lookaheadOn ? 0.0f : std::min (capMs, profileMs);
    return juce::String ((double) shown, 1) + " ms";
}
