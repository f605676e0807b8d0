/*
 * Tests the Gate in four areas. They check how makeGateParams turns the controls and a per-source
 * profile row into a snapped params record. They check the thresholds and sample counts derived
 * from that record, the per-sample detector with its open, hold and release behaviour, and how
 * apply delays the detected gains by latency and lookahead. Every Gate here gets setParams and
 * then prepare before detect and apply run. Most detector tests go through GateProbe, whose
 * vectors index the same way as the input samples, so states[i] and gains[i] describe input sample
 * i.
 */
#include "Gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace profile = zintra::profile;

using zintra::Gate;
using zintra::GateControls;
using zintra::GateParams;

namespace
{
// Every sample count expected below, such as 288, 1440 or 96, is derived at this rate unless a
// test prepares another one.
constexpr double rate = 48000.0;

// Drives detection and a LIVE-mode apply on a buffer of ones, one sample at a
// time, so each sample's applied gain and the state after it can be read.
struct GateProbe
{
    Gate gate;
    // The linear gain that apply gave a unity sample, one entry per input sample.
    std::vector<float> gains;
    // A copy of channel 0's state taken after each sample, indexed like gains and the input.
    std::vector<Gate::ChannelState> states;

    // The params are set before prepare, the same order every test in this file uses.
    explicit GateProbe (const GateParams& p, double sampleRate = rate)
    {
        gate.setParams (p);
        gate.prepare (sampleRate);
    }

