// Every switch a user makes while audio plays (bypass on and off, another
// drum source, LIVE off and on, Listen Removed on and off) must sound clean: no silence the input does
// not have, no audio from another moment, no click, and after the seam the
// same sound as before the change was made clean.

#include "BufferChecks.h"
#include "KitClip.h"
#include "ProcessorHarness.h"
#include "SeamChecks.h"
#include "SeamFader.h"
#include "SwitchRender.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cmath>

using namespace zintra::test;

namespace
{
constexpr int latencyOfFullPrecision = ZintraProcessor::fullPrecisionLatency;

enum class Switch { bypassOn, bypassOff, bypassOnAgain, sourceChange, liveOff, liveOn, listenRemovedOn, listenRemovedOff };

// The snare clip has a hit straddling the switch; the steady tone (220 Hz and
// 1 kHz) has nothing above a few kHz of its own, so a cut shows there at once.
enum class Input { snareClip, steadyTone };

struct Row
{
    Switch what;
    bool live;
    Route route;
    double rate;
    Input input = Input::snareClip;
};

const char* nameOf (Switch s)
{
    switch (s)
    {
        case Switch::bypassOn: return "BypassOn";
        case Switch::bypassOff: return "BypassOff";
        case Switch::bypassOnAgain: return "BypassOnAgain";
        case Switch::sourceChange: return "SourceChange";
        case Switch::liveOff: return "LiveOff";
        case Switch::liveOn: return "LiveOn";
        case Switch::listenRemovedOn: return "ListenRemovedOn";
        case Switch::listenRemovedOff: return "ListenRemovedOff";
    }
    return "";
}

std::string rowName (const Row& r)
{
    return std::string (nameOf (r.what)) + (r.live ? "_Live" : "_FullPrecision")
           + (r.route == Route::hostCall ? "_HostBypass" : "") + (r.input == Input::steadyTone ? "_Tone" : "")
           + "_" + std::to_string ((int) r.rate);
}

int latencyOf (const Controls& c)
{
    return c.live ? 0 : latencyOfFullPrecision;
}

// A snare track with a hit that is heard from 10 ms before `seam` when the
// output lags the input by `latency`, so the hit straddles the switch; a
// faint noise floor makes every stretch of it unique and free of digital
// silence.
juce::AudioBuffer<float> makeInput (double rate, int seam, int latency, int length)
{
    const auto clip = makeKitClip ("SN_05.aiff", { 4, 12 }, rate);
    if (! clip.loaded)
        return {};
    const int hit = clip.hitStarts[3];
    const int offset = hit - (seam - latency - (int) std::lround (0.01 * rate));
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (11);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            input.setSample (c, i, clip.track.getSample (c, offset + i) + 1.0e-4f * (2.0f * random.nextFloat() - 1.0f));
    return input;
}

// 220 Hz and 1 kHz, steady, over the same faint noise floor.
juce::AudioBuffer<float> makeTone (double rate, int length)
{
    juce::AudioBuffer<float> input (2, length);
    juce::Random random (12);
    const double twoPi = juce::MathConstants<double>::twoPi;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / rate;
            const double tone = 0.25 * std::sin (twoPi * 220.0 * t) + 0.25 * std::sin (twoPi * 1000.0 * t);
            input.setSample (c, i, (float) tone + 1.0e-4f * (2.0f * random.nextFloat() - 1.0f));
        }
    return input;
}

void drawLane (juce::Graphics& g, const juce::AudioBuffer<float>& b, int from, int to, juce::Rectangle<float> area,
               juce::Colour colour)
{
    const float mid = area.getCentreY(), half = area.getHeight() * 0.48f;
    const float perPixel = (float) (to - from) / area.getWidth();
    g.setColour (colour);
    for (int x = 0; x < (int) area.getWidth(); ++x)
    {
        const int a = from + (int) (x * perPixel), e = std::max (a + 1, from + (int) ((x + 1) * perPixel));
        float lo = 0.0f, hi = 0.0f;
        for (int i = a; i < std::min (e, b.getNumSamples()); ++i)
        {
            lo = std::min (lo, b.getSample (0, i));
            hi = std::max (hi, b.getSample (0, i));
        }
        g.drawVerticalLine ((int) area.getX() + x, mid - hi * half, mid - lo * half + 1.0f);
    }
}

