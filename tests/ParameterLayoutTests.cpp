/*
 * Pins the processor's parameter set as hosts see it. A table of every expected parameter, in host
 * order, is compared field by field with what ZintraProcessor declares. Further tests check the
 * normalised defaults and the plain values at mid travel that the skews produce. The last test
 * checks the cut-off ID helper for each source index, including out-of-range ones. The fixture
 * builds one processor per test and looks parameters up through its value tree state.
 */
#include "processor/ZintraProcessor.h"

#include <gtest/gtest.h>

namespace profile = zintra::profile;

namespace
{
// One row per parameter; for the bool rows only start, end and the default are compared, so their
// interval and skew entries are never checked.
struct ParameterRow
{
    const char* id;
    const char* name;
    bool isBool;
    // Range fields as juce::NormalisableRange holds them: an interval of 0 means continuous and a
    // skew of 1 means linear.
    float start, end, interval, skew, defaultValue;
    const char* label;
};

// The host's list, in order. Hosts store these IDs, ranges and defaults in
// projects and automation, so any drift here breaks saved sessions.
const ParameterRow expectedLayout[] = {
    { "debleed", "De-Bleed", false, 0, 100, 0, 1, 50, "%" },
    { "reduction", "Reduction", false, -90, 0, 0.1f, 2.2348418f, -18, "dB" },
    { "threshold", "Threshold", false, -80, 0, 0, 1, -30, "dB" },
    { "sustain", "Sustain", false, 20, 2000, 0, 0.4f, 800, "ms" },
    { "live", "Live", true, 0, 1, 1, 1, 0, "" },
    { "punch", "Punch", false, 0, 100, 0, 1, 20, "%" },
    { "delta", "Listen Removed", true, 0, 1, 1, 1, 0, "" },
    { "ghost", "Ghost Notes", true, 0, 1, 1, 1, 0, "" },
    { "sidechain", "Sidechain", true, 0, 1, 1, 1, 0, "" },
    { "bypass", "Bypass", true, 0, 1, 1, 1, 0, "" },
    { "gateattack", "Gate Attack", false, 0, 50, 0.05f, 0.35f, 0, "ms" },
    { "gatehold", "Gate Hold", false, 0, 500, 0.1f, 0.4f, 30, "ms" },
    { "gatetolerance", "Gate Tolerance", false, 0, 24, 0.1f, 1, 8, "dB" },
    { "gatelookahead", "Gate Lookahead", true, 0, 1, 1, 1, 1, "" },
    { "gatelow_kick", "Kick Detector Low Cut", false, 20, 5000, 1, 0.20161282f, 35, "Hz" },
    { "gatehigh_kick", "Kick Detector High Cut", false, 80, 20000, 1, 0.3223705f, 160, "Hz" },
    { "gatelow_snare", "Snare Detector Low Cut", false, 20, 5000, 1, 0.20161282f, 140, "Hz" },
    { "gatehigh_snare", "Snare Detector High Cut", false, 80, 20000, 1, 0.3223705f, 1200, "Hz" },
    { "gatelow_bottom", "Snare Bottom Detector Low Cut", false, 20, 5000, 1, 0.20161282f, 150, "Hz" },
    { "gatehigh_bottom", "Snare Bottom Detector High Cut", false, 80, 20000, 1, 0.3223705f, 1600, "Hz" },
    { "gatelow_toms", "Toms Detector Low Cut", false, 20, 5000, 1, 0.20161282f, 70, "Hz" },
    { "gatehigh_toms", "Toms Detector High Cut", false, 80, 20000, 1, 0.3223705f, 900, "Hz" },
    { "outputgain", "Output Gain", false, -60, 12, 0.1f, 2.4094207f, 0, "dB" },
};

class ParameterLayoutTest : public ::testing::Test
{
protected:
    ZintraProcessor processor;

    // Throws rather than returning null, so a misspelt ID fails the test with its name instead of
    // crashing on a null dereference.
    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.apvts.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error ("no parameter " + id.toStdString());
        return *p;
    }
};