    // Processing one sample per detect/apply pair means block boundaries can never affect what is
    // read. With zero latency and no lookahead, each gain is the one detected on that same sample.
    void run (const std::vector<float>& input)
    {
        for (float x : input)
        {
            // x is this iteration's copy of the input sample, and `in` points at it.
            const float* in[] = { &x };
            // This starts at 1.0, so after apply it holds exactly the gain that was applied.
            float one = 1.0f;
            float* io[] = { &one };
            // Detect must run before apply, so that apply sees this sample's detection.
            gate.detect (in, 1, 1);
            gate.apply (io, 1, 1, 0);
            gains.push_back (one);
            // A snapshot is taken so that later samples cannot change this entry.
            states.push_back (gate.channelState (0));
        }
    }
};

// The constant is 2π. The phase starts at zero, so the first sample is 0 and a tone's onset is
// silent for one sample.
std::vector<float> sine (float hz, float amplitude, int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    for (int i = 0; i < numSamples; ++i)
        x[(size_t) i] = amplitude * (float) std::sin (6.283185307179586 * hz * i / rate);
    return x;
}

// a is taken by value so that it can be extended and returned without touching the caller's
// vector.
std::vector<float> concat (std::vector<float> a, const std::vector<float>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// With these settings the gate opens above -30 dB and closes under -38 dB, the threshold minus the
// tolerance. It rests 18 dB down when closed and holds for 1440 samples. A manual attack with no
// transient decay leaves only the envelope path able to open it. With no lookahead, GateProbe's
// gains line up with the input.
GateParams manualParams()
{
    GateParams p;
    p.thresholdDb = -30.0f;
    p.toleranceDb = 8.0f;
    p.rangeDb = -18.0f;
    p.attackMs = 0.5f;
    p.manualAttack = true;
    p.holdMs = 30.0f;
    p.releaseMs = 100.0f;
    p.lookaheadMs = 0.0f;
    p.transientDecayMs = 0.0f;
    return p;
}

// Identical to manualParams except for the lookahead, so the apply tests change just that one
// thing.
GateParams withLookahead (float ms)
{
    auto p = manualParams();
    p.lookaheadMs = ms;
    return p;
}
} // namespace

// ---- the per-block record --------------------------------------------------

struct RecordCase
{
    // The suffix for the generated test name.
    const char* name;
    // The profile row index passed to profile::row.
    int source;
    GateControls controls;
    // The complete record makeGateParams should return, compared field by field.
    GateParams expected;
};

class GateRecord : public ::testing::TestWithParam<RecordCase>
{
};

// Every comparison is exact float equality, so snapping must produce precisely the listed values.
// In snareDefaultsSnap, a tolerance of 7.995 and a hold of 30.004 become 8 and 30. In
// toleranceJustOutside, 8.02 and 30.02 pass through unchanged.
TEST_P (GateRecord, BuildsAndSnapsEveryField)
{
    const auto& c = GetParam();
    const GateParams p = zintra::makeGateParams (c.controls, profile::row (c.source));
    const GateParams& e = c.expected;
    EXPECT_EQ (p.enabled, e.enabled);
    EXPECT_EQ (p.thresholdDb, e.thresholdDb);
    EXPECT_EQ (p.toleranceDb, e.toleranceDb);
    EXPECT_EQ (p.rangeDb, e.rangeDb);
    EXPECT_EQ (p.attackMs, e.attackMs);
    EXPECT_EQ (p.holdMs, e.holdMs);
    EXPECT_EQ (p.releaseMs, e.releaseMs);
    EXPECT_EQ (p.lookaheadMs, e.lookaheadMs);
    EXPECT_EQ (p.transientDecayMs, e.transientDecayMs);
    EXPECT_EQ (p.transientMarginDb, e.transientMarginDb);
    EXPECT_EQ (p.lowCutHz, e.lowCutHz);
    EXPECT_EQ (p.highCutHz, e.highCutHz);
    EXPECT_EQ (p.manualAttack, e.manualAttack);
    EXPECT_EQ (p.customBand, e.customBand);
}

namespace
{
// The threshold of -30, the reduction of -24 and the sustain of 500 are fixed. They come back in
// every expected record as the threshold before profile adjustment, the range -24 and the release
// 500. The lookahead switch defaults to on.
GateControls controls (float tolerance, float hold, float attack, float low, float high,
                       float ghost = 0.0f, float live = 0.0f, float lookahead = 1.0f)
{
    GateControls c;
    c.threshold = -30.0f;
    c.ghost = ghost;
    c.reduction = -24.0f;
    c.sustain = 500.0f;
    c.gateTolerance = tolerance;
    c.gateAttack = attack;
    c.gateHold = hold;
    c.gateLookahead = lookahead;
    c.live = live;
    c.lowCutHz = low;
    c.highCutHz = high;
    return c;
}

// enabled, threshold, tolerance, range, attack, hold, release, lookahead,
// transient decay, margin, low, high, manual, custom
GateParams record (float threshold, float tolerance, float attack, float hold, float lookahead,
                   float transientDecay, float low, float high, bool manual, bool custom)
{
    // This matches the field order listed above. It fixes enabled as true, the range as -24, the
    // release as 500 and the transient margin as 6 dB.
    return { true, threshold, tolerance, -24.0f, attack, hold, 500.0f, lookahead, transientDecay, 6.0f,
             low, high, manual, custom };
}
} // namespace

// With the threshold control at -30, the record's threshold differs by source: 0 gives -28 and 3
// gives -26. An attack control of 0 or 0.025 keeps the automatic 0.5 ms, while 0.03 switches to
// manual and zeroes the transient decay. The live control or the lookahead switch sets the
// lookahead to 0. A cut-off moved by 0.02 Hz from the profile is marked custom. The lambda gives
// each case's name to the test.
INSTANTIATE_TEST_SUITE_P (
    Cases, GateRecord,
    ::testing::Values (
        RecordCase { "snareDefaultsSnap", 1, controls (7.995f, 30.004f, 0.0f, 140.004f, 1199.995f),
                     record (-30.0f, 8.0f, 0.5f, 30.0f, 6.0f, 0.2f, 140.0f, 1200.0f, false, false) },
        RecordCase { "toleranceJustOutside", 1, controls (8.02f, 30.02f, 0.0f, 140.0f, 1200.0f),
                     record (-30.0f, 8.02f, 0.5f, 30.02f, 6.0f, 0.2f, 140.0f, 1200.0f, false, false) },
        RecordCase { "attackAtAutomaticLimit", 3, controls (8.0f, 30.0f, 0.025f, 70.0f, 900.0f),
                     record (-26.0f, 8.0f, 0.5f, 30.0f, 10.0f, 0.5f, 70.0f, 900.0f, false, false) },
        RecordCase { "manualAttackDropsTransient", 1, controls (8.0f, 30.0f, 0.03f, 140.0f, 1200.0f),
                     record (-30.0f, 8.0f, 0.03f, 30.0f, 6.0f, 0.0f, 140.0f, 1200.0f, true, false) },
        RecordCase { "kickHasNoTransientDetector", 0, controls (8.0f, 30.0f, 0.0f, 35.0f, 160.0f),
                     record (-28.0f, 8.0f, 0.5f, 30.0f, 16.0f, 0.0f, 35.0f, 160.0f, false, false) },
        RecordCase { "ghostLowersThreshold", 2, controls (8.0f, 30.0f, 0.0f, 150.0f, 1600.0f, 1.0f),
                     record (-46.0f, 8.0f, 0.5f, 30.0f, 6.0f, 0.2f, 150.0f, 1600.0f, false, false) },
        RecordCase { "liveHasNoLookahead", 1, controls (8.0f, 30.0f, 0.0f, 140.0f, 1200.0f, 0.0f, 1.0f, 1.0f),
                     record (-30.0f, 8.0f, 0.5f, 30.0f, 0.0f, 0.2f, 140.0f, 1200.0f, false, false) },
        RecordCase { "lookaheadSwitchedOff", 1, controls (8.0f, 30.0f, 0.0f, 140.0f, 1200.0f, 0.0f, 0.0f, 0.0f),
                     record (-30.0f, 8.0f, 0.5f, 30.0f, 0.0f, 0.2f, 140.0f, 1200.0f, false, false) },
        RecordCase { "movedCutOffIsCustom", 1, controls (8.0f, 30.0f, 0.0f, 140.02f, 1200.0f),
                     record (-30.0f, 8.0f, 0.5f, 30.0f, 6.0f, 0.2f, 140.02f, 1200.0f, false, true) }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---- derived values ---------------------------------------------------------

TEST (GateDerived, GhostNotesMoveAllThresholdsDown14Db)
{
    // The same controls are used with and without ghost, so any difference between the two gates
    // comes from ghost alone.
    auto c = controls (8.0f, 30.0f, 0.0f, 140.0f, 1200.0f);
    Gate plain, ghost;
    plain.setParams (zintra::makeGateParams (c, profile::row (1)));
    c.ghost = 1.0f;
    ghost.setParams (zintra::makeGateParams (c, profile::row (1)));

    // -14 dB is a linear factor of about 0.1995, applied to each of the three linear thresholds.
    const float factor = std::pow (10.0f, -14.0f / 20.0f);
    EXPECT_NEAR (ghost.getOpenThreshold(), plain.getOpenThreshold() * factor, 1e-7f);
    EXPECT_NEAR (ghost.getCloseThreshold(), plain.getCloseThreshold() * factor, 1e-7f);
    EXPECT_NEAR (ghost.getTransientThreshold(), plain.getTransientThreshold() * factor, 1e-7f);
    // Open is the -30 dB threshold. Close is 8 dB of tolerance lower, at -38. The transient
    // threshold sits 6 dB higher, at -24.
    EXPECT_NEAR (plain.getOpenThreshold(), std::pow (10.0f, -30.0f / 20.0f), 1e-7f);
    EXPECT_NEAR (plain.getCloseThreshold(), std::pow (10.0f, -38.0f / 20.0f), 1e-7f);
    EXPECT_NEAR (plain.getTransientThreshold(), std::pow (10.0f, -24.0f / 20.0f), 1e-7f);
}

TEST (GateDerived, LookaheadInSamplesPerRateAndMode)
{
    // Lookahead samples are milliseconds times the rate, truncated. 6 ms at 44.1 kHz gives 264.6,
    // which becomes 264. 16 ms at 96 kHz gives 1536, capped at 1024. LIVE gives 0 whatever the
    // profile.
    struct Case { int source; double sampleRate; float live; int expected; };
    const Case cases[] = {
        { 1, 48000.0, 0.0f, 288 },  // snare 6 ms
        { 1, 44100.0, 0.0f, 264 },  // 264.6 truncated
        { 0, 48000.0, 0.0f, 768 },  // kick 16 ms
        { 0, 96000.0, 0.0f, 1024 }, // 1536 capped
        { 0, 96000.0, 1.0f, 0 },    // LIVE
        { 3, 48000.0, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        Gate gate;
        gate.setParams (zintra::makeGateParams (controls (8.0f, 30.0f, 0.0f, 0.0f, 0.0f, 0.0f, c.live), profile::row (c.source)));
        gate.prepare (c.sampleRate);
        EXPECT_EQ (gate.getLookaheadSamples(), c.expected) << "source " << c.source << " at " << c.sampleRate;
    }
}

// 30 ms at 44.1 kHz is 1323 samples. A negative hold yields 0 rather than a negative count.
// setParams after prepare updates the count without another prepare.
TEST (GateDerived, HoldSamplesFollowRate)
{
    auto p = manualParams();
    p.holdMs = 30.0f;
    Gate gate;
    gate.setParams (p);
    gate.prepare (44100.0);
    EXPECT_EQ (gate.getHoldSamples(), 1323);
    p.holdMs = -5.0f;
    gate.setParams (p);
    EXPECT_EQ (gate.getHoldSamples(), 0);
}

// ---- detector and state machine ----------------------------------------------

TEST (GateDetector, ResetLeavesUnityGainAndReleasesFromFirstSample)
{
    // A fresh gate starts open at 0 dB. Silence therefore begins the release on the very first
    // sample, at 18 dB per 100 ms. That is 0.00375 dB per sample at 48 kHz.
    GateProbe probe (manualParams());
    probe.run (std::vector<float> (10, 0.0f));
    const float step = 18.0f / 100.0f * (1000.0f / 48000.0f);
    EXPECT_NEAR (probe.states[0].gainDb, -step, 1e-6f);
    EXPECT_FALSE (probe.states[0].open);
    EXPECT_LT (probe.gains[0], 1.0f);
}

// The two cases differ only in the opening path. One uses the automatic attack with a 0.2 ms
// transient decay. The other uses a manual 5 ms attack with no transient detection.
TEST (GateDetector, TransientOpensFullyWhileEnvelopeCrossingRamps)
{
    struct Case { bool transient; float impulse; bool expectFullOpen; };
    // The impulse lifts the band signal far above the transient threshold
    // while its 4 ms RMS stays under the opening threshold.
    const Case cases[] = { { true, 0.5f, true }, { false, 0.5f, false } };
    for (const auto& c : cases)
    {
        auto p = manualParams();
        p.thresholdDb = -38.0f;
        p.manualAttack = ! c.transient;
        p.attackMs = c.transient ? 0.5f : 5.0f;
        p.transientDecayMs = c.transient ? 0.2f : 0.0f;
        GateProbe probe (p);
        // One second of silence is far longer than the 4800 samples the 18 dB release needs. The
        // gate therefore sits at full range when the impulse arrives at index 48000.
        auto input = std::vector<float> (48000, 0.0f);
        input.push_back (c.impulse);
        input.resize (input.size() + 2000, 0.0f);
        probe.run (input);

        const size_t hit = 48000;
        EXPECT_NEAR (probe.states[hit - 1].gainDb, -18.0f, 1e-5f);
        // Since the envelope stays under the opening threshold, any full opening here can only
        // have come from the transient path.
        EXPECT_LE (probe.states[hit].envelope, probe.gate.getOpenThreshold());
        if (c.expectFullOpen)
        {
            EXPECT_TRUE (probe.states[hit].open);
            EXPECT_EQ (probe.gains[hit], 1.0f);
        }
        else
        {
            EXPECT_FALSE (probe.states[hit].open);
            // The gain is still close to the closed -18 dB (about 0.126), because at most one
            // attack step has been taken.
            EXPECT_LT (probe.gains[hit], 0.2f);
        }
    }
}

// The 0.5 s of silence lets the gain settle at -18 dB before the tone begins.
TEST (GateDetector, EnvelopeCrossingRampsAtAttackRate)
{
    auto p = manualParams();
    p.attackMs = 2.0f; // 18 dB over 2 ms: 0.1875 dB per sample
    GateProbe probe (p);
    probe.run (concat (std::vector<float> (24000, 0.0f), sine (400.0f, 0.5f, 2000)));

    // This finds the first sample whose state reports open.
    size_t first = 0;
    while (! probe.states[first].open)
        ++first;
    const float step = 18.0f / 2.0f * (1000.0f / 48000.0f);
    // The opening sample already takes one full step. After that, sample first+k has taken k+1
    // steps, so first+10 has taken 11.
    EXPECT_NEAR (probe.states[first].gainDb, probe.states[first - 1].gainDb + step, 1e-4f);
    EXPECT_NEAR (probe.states[first + 10].gainDb, probe.states[first - 1].gainDb + 11 * step, 1e-3f);
    // 96 steps of 0.1875 dB cover 18 dB by first+95, and the gain then stays at exactly 0 dB.
    EXPECT_EQ (probe.states[first + 96].gainDb, 0.0f); // whole depth in 96 samples
    EXPECT_EQ (probe.gains[first + 96], 1.0f);
}

TEST (GateDetector, HoldsForHoldTimeThenClosesOnNextSample)
{
    // The input is 0.1 s of tone, then 0.2 s of silence. At 48 kHz, 30 ms of hold is 1440 samples.
    GateProbe probe (manualParams());
    probe.run (concat (sine (400.0f, 0.5f, 4800), std::vector<float> (9600, 0.0f)));
    const size_t hold = (size_t) probe.gate.getHoldSamples();
    ASSERT_EQ (hold, 1440u);

    // The last sample above the opening threshold reloads the hold counter.
    // The envelope then sinks below the closing threshold well within the
    // hold, so the gate closes on the first sample after the hold runs out.
    size_t lastReload = 0, lastAboveClose = 0;
    for (size_t i = 0; i < probe.states.size(); ++i)
    {
        if (probe.states[i].envelope > probe.gate.getOpenThreshold())
            lastReload = i;
        if (probe.states[i].envelope >= probe.gate.getCloseThreshold())
            lastAboveClose = i;
    }
    ASSERT_GT (lastReload, 4700u);
    // This confirms that the hold running out, not the envelope, decides when the gate closes.
    ASSERT_LT (lastAboveClose, lastReload + hold / 2);

    // Reloaded at lastReload, the hold keeps the gate open through lastReload + 1440. Closing
    // happens on the sample after that.
    const size_t closing = lastReload + hold + 1;
    EXPECT_TRUE (probe.states[closing - 1].open);
    EXPECT_EQ (probe.states[closing - 1].gainDb, 0.0f);
    EXPECT_EQ (probe.gains[closing - 1], 1.0f);
    EXPECT_FALSE (probe.states[closing].open);
    EXPECT_LT (probe.states[closing].gainDb, 0.0f); // the release already runs on the closing sample
}

// The expected times fit 30 dB per 800 ms above -30 dB, reached at 0.8 s. Eight times that rate,
// 0.3 dB per ms, covers the remaining 60 dB in 200 ms, so -90 is reached at 1.0 s.
TEST (GateDetector, ReleaseIsEightTimesFasterBelowMinus30Db)
{
    auto p = manualParams();
    p.rangeDb = -90.0f;
    p.releaseMs = 800.0f;
    GateProbe probe (p);
    probe.run (std::vector<float> (60000, 0.0f));

    auto firstAtOrBelow = [&] (float db)
    {
        size_t i = 0;
        while (i < probe.states.size() && probe.states[i].gainDb > db)
            ++i;
        return (double) i;
    };
    // Within 0.1 %: the steps accumulate in float.
    EXPECT_NEAR (firstAtOrBelow (-30.0f), 0.8 * rate, 0.001 * rate);
    EXPECT_NEAR (firstAtOrBelow (-90.0f), 1.0 * rate, 0.001 * rate);
    // The release stops exactly at the range and never goes below it.
    EXPECT_EQ (probe.states.back().gainDb, -90.0f);
}

// With a range of 0, the gain must be exactly 1 both while closed during the silence and while
// open during the tone.
TEST (GateDetector, ZeroReductionNeverAttenuates)
{
    auto p = manualParams();
    p.rangeDb = 0.0f;
    GateProbe probe (p);
    probe.run (concat (std::vector<float> (4800, 0.0f), sine (400.0f, 0.5f, 4800)));
    for (float g : probe.gains)
        ASSERT_EQ (g, 1.0f);
}

// ---- track and sidechain modes ----------------------------------------------

TEST (GateModes, SidechainFeedsAsManyRingsAsMainChannels)
{
    // detectShared runs one mono side signal into the first mainChannels rings. Apply still
    // processes two channels, so the one-channel case shows what an unfed ring applies.
    for (int mainChannels : { 1, 2 })
    {
        Gate gate;
        gate.setParams (manualParams());
        gate.prepare (rate);
        const auto side = concat (std::vector<float> (4800, 0.0f), sine (400.0f, 0.5f, 960));
        const int n = (int) side.size();
        // The side signal is 4800 samples of silence followed by 20 ms of tone.
        gate.detectShared (side.data(), mainChannels, n);

        std::vector<float> left ((size_t) n, 1.0f), right ((size_t) n, 1.0f);
        float* io[] = { left.data(), right.data() };
        gate.apply (io, 2, n, 0);

        EXPECT_TRUE (gate.openedThisBlock());
        // After 4000 samples of release from reset, the gain is about 15 dB down, near 0.18.
        EXPECT_LT (left[4000], 0.5f);
        // 20 ms of tone is enough for the 0.5 ms attack to reach unity by the block's end.
        EXPECT_EQ (left.back(), 1.0f);
        if (mainChannels == 2)
        {
            EXPECT_EQ (left, right);
            EXPECT_EQ (gate.channelState (1).envelope, gate.channelState (0).envelope);
            EXPECT_EQ (gate.channelState (1).gainDb, gate.channelState (0).gainDb);
            EXPECT_TRUE (gate.channelState (1).openedThisBlock);
        }
        else
        {
            for (float g : right)
                ASSERT_EQ (g, 1.0f); // ring 1 keeps the reset's unity gains
            EXPECT_EQ (gate.channelState (1).envelope, 0.0f);
            EXPECT_FALSE (gate.channelState (1).openedThisBlock);
        }
    }
}

TEST (GateModes, TrackModeKeepsChannelsApart)
{
    Gate gate;
    gate.setParams (manualParams());
    gate.prepare (rate);
    // A single block of ringSize samples. Channel 0 is silent, and channel 1 is 2048 samples of
    // silence followed by tone.
    const int n = Gate::ringSize;
    auto loud = concat (std::vector<float> (2048, 0.0f), sine (400.0f, 0.5f, 2048));
    std::vector<float> quiet ((size_t) n, 0.0f);
    const float* in[] = { quiet.data(), loud.data() };
    gate.detect (in, 2, n);

    std::vector<float> a ((size_t) n, 1.0f), b ((size_t) n, 1.0f);
    float* io[] = { a.data(), b.data() };
    gate.apply (io, 2, n, 0);
    EXPECT_FALSE (gate.channelState (0).openedThisBlock);
    EXPECT_TRUE (gate.channelState (1).openedThisBlock);
    // The silent channel has released toward -18 dB, while the loud channel opened on its own.
    EXPECT_LT (a.back(), 0.2f);
    EXPECT_EQ (b.back(), 1.0f);
    int marks = 0, firstMark = -1;
    // The post-increment records the index of the first non-zero mark only.
    for (int i = 0; i < n; ++i)
        if (gate.appliedOpeningMarks()[i] != 0 && marks++ == 0)
            firstMark = i;
    // One opening in the block gives exactly one mark, and it lands within 480 samples (10 ms) of
    // the tone's start.
    EXPECT_EQ (marks, 1);
    EXPECT_GE (firstMark, 2048);
    EXPECT_LT (firstMark, 2048 + 480);
}

// ---- apply timing -------------------------------------------------------------

TEST (GateApply, FullPrecisionLeadsByLookaheadAndLiveIsSameSample)
{
    struct Case { int latency; float lookaheadMs; };
    // These cases are LIVE with no latency, and a latency of 1024 with lookaheads of 0, 288 and
    // 768 samples.
    const Case cases[] = { { 0, 0.0f }, { 1024, 0.0f }, { 1024, 6.0f }, { 1024, 16.0f } };

    const auto input = concat (concat (std::vector<float> (6000, 0.0f), sine (400.0f, 0.5f, 3000)),
                               std::vector<float> (12000, 0.0f));
    const int total = (int) input.size();

    // Reference: the gain detected on every sample, read back in LIVE mode.
    GateProbe reference (manualParams());
    reference.run (input);

    for (const auto& c : cases)
    {
        Gate gate;
        gate.setParams (withLookahead (c.lookaheadMs));
        gate.prepare (rate);
        // 21000 samples in 512-sample blocks leave a final block of 8 samples, so a partial block
        // is covered as well.
        const int lookahead = gate.getLookaheadSamples();

        // The spectral stage stands in as a pure delay of the latency, so the
        // sample at position t entered at t - latency.
        std::vector<float> delayed ((size_t) total, 0.0f);
        for (int t = c.latency; t < total; ++t)
            delayed[(size_t) t] = input[(size_t) (t - c.latency)];
        std::vector<float> out = delayed;

        for (int start = 0; start < total; start += 512)
        {
            const int n = std::min (512, total - start);
            const float* in[] = { input.data() + start };
            float* io[] = { out.data() + start };
            gate.detect (in, 1, n);
            gate.apply (io, 1, n, c.latency);
        }

        for (int t = 0; t < total; ++t)
        {
            const int entered = t - c.latency;
            // The gain for a sample is the one detected lookahead samples after that sample
            // entered. With 1024 latency and 768 lookahead, out[t] uses the gain detected at t -
            // 256.
            const int detectedAt = entered + lookahead;
            // Before any detection exists for that position, the delayed audio must pass
            // unchanged. Exact equality requires apply to use the detected float gain unaltered.
            const float expected = detectedAt < 0 ? delayed[(size_t) t]
                                                  : delayed[(size_t) t] * reference.gains[(size_t) detectedAt];
            ASSERT_EQ (out[(size_t) t], expected) << "t " << t << " latency " << c.latency << " lookahead " << lookahead;
        }
    }
}

TEST (GateApply, LookaheadChangeNeitherLosesNorRepeatsAnOpeningMark)
{
    // The lookahead moves where apply reads; a change while a hit's mark is
    // on its way through the latency must still hand it on exactly once.
    struct Case { float fromMs, toMs; };
    // Going 0 to 16 ms moves the read position forward past the mark's position. Going 16 to 0
    // moves it back over it. 6 to 6 changes nothing and serves as a control.
    const Case cases[] = { { 0.0f, 16.0f }, { 16.0f, 0.0f }, { 6.0f, 6.0f } };
    const auto input = concat (std::vector<float> (4000, 0.0f), sine (400.0f, 0.5f, 8000));
    // With 1024 latency, a 16 ms (768-sample) lookahead reads an opening 256 samples after it is
    // detected. No lookahead reads it 1024 samples later.
    constexpr int latency = 1024, piece = 256;

    for (const auto& c : cases)
    {
        Gate gate;
        gate.setParams (withLookahead (c.fromMs));
        gate.prepare (rate);

        // The change comes 512 samples after the opening's piece: by then a
        // 16 ms lookahead has read the mark and none has not.
        std::vector<int> marks;
        int openedIn = -1;
        // Only whole 256-sample pieces run, and the tone starts inside the piece that begins at
        // 3840.
        for (int start = 0; start + piece <= (int) input.size(); start += piece)
        {
            std::vector<float> io (piece, 1.0f);
            const float* in[] = { input.data() + start };
            float* out[] = { io.data() };
            gate.detect (in, 1, piece);
            if (gate.openedThisBlock() && openedIn < 0)
                openedIn = start;
            // The new lookahead is set after this piece's detect and before its apply.
            if (openedIn >= 0 && start == openedIn + 2 * piece)
                gate.setParams (withLookahead (c.toMs));
            gate.apply (out, 1, piece, latency);
            for (int i = 0; i < piece; ++i)
                if (gate.appliedOpeningMarks()[i] != 0)
                    marks.push_back (start + i);
        }
        ASSERT_GE (openedIn, 0);
        // Exactly one mark must be applied: none lost by a jump forward, none repeated by a jump
        // back.
        EXPECT_EQ (marks.size(), 1u) << c.fromMs << " -> " << c.toMs << " ms";
    }
}

// ---- robustness -----------------------------------------------------------------

TEST (GateRobustness, RecoversAfterNonFiniteInput)
{
    GateProbe probe (manualParams());
    // A NaN block with one infinity goes through detect without apply.
    std::vector<float> bad (64, std::numeric_limits<float>::quiet_NaN());
    bad[3] = std::numeric_limits<float>::infinity();
    Gate& gate = probe.gate;
    const float* in[] = { bad.data() };
    gate.detect (in, 1, (int) bad.size());

    const auto& s = gate.channelState (0);
    // Every filter and envelope state must come out finite, or later samples would stay poisoned.
    EXPECT_TRUE (std::isfinite (s.envelope) && std::isfinite (s.lowState) && std::isfinite (s.bandState));
    EXPECT_TRUE (std::isfinite (s.gainDb));

    // Silence then tone must reopen the gate to exactly unity, showing the state recovered rather
    // than only stayed finite.
    probe.run (concat (std::vector<float> (2000, 0.0f), sine (400.0f, 0.5f, 2000)));
    EXPECT_TRUE (probe.states.back().open);
    EXPECT_EQ (probe.gains.back(), 1.0f);
}