// The output around the seam above what it is made clean from: the render
// without the switch before it and after it.
void writePicture (const std::string& name, const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& before,
                   const juce::AudioBuffer<float>& after, int from, int to, const std::vector<int>& marks)
{
    juce::Image image (juce::Image::RGB, 1200, 480, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);
    const juce::Colour ink[] = { juce::Colours::black, juce::Colours::darkgrey, juce::Colours::darkblue };
    const juce::AudioBuffer<float>* lanes[] = { &out, &before, &after };
    const char* labels[] = { "output with the switch", "no switch: as before it", "no switch: as after it" };
    for (int lane = 0; lane < 3; ++lane)
    {
        const juce::Rectangle<float> area (0.0f, (float) lane * 160.0f, 1200.0f, 160.0f);
        drawLane (g, *lanes[lane], from, to, area.reduced (0.0f, 6.0f), ink[lane]);
        g.setColour (juce::Colours::black);
        g.drawText (labels[lane], area.reduced (6.0f).toNearestInt(), juce::Justification::topLeft);
    }
    g.setColour (juce::Colours::red);
    for (int mark : marks)
        g.drawVerticalLine ((int) ((float) (mark - from) * 1200.0f / (float) (to - from)), 0.0f, 480.0f);

    const juce::File folder (ZINTRA_TRANSITION_IMAGE_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
}

class TransitionTest : public ::testing::TestWithParam<Row>
{
};

TEST_P (TransitionTest, SoundsCleanAtEverySeamAndUnchangedAfterIt)
{
    const auto row = GetParam();
    const double rate = row.rate;
    const int ms = (int) std::lround (0.001 * rate);
    const int ramp = zintra::SeamFader::rampSamplesAt (rate);
    // A block boundary for blocks of 1, 37 and 512 alike, so every block size
    // switches at the same sample.
    const int seam = (int) std::ceil (0.75 * rate / (37 * 512)) * 37 * 512;
    const int length = seam + (int) (0.6 * rate);
    const auto input = row.input == Input::steadyTone ? makeTone (rate, length)
                                                      : makeInput (rate, seam, row.live ? 0 : latencyOfFullPrecision, length);
    ASSERT_EQ (input.getNumSamples(), length) << "hydrogen-drumkits is not installed";

    Controls before;
    before.live = row.live;
    before.bypassed = row.what == Switch::bypassOff;
    before.listenRemoved = row.what == Switch::listenRemovedOff;
    Controls after = before;
    std::vector<Event> events;
    std::vector<int> seams;
    switch (row.what)
    {
        case Switch::bypassOn: after.bypassed = true; break;
        case Switch::bypassOff: after.bypassed = false; break;
        case Switch::bypassOnAgain:
        {
            after.bypassed = true;
            events.push_back ({ (int) (0.25 * rate), after });
            events.push_back ({ (int) (0.5 * rate), before });
            seams = { events[0].at, events[1].at };
            break;
        }
        case Switch::sourceChange: after.source = 0; break;
        case Switch::liveOff:
        case Switch::liveOn: after.live = ! before.live; break;
        case Switch::listenRemovedOn:
        case Switch::listenRemovedOff: after.listenRemoved = ! before.listenRemoved; break;
    }
    events.push_back ({ seam, after });
    seams.push_back (seam);

    // Nothing is done later than this after a switch: fade out, refill the
    // spectral stage's delay, fade in.
    const int settled = 3 * ramp + latencyOfFullPrecision;

    const auto beforeRender = render (input, rate, 512, row.route, before, {}).output;
    const auto afterRender = render (input, rate, 512, row.route, after, {}).output;

    // What the output is after the seam: the input delayed, the chain never
    // bypassed, or, for a new source or mode, the chain started clean where
    // this design restarts it (once the old one has faded out), with no seam
    // to mend: the same switch made while bypassed, which keeps the chain
    // running as if heard. Listen Removed switches what the chain plays,
    // whose expander and shapers remember what they played for longer than
    // this render lasts, so it too is held against the switch made unheard.
    juce::AudioBuffer<float> reference = afterRender;
    int compareFrom = seam + settled + 50 * ms;
    const bool restartsChain = row.what == Switch::sourceChange || row.what == Switch::liveOff
                               || row.what == Switch::liveOn;
    const bool switchesListen = row.what == Switch::listenRemovedOn || row.what == Switch::listenRemovedOff;
    if (restartsChain || switchesListen)
    {
        const int change = restartsChain ? seam + ramp : seam;
        Controls bypassedBefore = before, bypassedAfter = after;
        bypassedBefore.bypassed = bypassedAfter.bypassed = true;
        const int leave = change + latencyOfFullPrecision + 64;
        reference = render (input, rate, 512, row.route, before,
                            { { change - 2 * ramp, bypassedBefore }, { change, bypassedAfter }, { leave, after } })
                        .output;
        compareFrom = std::max (compareFrom, leave + 2 * ramp + 50 * ms);
    }
    ASSERT_LT (compareFrom + 100 * ms, length);

    // Where the picture marks the seam, the fades and a refill.
    std::vector<int> marks { seam, seam + ramp };
    if (restartsChain)
    {
        const int refill = after.live ? 0 : latencyOfFullPrecision;
        marks.push_back (seam + ramp + refill);
        marks.push_back (seam + 2 * ramp + refill);
    }

    const auto inputHigh = highBandPower (input, rate);
    const auto beforeHigh = highBandPower (beforeRender, rate), afterHigh = highBandPower (afterRender, rate);

    for (const int blockSize : { 1, 37, 512 })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto r = render (input, rate, blockSize, row.route, before, events);
        const auto& out = r.output;

        // (a) No run of exact zeros longer than the input has (it has none)
        // or the output has without the switch (what Listen Removed plays is
        // exactly silent wherever nothing is taken away), once the start-up
        // delay has passed.
        for (int c = 0; c < 2; ++c)
            EXPECT_LE (longestZeroRun (out, c, 2 * latencyOfFullPrecision),
                       std::max ({ 1, longestZeroRun (input, c, 0),
                                   longestZeroRun (beforeRender, c, 2 * latencyOfFullPrecision),
                                   longestZeroRun (afterRender, c, 2 * latencyOfFullPrecision) }))
                << "channel " << c;

        // (b) Nothing of the input at a lag other than the latency.
        const auto replay = findReplay (input, out, 2 * latencyOfFullPrecision,
                                        { latencyOf (before), latencyOf (after) });
        EXPECT_EQ (replay.at, -1) << "the input at lag " << replay.lag << " plays again at sample " << replay.at;

        // (c) No click: 5 ms windows, 1 ms apart, across every seam; and
        // windows of a quarter of a millisecond, where a cut from one signal
        // to another shows even under a snare hit's own high end.
        const auto outHigh = highBandPower (out, rate);
        struct Worst { double db = -100.0; int at = 0; };
        auto worstExcess = [&] (int window)
        {
            Worst worst;
            for (const int s : seams)
                for (int w = s - 5 * ms; w < s + settled + 5 * ms; w += std::max (1, window / 5))
                {
                    const double allowed = std::max ({ windowSum (inputHigh, w, window, latencyOf (before)),
                                                       windowSum (inputHigh, w, window, latencyOf (after)),
                                                       windowSum (beforeHigh, w, window),
                                                       windowSum (afterHigh, w, window), 1.0e-20 });
                    const double excess = 10.0 * std::log10 (windowSum (outHigh, w, window) / allowed + 1.0e-30);
                    if (excess > worst.db)
                        worst = { excess, w };
                }
            return worst;
        };
        const auto coarse = worstExcess (5 * ms), fine = worstExcess (ms / 4);
        EXPECT_LE (coarse.db, 3.0) << "high-band excess in the 5 ms window at sample " << coarse.at;
        EXPECT_LE (fine.db, 3.0) << "high-band excess in the short window at sample " << fine.at;

        // (d) Away from the seam, the sound the switch leads to.
        const double residual = residualDb (out, reference, compareFrom);
        EXPECT_LE (residual, -60.0);

        // Nor does any block allocate, the ones that carry a switch included,
        // a new latency among them.
        EXPECT_EQ (r.allocationsInBlocks, 0);

        std::printf ("[ figures  ] %s, blocks of %d: worst high-band excess %.1f dB (5 ms), %.1f dB (0.25 ms), "
                     "residual after the seam %.1f dB\n",
                     rowName (row).c_str(), blockSize, coarse.db, fine.db, residual);

        if (blockSize == 512)
            writePicture (rowName (row), out, beforeRender, afterRender, seam - 20 * ms, seam + settled + 20 * ms,
                          marks);
    }
}

