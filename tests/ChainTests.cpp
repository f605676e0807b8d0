#include "DemoClip.h"
#include "Debleed.h"
#include "Gate.h"
#include "BufferChecks.h"
#include "KitClip.h"
#include "SeamFader.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace zintra::test;
namespace profile = zintra::profile;

namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> stereo (const juce::AudioBuffer<float>& mono, int numSamples)
{
    juce::AudioBuffer<float> out (2, numSamples);
    out.copyFrom (0, 0, mono, 0, 0, numSamples);
    out.copyFrom (1, 0, mono, 0, 0, numSamples);
    out.applyGain (1, 0, numSamples, 0.7f); // the channels differ, so a swap would show
    return out;
}

double energy (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (0, from); i < std::min (to, b.getNumSamples()); ++i)
        e += (double) b.getSample (channel, i) * b.getSample (channel, i);
    return e;
}

float peak (const juce::AudioBuffer<float>& b, int channel, int from, int to)
{
    return b.getMagnitude (channel, from, to - from);
}
} // namespace

TEST (Chain, LiveOutputDoesNotDependOnBlockSize)
{
    const auto clip = zintra::demo::makeClip (rate, zintra::demo::Target::snare);
    const auto input = stereo (clip.track, (int) (3.0 * rate));

    auto render = [&] (int blockSize)
    {
        auto processor = makePrepared (rate, blockSize);
        setParameter (*processor, "live", 1.0f);
        setParameter (*processor, "punch", 60.0f); // every stage of the chain in play
        auto out = processInBlocks (*processor, input, blockSize);
        processor->cancelPendingUpdate();
        return out;
    };

    const auto reference = render (512);
    ASSERT_GT (peak (reference, 0, 0, reference.getNumSamples()), 0.1f);
    for (int blockSize : { 1, 37, 4096, 16384 })
    {
        const auto out = render (blockSize);
        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                worst = std::max (worst, std::abs (out.getSample (c, i) - reference.getSample (c, i)));
        EXPECT_LE (worst, 1e-6f) << "block size " << blockSize;
    }
}

TEST (Chain, LiveDefaultsRemoveBleedBetweenHitsAndKeepHitPeaks)
{
    struct Case { const char* what; const char* sample; std::initializer_list<int> steps; int source; };
    const Case cases[] = { { "snare", "SN_05.aiff", { 4, 12 }, 1 }, { "kick", "BD_05.aiff", { 0, 8 }, 0 } };
    const double kitRate = 44100.0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto clip = makeKitClip (c.sample, c.steps, kitRate);
        ASSERT_TRUE (clip.loaded) << "hydrogen-drumkits is not installed";
        auto render = [&] (bool punchOff)
        {
            auto processor = makePrepared (kitRate, 512, 2);
            processor->sourceIndex = c.source;
            setParameter (*processor, "live", 1.0f);
            if (punchOff)
                setParameter (*processor, "punch", 0.0f);
            auto out = processInBlocks (*processor, clip.track, 512);
            processor->cancelPendingUpdate();
            return out;
        };
        const auto defaults = render (false), unpunched = render (true);

        // Between hits: from 500 ms after a hit, when the drum's own ring has
        // fallen well below the bleed, to the next hit. Whatever is left of
        // the drum counts as bleed here, so the figure errs on the safe side.
        double gapIn = 0.0, gapOut = 0.0;
        float worstPeakDb = 0.0f;
        for (size_t h = 0; h + 1 < clip.hitStarts.size(); ++h)
        {
            const int start = clip.hitStarts[h], next = clip.hitStarts[h + 1];
            for (int ch = 0; ch < 2; ++ch)
            {
                gapIn += energy (clip.track, ch, start + (int) (0.5 * kitRate), next);
                gapOut += energy (defaults, ch, start + (int) (0.5 * kitRate), next);
                const int hitEnd = start + (int) (0.05 * kitRate);
                const float change = juce::Decibels::gainToDecibels (peak (unpunched, ch, start, hitEnd)
                                                                     / peak (clip.track, ch, start, hitEnd));
                if (std::abs (change) > std::abs (worstPeakDb))
                    worstPeakDb = change;
            }
        }
        const double reductionDb = 10.0 * std::log10 (gapOut / gapIn);
        std::printf ("[ figures  ] %s: bleed between hits %.1f dB at defaults, largest hit peak change %.2f dB with punch 0\n",
                     c.what, reductionDb, worstPeakDb);
        EXPECT_LE (reductionDb, -18.0); // the "reduction" default
        EXPECT_LE (std::abs (worstPeakDb), 1.0f);
    }
}

