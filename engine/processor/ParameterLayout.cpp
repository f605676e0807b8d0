// ZintraProcessor, continued: the host parameters and the IDs of the
// detector cut-offs.

#include "ZintraProcessor.h"

#include "DrumSources.h"
#include "ParameterIDs.h"

namespace
{
// Every parameter's ID carries this same version hint, in both helpers below.
constexpr int versionHint = 1;

// Skews that put a chosen value at mid-travel: -24 dB, 180 Hz, 2400 Hz, -6 dB.
constexpr float reductionSkew = 2.2348418f;
// A range maps a position p to start + (end − start) × p^(1/skew), so for the detector low cut
// 4980 × 0.5^4.96 ≈ 160, plus 20, gives 180 Hz at mid-travel.
constexpr float detectorLowSkew = 0.20161282f;
constexpr float detectorHighSkew = 0.3223705f;
constexpr float outputGainSkew = 2.4094207f;

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// The caller's range is used whole, its interval and skew included, and the label is shown as the
// value's unit.
void addFloat (Layout& layout, const juce::String& id, const juce::String& name,
               juce::NormalisableRange<float> range, float defaultValue, const juce::String& label)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { id, versionHint }, name, range, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label)));
}

void addBool (Layout& layout, const juce::String& id, const juce::String& name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { id, versionHint }, name, defaultValue));
}
} // namespace

// getParameters lists the parameters in the order they are added here, and the state code walks
// them in that order.
juce::AudioProcessorValueTreeState::ParameterLayout ZintraProcessor::createLayout()
{
    using namespace zintra;
    Layout layout;

    addFloat (layout, paramID::debleed, "De-Bleed", { 0.0f, 100.0f, 0.0f, 1.0f }, 50.0f, "%");
    addFloat (layout, paramID::reduction, "Reduction", { -90.0f, 0.0f, 0.1f, reductionSkew }, -18.0f, "dB");
    addFloat (layout, paramID::threshold, "Threshold", { -80.0f, 0.0f, 0.0f, 1.0f }, -30.0f, "dB");
    // With a skew of 0.4, mid-travel is 20 + 1980 × 0.5^2.5 ≈ 370 ms, which leaves more of the
    // travel for short times.
    addFloat (layout, paramID::sustain, "Sustain", { 20.0f, 2000.0f, 0.0f, 0.4f }, 800.0f, "ms");
    addBool (layout, paramID::live, "Live", false);
    addFloat (layout, paramID::punch, "Punch", { 0.0f, 100.0f, 0.0f, 1.0f }, 20.0f, "%");
    addBool (layout, paramID::delta, "Listen Removed", false);
    addBool (layout, paramID::ghost, "Ghost Notes", false);
    addBool (layout, paramID::sidechain, "Sidechain", false);
    addBool (layout, paramID::bypass, "Bypass", false);
    addFloat (layout, paramID::gateAttack, "Gate Attack", { 0.0f, 50.0f, 0.05f, 0.35f }, 0.0f, "ms");
    addFloat (layout, paramID::gateHold, "Gate Hold", { 0.0f, 500.0f, 0.1f, 0.4f }, 30.0f, "ms");
    addFloat (layout, paramID::gateTolerance, "Gate Tolerance", { 0.0f, 24.0f, 0.1f, 1.0f }, 8.0f, "dB");
    addBool (layout, paramID::gateLookahead, "Gate Lookahead", true);

    // Each source gets two cut-off parameters, named from its display name and defaulting to that
    // source's profile row.
    for (int s = 0; s < profile::numSources; ++s)
    {
        const juce::String name = drumSources[s].displayName;
        const auto& row = profile::row (s);
        addFloat (layout, gateLowParameterID (s), name + " Detector Low Cut",
                  { 20.0f, 5000.0f, 1.0f, detectorLowSkew }, row[profile::detectorLowHz], "Hz");
        addFloat (layout, gateHighParameterID (s), name + " Detector High Cut",
                  { 80.0f, 20000.0f, 1.0f, detectorHighSkew }, row[profile::detectorHighHz], "Hz");
    }

    // This comes after every per-source parameter, so its place in the list depends on the number
    // of sources.
    addFloat (layout, paramID::outputGain, "Output Gain", { -60.0f, 12.0f, 0.1f, outputGainSkew }, 0.0f, "dB");
    return layout;
}

// The ID is the prefix plus the source's ID suffix. The constructor looks up the raw values
// through this same function, so each looked-up ID matches the one the layout gave the parameter.
juce::String ZintraProcessor::gateLowParameterID (int source)
{
    return juce::String (zintra::paramID::gateLowPrefix) + zintra::drumSource (source).idSuffix;
}

juce::String ZintraProcessor::gateHighParameterID (int source)
{
    return juce::String (zintra::paramID::gateHighPrefix) + zintra::drumSource (source).idSuffix;
}