// The scope draws what was removed as the gap between what came in and
// what is heard; a refilling chain heard as silence would show as a column
// where everything was removed.
TEST (TransitionScope, FollowsTheOutputAcrossASourceChange)
{
    const double rate = 48000.0;
    const int seam = 512 * 60;
    const auto input = makeInput (rate, seam, latencyOfFullPrecision, seam + 512 * 20);
    ASSERT_GT (input.getNumSamples(), 0) << "hydrogen-drumkits is not installed";

    auto processor = makePrepared (rate, 512);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> audio (input);
    for (int start = 0; start < audio.getNumSamples(); start += 512)
    {
        if (start == seam)
            processor->sourceIndex = 0;
        juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, 512);
        processor->processBlock (block, midi);
    }
    processor->cancelPendingUpdate();

    // The newest 40 columns cover the seam and the refill after it.
    const int newest = processor->scopeWriteIndex.load();
    for (int k = 1; k <= 40; ++k)
    {
        const ScopeColumn column = processor->scopeRing[(size_t) ((newest - k + zintra::scopeColumns) % zintra::scopeColumns)];
        ASSERT_GT (column.upper, 0.0f) << "column " << k << " back";
        EXPECT_GT (column.kept, 0.0f) << "column " << k << " back";
    }
}

// Switches in any order and at any moment, some while the last one is
// still fading, in blocks of any length: still no gap, nothing replayed and
// nothing but finite samples.
TEST (TransitionSequence, RandomSwitchesNeverLeaveAGapOrReplayTheInput)
{
    const double rate = 48000.0;
    const int length = (int) (3.0 * rate);
    const auto input = makeInput (rate, length / 2, 0, length);
    ASSERT_EQ (input.getNumSamples(), length) << "hydrogen-drumkits is not installed";

    for (const auto route : { Route::parameter, Route::hostCall })
    {
        juce::Random random (route == Route::parameter ? 5 : 6);
        std::vector<Event> events;
        Controls controls;
        for (int at = (int) (0.1 * rate); at < length; at += random.nextInt ({ 10, 2400 }))
        {
            switch (random.nextInt (3))
            {
                case 0: controls.bypassed = ! controls.bypassed; break;
                case 1: controls.source = random.nextInt (zintra::profile::numSources); break;
                default: controls.live = ! controls.live; break;
            }
            events.push_back ({ at, controls });
        }

        for (const int blockSize : { 1, 37, 512 })
        {
            SCOPED_TRACE (std::string (route == Route::hostCall ? "host bypass" : "parameter")
                          + ", blocks of " + std::to_string (blockSize));
            const auto out = render (input, rate, blockSize, route, {}, events).output;
            for (int c = 0; c < 2; ++c)
                EXPECT_LE (longestZeroRun (out, c, 2 * latencyOfFullPrecision), 1) << "channel " << c;
            const auto replay = findReplay (input, out, 2 * latencyOfFullPrecision, { 0, latencyOfFullPrecision });
            EXPECT_EQ (replay.at, -1) << "the input at lag " << replay.lag << " plays again at sample " << replay.at;
            EXPECT_TRUE (allFinite (out));
        }
    }
}

std::vector<Row> rows()
{
    std::vector<Row> table;
    for (const double rate : { 44100.0, 96000.0 })
    {
        for (const bool live : { true, false })
        {
            for (const auto route : { Route::parameter, Route::hostCall })
                for (const auto what : { Switch::bypassOn, Switch::bypassOff, Switch::bypassOnAgain })
                    table.push_back ({ what, live, route, rate });
            table.push_back ({ Switch::sourceChange, live, Route::parameter, rate });
            for (const auto input : { Input::snareClip, Input::steadyTone })
                for (const auto what : { Switch::listenRemovedOn, Switch::listenRemovedOff })
                    table.push_back ({ what, live, Route::parameter, rate, input });
        }
        table.push_back ({ Switch::liveOff, true, Route::parameter, rate });
        table.push_back ({ Switch::liveOn, false, Route::parameter, rate });
    }
    return table;
}

INSTANTIATE_TEST_SUITE_P (EverySwitch, TransitionTest, ::testing::ValuesIn (rows()),
                          [] (const ::testing::TestParamInfo<Row>& row) { return rowName (row.param); });
} // namespace