TEST_F (ParameterLayoutTest, HostSeesEveryParameterInOrderWithItsDeclaration)
{
    const auto& params = processor.getParameters();
    // Asserted, not expected, so the loop below never indexes past the end of the table.
    ASSERT_EQ (params.size(), (int) std::size (expectedLayout));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = expectedLayout[i];
        SCOPED_TRACE (row.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), row.id);
        // The name is asked for up to 100 characters, more than the longest name, so the whole
        // name is compared.
        EXPECT_EQ (ranged->getName (100), row.name);
        EXPECT_EQ (ranged->getLabel(), row.label);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        // A row is marked bool exactly when the parameter is a juce::AudioParameterBool.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (ranged) != nullptr, row.isBool);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.start);
        EXPECT_FLOAT_EQ (range.end, row.end);
        if (! row.isBool)
        {
            EXPECT_FLOAT_EQ (range.interval, row.interval);
            EXPECT_FLOAT_EQ (range.skew, row.skew);
            EXPECT_FALSE (range.symmetricSkew);
        }
        // The default is held normalised; converting it back gives the plain value, e.g. debleed's
        // 0.5 over 0..100 becomes 50.
        EXPECT_FLOAT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), row.defaultValue);
        // The live value a freshly built processor starts with must equal that same plain default.
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (row.id)->load(), row.defaultValue);
    }
}

TEST_F (ParameterLayoutTest, NormalisedDefaults)
{
    // Normalised defaults within 0.006. A linear range gives value over span, e.g. threshold -30
    // in -80..0 is 50/80 = 0.625. A skewed range raises that proportion to the skew, e.g. gatehold
    // 30/500 = 0.06 and 0.06^0.4 ≈ 0.32.
    const std::pair<const char*, float> cases[] = {
        { "debleed", 0.5f }, { "reduction", 0.61f }, { "threshold", 0.625f }, { "sustain", 0.69f },
        { "punch", 0.2f }, { "gateattack", 0.0f }, { "gatehold", 0.32f }, { "gatetolerance", 0.333f },
        { "outputgain", 0.64f }, { "gatelookahead", 1.0f }, { "live", 0.0f }, { "delta", 0.0f },
        { "ghost", 0.0f }, { "sidechain", 0.0f }, { "bypass", 0.0f },
    };
    for (const auto& [id, expected] : cases)
        EXPECT_NEAR (parameter (id).getDefaultValue(), expected, 0.006f) << id;
}

TEST_F (ParameterLayoutTest, SkewsPlaceTheChosenValueAtMidTravel)
{
    // Plain value at normalised 0.5, within 0.011; for sustain, 0.5^(1/0.4) ≈ 0.177 of the 1980 ms
    // span plus the 20 ms start gives about 370 ms.
    const std::pair<const char*, float> cases[] = {
        { "reduction", -24.0f }, { "threshold", -40.0f }, { "sustain", 370.02f }, { "outputgain", -6.0f },
        { "gatelow_kick", 180.0f }, { "gatelow_snare", 180.0f }, { "gatelow_bottom", 180.0f }, { "gatelow_toms", 180.0f },
        { "gatehigh_kick", 2400.0f }, { "gatehigh_snare", 2400.0f }, { "gatehigh_bottom", 2400.0f }, { "gatehigh_toms", 2400.0f },
    };
    for (const auto& [id, expected] : cases)
        EXPECT_NEAR (parameter (id).convertFrom0to1 (0.5f), expected, 0.011f) << id;
}

// Each detector's low and high cut-off default must lie strictly inside its range, never on an
// end.
TEST_F (ParameterLayoutTest, CutOffDefaultsLieInsideTheirRanges)
{
    for (int s = 0; s < profile::numSources; ++s)
        for (const auto& id : { ZintraProcessor::gateLowParameterID (s), ZintraProcessor::gateHighParameterID (s) })
        {
            const auto& p = parameter (id);
            const float value = p.convertFrom0to1 (p.getDefaultValue());
            EXPECT_GT (value, p.getNormalisableRange().start) << id;
            EXPECT_LT (value, p.getNormalisableRange().end) << id;
        }
}

TEST (ParameterIDs, CutOffIDsFollowTheSourceAndClampOutOfRangeSources)
{
    // Each tuple holds a source index and the two IDs it must give; indices below 0 yield the kick
    // IDs and indices above 3 yield the toms IDs.
    const std::tuple<int, const char*, const char*> cases[] = {
        { -1, "gatelow_kick", "gatehigh_kick" },   { 0, "gatelow_kick", "gatehigh_kick" },
        { 1, "gatelow_snare", "gatehigh_snare" },  { 2, "gatelow_bottom", "gatehigh_bottom" },
        { 3, "gatelow_toms", "gatehigh_toms" },    { 4, "gatelow_toms", "gatehigh_toms" },
        { 1000, "gatelow_toms", "gatehigh_toms" }, { -1000, "gatelow_kick", "gatehigh_kick" },
    };
    for (const auto& [source, low, high] : cases)
    {
        EXPECT_EQ (ZintraProcessor::gateLowParameterID (source), low) << source;
        EXPECT_EQ (ZintraProcessor::gateHighParameterID (source), high) << source;
    }
}
} // namespace