// ---- output stage ------------------------------------------------------------

namespace
{
// Renders noise in LIVE mode, calling `during` before each block with the
// block's first sample index.
template <typename Change>
juce::AudioBuffer<float> renderLive (double sampleRate, int numSamples, Change&& during, int numChannels = 2)
{
    auto processor = makePrepared (sampleRate, 480, numChannels);
    setParameter (*processor, "live", 1.0f);
    auto signal = makeNoise (numChannels, numSamples, 0.3f);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += 480)
    {
        during (*processor, start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), numChannels, start, std::min (480, numSamples - start));
        processor->processBlock (block, midi);
    }
    processor->cancelPendingUpdate();
    return signal;
}
} // namespace

TEST (OutputStage, GainMutesKeepsUnityAndRampsLinearly)
{
    struct Case { const char* what; double sampleRate; float db; int changeAt; bool bypassDuringRamp; };
    const Case cases[] = {
        { "mute", 48000.0, -60.0f, 0, false },
        { "unity", 48000.0, 0.04f, 0, false },
        { "ramp at 48 kHz", 48000.0, -6.0f, 4800, false },
        { "ramp at 44.1 kHz", 44100.0, -6.0f, 4800, false },
        { "ramp while bypassed", 48000.0, -6.0f, 4800, true },
    };
    const int length = 9600;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reference = renderLive (c.sampleRate, length, [&] (ZintraProcessor& p, int start)
                                           { setParameter (p, "bypass", c.bypassDuringRamp && start >= c.changeAt && start < c.changeAt + 1920 ? 1.0f : 0.0f); });
        const auto changed = renderLive (c.sampleRate, length, [&] (ZintraProcessor& p, int start)
        {
            if (start == c.changeAt)
                setParameter (p, "outputgain", c.db);
            setParameter (p, "bypass", c.bypassDuringRamp && start >= c.changeAt && start < c.changeAt + 1920 ? 1.0f : 0.0f);
        });

        const float target = c.db <= -59.95f ? 0.0f : (std::abs (c.db) < 0.05f ? 1.0f : std::pow (10.0f, c.db / 20.0f));
        const int steps = (int) std::floor (0.02 * c.sampleRate);
        for (int i = 0; i < length; ++i)
        {
            float expected = 1.0f;
            if (i >= c.changeAt)
            {
                const int k = i - c.changeAt + 1;
                expected = k >= steps ? target : 1.0f + (target - 1.0f) * (float) k / (float) steps;
            }
            if (c.bypassDuringRamp && i >= c.changeAt)
            {
                // The crossfades into and out of bypass mix the gained chain
                // with the untouched input; the transition tests hold those.
                const int ramp = zintra::SeamFader::rampSamplesAt (c.sampleRate);
                if ((i < c.changeAt + ramp) || (i >= c.changeAt + 1920 && i < c.changeAt + 1920 + ramp))
                    continue;
                expected = i < c.changeAt + 1920 ? 1.0f : target; // bypassed audio is left alone; the ramp ran on
            }
            for (int ch = 0; ch < 2; ++ch)
            {
                const float ref = reference.getSample (ch, i);
                ASSERT_NEAR (changed.getSample (ch, i), ref * expected, 1e-5f) << "sample " << i;
            }
        }
    }
}

