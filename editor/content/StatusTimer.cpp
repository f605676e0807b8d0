// ZintraContent, continued: the timer that follows the processor, and the
// status line.

#include "ZintraContent.h"

void ZintraContent::timerCallback()
{
    atualizarBarra();

    if (const bool expanded = processor.gateExpanded.load(); expanded != gateExpanded)
        setGateExpanded (expanded);

    if (const int source = processor.sourceIndex.load(); source != shownSource)
        showSource (source);

    lookaheadChip.setEnabled (! liveIsOn());
    lookaheadLabel.setText (liveIsOn() ? "Off in LIVE" : lookaheadText(), juce::dontSendNotification);

    if (auto text = chooseStatusText(); text != statusText)
    {
        statusText = text;
        repaint();
    }
}

juce::String ZintraContent::chooseStatusText() const
{
    if (sidechainChip.getToggleState()
        && processor.sidechainLevel.load (std::memory_order_relaxed) <= ZintraProcessor::sidechainSilence)
        return "SIDECHAIN ON BUT SILENT  -  GATE FOLLOWS THIS TRACK";
    if (processor.gateTriggeredBySidechain.load())
        return "GATE TRIGGERED BY SIDECHAIN";
    if (liveChip.getToggleState())
        return "LIVE  |  ZERO LATENCY  |  TIME DOMAIN ONLY";

    // Before the host's first prepare the rate is unknown; 48 kHz is the rate
    // the lookahead label assumes then too.
    const double rate = processor.getSampleRate() > 0.0 ? processor.getSampleRate() : 48000.0;
    const int latencyMs = juce::roundToInt (processor.latencyForHost() * 1000.0 / rate);
    return "FULL PRECISION  |  " + juce::String (latencyMs) + " ms LATENCY  |  HOST COMPENSATED";
}