TEST (OutputStage, LevelsFallPerBlockAndMonoFeedsBoth)
{
    auto processor = makePrepared (48000.0, 512, 1);
    setParameter (*processor, "live", 1.0f);
    juce::MidiBuffer midi;
    auto loud = makeNoise (1, 512, 0.5f);
    processor->processBlock (loud, midi);
    float expected = loud.getMagnitude (0, 0, 512);
    EXPECT_EQ (processor->outputLevelLeft.load(), expected);
    EXPECT_EQ (processor->outputLevelRight.load(), expected);

    juce::AudioBuffer<float> silence (1, 512);
    for (int block = 0; block < 5; ++block)
    {
        silence.clear();
        processor->processBlock (silence, midi);
        expected = 0.82f * expected;
        EXPECT_FLOAT_EQ (processor->outputLevelLeft.load(), expected);
        EXPECT_FLOAT_EQ (processor->outputLevelRight.load(), expected);
    }
    processor->cancelPendingUpdate();
}

TEST (OutputStage, LiveListenRemovedIsInputMinusGateAndExpanderOnly)
{
    // The snare has both punch (default 20) and ring damping; with Listen
    // Removed neither may touch the removed signal.
    const auto clip = zintra::demo::makeClip (rate, zintra::demo::Target::snare);
    const auto input = stereo (clip.track, 96000);

    auto processor = makePrepared (rate, 512);
    processor->sourceIndex = 1;
    setParameter (*processor, "live", 1.0f);
    setParameter (*processor, "delta", 1.0f);
    const auto removed = processInBlocks (*processor, input, 512);
    processor->cancelPendingUpdate();

    // The same gate and expander, run on their own at the default settings.
    zintra::GateControls controls;
    controls.live = 1.0f;
    zintra::Gate gate;
    gate.setParams (zintra::makeGateParams (controls, profile::row (1)));
    gate.prepare (rate);
    zintra::Debleed debleed;
    debleed.setParams (zintra::makeDebleedParams (50.0f, profile::row (1)));
    debleed.prepare (rate, 2);
    auto kept = input;
    for (int start = 0; start < kept.getNumSamples(); start += 512)
    {
        const int n = std::min (512, kept.getNumSamples() - start);
        float* io[] = { kept.getWritePointer (0, start), kept.getWritePointer (1, start) };
        gate.detect (io, 2, n);
        gate.apply (io, 2, n, 0);
        debleed.process (io, 2, n, gate.appliedOpeningMarks());
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_NEAR (removed.getSample (ch, i), input.getSample (ch, i) - kept.getSample (ch, i), 1e-6f)
                << "channel " << ch << " sample " << i;
}

TEST (OutputStage, BypassMetersDelayedAudioAndHistoryTheUndelayedInput)
{
    auto processor = makePrepared (48000.0, 2048, 1); // full precision: 1024 samples reported
    ASSERT_EQ (processor->getLatencySamples(), 1024);
    setParameter (*processor, "bypass", 1.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (1, 1024);
    for (int i = 0; i < 1024; ++i)
        block.setSample (0, i, 0.5f);
    processor->processBlock (block, midi);
    EXPECT_EQ (processor->outputLevelLeft.load(), 0.0f); // the delayed audio is still the rings' silence

    for (int i = 0; i < 1024; ++i)
        block.setSample (0, i, 0.5f);
    processor->processBlock (block, midi);
    EXPECT_EQ (processor->outputLevelLeft.load(), 0.5f);

    ASSERT_EQ (processor->scopeCount.load(), 8);
    for (int k = 4; k < 8; ++k)
    {
        const ScopeColumn column = processor->scopeRing[(size_t) k];
        EXPECT_EQ (column.upper, 0.5f) << k; // from columns 0..3, which only the undelayed input fills
        EXPECT_EQ (column.kept, 0.5f) << k;
    }
}

// ---- sidechain ---------------------------------------------------------------

TEST (Chain, SidechainHitsOpenTheGateOnEveryMainChannel)
{
    struct Case { int mainChannels; int sidechainChannels; };
    const Case cases[] = { { 1, 1 }, { 1, 2 }, { 2, 1 }, { 2, 2 } };
    const int length = 48000, burstStart = 24000, burstEnd = 28800;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.mainChannels << " main, " << c.sidechainChannels << " sidechain");
        auto processor = makePrepared (rate, 480, c.mainChannels, c.sidechainChannels);
        setParameter (*processor, "live", 1.0f);
        setParameter (*processor, "sidechain", 1.0f);
        setParameter (*processor, "punch", 0.0f);
        setParameter (*processor, "sustain", 100.0f); // fully closed well before the burst

        // Quiet main channels that would keep the gate shut on their own;
        // a loud 100 ms burst on the sidechain, preceded by a faint signal
        // that keeps it audible so the gate follows it throughout.
        auto signal = makeNoise (c.mainChannels + c.sidechainChannels, length, 0.01f);
        for (int s = 0; s < c.sidechainChannels; ++s)
            for (int i = burstStart; i < burstEnd; ++i)
                signal.setSample (c.mainChannels + s, i, 0.5f * std::sin (0.05f * (float) i));
        const auto input = signal;
        const auto out = processInBlocks (*processor, signal, 480);
        processor->cancelPendingUpdate();
        EXPECT_TRUE (processor->gateTriggeredBySidechain.load());

        for (int ch = 0; ch < c.mainChannels; ++ch)
        {
            const double closedDb = 10.0 * std::log10 (energy (out, ch, burstStart - 4800, burstStart)
                                                       / energy (input, ch, burstStart - 4800, burstStart));
            const double openDb = 10.0 * std::log10 (energy (out, ch, burstStart + 480, burstEnd)
                                                     / energy (input, ch, burstStart + 480, burstEnd));
            EXPECT_LT (closedDb, -18.0) << "channel " << ch;
            EXPECT_GT (openDb, -6.0) << "channel " << ch;
        }
    }
}

// ---- resets ------------------------------------------------------------------

TEST (Chain, ChangingSourceOrLiveResetsTheGateAndExpander)
{
    struct Case { const char* what; int newSource; float newLive; bool expectReset; };
    const Case cases[] = {
        { "another source", 3, 1.0f, true },
        { "the same source", 1, 1.0f, false },
        { "LIVE off", 1, 0.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (rate, 480);
        processor->sourceIndex = 1;
        setParameter (*processor, "live", 1.0f);
        setParameter (*processor, "punch", 0.0f);
        setParameter (*processor, "sustain", 400.0f);

        // Quiet noise closes the gate to its floor; then the switch, and the
        // first samples heard from the new source or mode show whether the
        // gate started again at unity (releasing slowly enough to tell).
        auto settle = makeNoise (2, 96000, 0.01f, 3);
        processInBlocks (*processor, settle, 480);
        processor->sourceIndex = c.newSource;
        setParameter (*processor, "live", c.newLive);
        // The old source or mode fades out before the restart, and the new
        // one fades in once it has refilled: in full precision the input
        // comes out after the spectral stage's delay.
        const int ramp = zintra::SeamFader::rampSamplesAt (rate);
        const int lag = c.newLive > 0.5f ? 0 : ZintraProcessor::fullPrecisionLatency;
        const int heard = ramp + lag + ramp;
        const auto input = makeNoise (2, heard + 480, 0.01f, 4);
        const auto out = processInBlocks (*processor, input, 480);
        processor->cancelPendingUpdate();

        const double firstSamplesDb = 10.0 * std::log10 (energy (out, 0, heard, heard + 48)
                                                         / energy (input, 0, heard - lag, heard - lag + 48));
        if (c.expectReset)
        {
            // In full precision the spectral mask may take a little off the noise too.
            EXPECT_GT (firstSamplesDb, lag > 0 ? -6.0 : -1.0);
        }
        else
        {
            EXPECT_LT (firstSamplesDb, -18.0);
        }
    }
}

TEST (Chain, TailProtectionStartsWhenTheGateOpensForTheDelayedHit)
{
    // In full precision the expander hears the audio 1024 samples after the
    // gate's detection, so the protection that a hit starts has to wait as
    // long, less the lookahead by which the gate opens before the hit; in
    // LIVE both see the same sample.
    struct Case { const char* what; float live; float lookahead; };
    const Case cases[] = {
        { "full precision", 0.0f, 1.0f },
        { "full precision without lookahead", 0.0f, 0.0f },
        { "LIVE", 1.0f, 1.0f },
    };
    constexpr int source = 1;
    const auto clip = zintra::demo::makeClip (rate, zintra::demo::Target::snare);
    const auto input = stereo (clip.track, (int) (2.0 * rate));

    zintra::Debleed fresh;
    fresh.prepare (rate, 2);
    fresh.setParams (zintra::makeDebleedParams (50.0f, profile::row (source)));
    fresh.startTailProtection();
    const int fullTail = fresh.getTailCounter();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Where the hits reach the expander, each with the tail counter after
        // every host block: the counter tells on which sample the latest
        // protection started, whatever the block length.
        struct Run
        {
            juce::AudioBuffer<float> out;
            std::vector<int> blockEnds, counters, openings;
            int delay = 0;
        };
        auto render = [&] (int blockSize)
        {
            auto processor = makePrepared (rate, blockSize);
            processor->sourceIndex = source;
            setParameter (*processor, "live", c.live);
            setParameter (*processor, "gatelookahead", c.lookahead);
            Run run { input, {}, {}, {}, 0 };
            juce::MidiBuffer midi;
            for (int start = 0; start < input.getNumSamples(); start += blockSize)
            {
                const int length = std::min (blockSize, input.getNumSamples() - start);
                juce::AudioBuffer<float> block (run.out.getArrayOfWritePointers(), 2, start, length);
                processor->processBlock (block, midi);
                if (processor->gateStage().openedThisBlock())
                    run.openings.push_back (start); // exact only for one-sample blocks
                run.blockEnds.push_back (start + length);
                run.counters.push_back (processor->debleedStage().getTailCounter());
            }
            if (c.live < 0.5f)
                run.delay = ZintraProcessor::fullPrecisionLatency - processor->gateStage().getLookaheadSamples();
            processor->cancelPendingUpdate();
            return run;
        };

        const auto reference = render (1);
        ASSERT_GE (reference.openings.size(), 4u);
        const int delay = reference.delay;
        if (c.live < 0.5f)
        {
            EXPECT_EQ (delay, c.lookahead > 0.5f ? 1024 - 288 : 1024); // the snare's 6 ms lookahead
        }

        for (int blockSize : { 1, 37, 512, 4096 })
        {
            SCOPED_TRACE ("block size " + std::to_string (blockSize));
            const auto run = blockSize == 1 ? reference : render (blockSize);
            // Per block: the sample on which the running protection began,
            // -1 while none runs.
            std::vector<int> began, expected;
            int mismatches = 0;
            for (size_t b = 0; b < run.blockEnds.size(); ++b)
            {
                const int end = run.blockEnds[b];
                int arrival = -1;
                for (int opening : reference.openings)
                    if (opening + delay < end)
                        arrival = opening + delay;
                const int want = arrival >= 0 && end - arrival < fullTail ? arrival : -1;
                const int got = run.counters[b] > 0 ? end - (fullTail - run.counters[b]) : -1;
                mismatches += got != want ? 1 : 0;
                if (got >= 0 && (began.empty() || began.back() != got))
                    began.push_back (got);
                if (want >= 0 && (expected.empty() || expected.back() != want))
                    expected.push_back (want);
            }
            EXPECT_EQ (began, expected);
            EXPECT_EQ (mismatches, 0);
            EXPECT_LE (largestDifference (run.out, reference.out), 1e-6f);
        }
    }
}
