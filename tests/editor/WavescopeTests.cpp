/*
 * Tests Wavescope's copy of the processor's 512-slot scope ring into an oldest-first column array,
 * how it paints that history as bars split into removed (bleed) and kept parts, where it draws the
 * threshold line and tag, and how mouse presses and drags set the threshold parameter. The fixture
 * publishes columns into a FakeHistoryProcessor by writing ring slots, then the write index and
 * count. A new scope copies the history as it is built, so later changes need timerCallback or a
 * fresh scope. Rendered pixels are compared with theme colours at fixed coordinates, and a last
 * test drives a real processor through bypass.
 */
#include "FakeHistoryProcessor.h"
#include "ProcessorHarness.h"
#include "Theme.h"
#include "Wavescope.h"
#include "WidgetTestSupport.h"

#include <cmath>

namespace
{
using namespace zintra;
using zintra::test::coloursNear;
using zintra::test::FakeHistoryProcessor;
using zintra::test::pixel;
using zintra::test::render;

using Scope = Wavescope<FakeHistoryProcessor<>>;

// 540 x 300: the plot is 512 wide from x 14 (one pixel per column) and 250
// high from y 40 to 290; 0 dB at the top, -72 dB at the bottom.
constexpr int scopeWidth = 540, scopeHeight = 300, plotBottom = 290;

// Every test gets a fresh fake processor; scopes built by makeScope all read from it.
class WavescopeTest : public ::testing::Test
{
protected:
    FakeHistoryProcessor<> processor;

    // The width fixes the plot at 512 pixels from x 14; the height is varied by tests that shrink
    // the plot.
    std::unique_ptr<Scope> makeScope (int height = scopeHeight)
    {
        auto scope = std::make_unique<Scope> (processor);
        scope->setSize (scopeWidth, height);
        return scope;
    }

    // Publishes `count` columns as the engine would, the newest just before `writeIndex`.
    void publish (int count, ScopeColumn column, int writeIndex = 0)
    {
        // Slot (writeIndex - i + 1024) % 512 for i from 1 to count puts the newest column just
        // before writeIndex; with writeIndex 0 and count 2, slots 511 and 510 are filled. The
        // added 1024 keeps the left operand of % non-negative.
        for (int i = 1; i <= count; ++i)
            processor.scopeRing[(size_t) ((writeIndex - i + 512 * 2) % 512)] = column;
        // The index and count are set after the entries, in the order the engine publishes them.
        processor.scopeWriteIndex = writeIndex;
        processor.scopeCount = count;
    }

    void setThreshold (float db)
    {
        // The value is given in dB and converted to the parameter's normalised range before it is
        // set.
        auto* parameter = processor.apvts.getParameter ("threshold");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (db));
    }

    // The raw parameter value is in dB, so it compares directly with the values passed to
    // setThreshold.
    float threshold() { return processor.apvts.getRawParameterValue ("threshold")->load(); }
};

int countInColumn (const juce::Image& image, int x, int top, int bottom, juce::Colour colour)
{
    // Counts rows from top up to but not including bottom whose pixel is within 2 of the colour on
    // every channel.
    int count = 0;
    for (int y = top; y < bottom; ++y)
        count += coloursNear (image.getPixelAt (x, y), colour, 2) ? 1 : 0;
    return count;
}

// Columns of the plot (below the threshold line's rows) holding any bar colour.
int barColumns (const juce::Image& image, int row)
{
    // Scans the whole image width at one row, so pixels outside the plot count too if they match
    // either bar colour.
    int count = 0;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        const auto c = image.getPixelAt (x, row);
        count += (coloursNear (c, theme::waveKept, 2) || coloursNear (c, theme::bleed, 2)) ? 1 : 0;
    }
    return count;
}

// Slot i holds upper i + 1 and kept half of that, so a copied value reveals which slot it came
// from. The copy always starts at the write index and takes all 512 slots; the count only sets
// visibleColumns. With writeIndex 37, column 0 comes from slot 37 (upper 38) and column 511 from
// slot 36 (upper 37).
TEST_F (WavescopeTest, CopyPutsTheOldestColumnFirst)
{
    const struct
    {
        int writeIndex, count;
        int expectedStart, expectedVisible;
    } cases[] = {
        { 0, 0, 0, 0 },      { 100, 100, 100, 100 }, { 37, 512, 37, 512 }, { 511, 300, 511, 300 },
        // Out-of-range indices are read as 0, counts are clamped.
        { -5, 10, 0, 10 },   { 600, 10, 0, 10 },     { 12, 700, 12, 512 },  { 12, -3, 12, 0 },
    };

    for (int i = 0; i < 512; ++i)
        processor.scopeRing[(size_t) i] = { (float) (i + 1), (float) (i + 1) / 2.0f };

    auto scope = makeScope();

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.writeIndex) + " / " + juce::String (c.count));
        processor.scopeWriteIndex = c.writeIndex;
        processor.scopeCount = c.count;
        scope->timerCallback();

        ASSERT_EQ (scope->columns().size(), 512u);
        EXPECT_EQ (scope->visibleColumns(), c.expectedVisible);
        // A step of 73 samples columns 0, 73, …, 511, since 7 × 73 = 511.
        for (int k = 0; k < 512; k += 73)
        {
            const auto slot = (c.expectedStart + k) % 512;
            EXPECT_EQ (scope->columns()[(size_t) k].upper, (float) (slot + 1)) << k;
            EXPECT_EQ (scope->columns()[(size_t) k].kept, (float) (slot + 1) / 2.0f) << k;
        }
        EXPECT_EQ (scope->columns()[511].upper, (float) ((c.expectedStart + 511) % 512 + 1));
    }
}

TEST_F (WavescopeTest, ConstructionCopiesTheHistoryAtOnce)
{
    // Forty columns end at slot 199, so the copy, starting at slot 200, places them in columns 472
    // to 511; column 471 comes from slot 159, which was never written and reads 0.
    publish (40, { 0.5f, 0.25f }, 200);
    auto scope = makeScope();

    EXPECT_EQ (scope->visibleColumns(), 40);
    EXPECT_EQ (scope->columns()[511].upper, 0.5f);
    EXPECT_EQ (scope->columns()[472].kept, 0.25f);
    EXPECT_EQ (scope->columns()[471].upper, 0.0f);
    EXPECT_EQ (scope->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
}

TEST_F (WavescopeTest, EmptyHistoryDrawsLegendLineHandleAndTagButNoBars)
{
    // Nothing is published, so no bars appear and the threshold stays at its default of -30 dB.
    auto scope = makeScope();
    const auto image = render (*scope);

    for (int row : { 60, 200, 280 })
        EXPECT_EQ (barColumns (image, row), 0) << row;

    // -30 dB: the line at y = 290 - 250 * 42 / 72 = 144.2, the tag 24 above it.
    EXPECT_TRUE (coloursNear (pixel (image, 40, 144), theme::accent));
    // Handle at the plot's left edge, five rows above the line's row.
    EXPECT_TRUE (coloursNear (pixel (image, 14, 139), theme::accent)) << "handle";
    EXPECT_TRUE (coloursNear (pixel (image, 381, 130), theme::panel)) << "tag";
    EXPECT_TRUE (coloursNear (pixel (image, 18, 18), theme::waveKept)) << "legend swatch";
    EXPECT_TRUE (coloursNear (pixel (image, 14 + 9 + 6 + 88 + 14 + 4, 18), theme::bleed)) << "legend swatch";
    // An empty spot in the plot shows the plot background.
    EXPECT_TRUE (coloursNear (pixel (image, 300, 250), theme::panelDark));
}

TEST_F (WavescopeTest, PartialAndFullHistoriesAlignToTheRightEdge)
{
    // At 0 dB the line sits on the plot top and the tag above it, so row 200 shows bars only.
    setThreshold (0.0f); // line and tag above the plot
    const struct
    {
        int count;
        // The first bar's x is 14 + 512 - count; a single column lands at 525, the plot's last
        // pixel.
        int firstX;
    } cases[] = { { 100, 14 + 512 - 100 }, { 512, 14 }, { 1, 525 } };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.count);
        publish (c.count, { 1.0f, 0.1f }, 77);
        auto scope = makeScope();
        const auto image = render (*scope);

        // Kept part: -20 dB reaches 290 - 250 * 52 / 72 = 109.4; removed part above it.
        EXPECT_EQ (barColumns (image, 200), c.count);
        EXPECT_TRUE (coloursNear (pixel (image, c.firstX, 200), theme::waveKept));
        EXPECT_TRUE (coloursNear (pixel (image, 525, 200), theme::waveKept));
        // Row 75 lies above the kept part's top, and upper 1.0 reaches the plot top, so that row
        // shows removed bleed.
        EXPECT_TRUE (coloursNear (pixel (image, c.firstX, 75), theme::bleed));
        // The pixels just left of the first bar and right of the plot's last column stay
        // background.
        EXPECT_TRUE (coloursNear (pixel (image, c.firstX - 1, 200), theme::panelDark));
        EXPECT_TRUE (coloursNear (pixel (image, 526, 200), theme::panelDark));
    }
}

// Rows follow y = 290 - 250 × (dB + 72) / 72. For the -20 dB split the kept top is at 109.4,
// giving kept rows 110 to 289 (180) and bleed rows 41 to 109 (69); at -36 dB the top is at 165,
// giving 125 kept rows. A level at or below -72 dB has no height.
TEST_F (WavescopeTest, EachColumnSplitsIntoRemovedAndKeptParts)
{
    setThreshold (0.0f);
    const auto db = [] (float d) { return std::pow (10.0f, d / 20.0f); };

    const struct
    {
        const char* what;
        ScopeColumn column;
        int bleedRows, keptRows; // of the 249 rows from 41 to 289
    } cases[] = {
        { "silence", { 0.0f, 0.0f }, 0, 0 },
        { "negative levels", { -1.0f, -1.0f }, 0, 0 },
        { "all kept", { 1.0f, 1.0f }, 0, 249 },
        { "equal levels", { db (-36.0f), db (-36.0f) }, 0, 125 },
        { "all removed", { 1.0f, 0.0f }, 249, 0 },
        { "split at -20 dB", { 1.0f, 0.1f }, 69, 180 },
        { "at -72 dB", { db (-72.0f), db (-72.0f) }, 0, 0 },
        { "below -72 dB", { db (-80.0f), db (-90.0f) }, 0, 0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        publish (1, c.column);
        auto scope = makeScope();
        const auto image = render (*scope);

        // A tolerance of one row allows for the antialiased edge between the two parts.
        EXPECT_NEAR (countInColumn (image, 525, 41, plotBottom, theme::bleed), c.bleedRows, 1);
        EXPECT_NEAR (countInColumn (image, 525, 41, plotBottom, theme::waveKept), c.keptRows, 1);
    }
}

TEST_F (WavescopeTest, NoBarsOnAPlotFourPixelsHighOrLess)
{
    setThreshold (0.0f);
    publish (512, { 1.0f, 1.0f });

    // Row 42 lies inside the plot at height 55 but draws no bar at 54.
    for (int height : { 54, 55 })
    {
        auto scope = makeScope (height);
        const auto image = render (*scope);
        EXPECT_EQ (barColumns (image, 42) > 0, height == 55) << height;
    }
}

TEST_F (WavescopeTest, ThresholdLineAndTagPosition)
{
    const struct
    {
        float db;
        int lineY, tagTop;
    } cases[] = {
        { 0.0f, 40, 16 },   { -36.0f, 165, 141 }, { -72.0f, 290, 266 },
        // Below the mouse's range the line rests on the plot's bottom edge.
        { -75.0f, 290, 266 }, { -80.0f, 290, 266 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.db);
        setThreshold (c.db);
        auto scope = makeScope();
        const auto image = render (*scope);

        // Rows lineY - 1 and lineY are line colour while lineY - 3 and lineY + 2 are background,
        // pinning the line's thickness.
        EXPECT_TRUE (coloursNear (pixel (image, 40, c.lineY - 1), theme::accent));
        EXPECT_TRUE (coloursNear (pixel (image, 40, c.lineY), theme::accent));
        EXPECT_TRUE (coloursNear (pixel (image, 40, c.lineY - 3), theme::panelDark));
        EXPECT_TRUE (coloursNear (pixel (image, 40, c.lineY + 2), theme::panelDark));

        // The tag is filled at tagTop + 10 and absent 3 rows above and 22 rows below its top.
        EXPECT_TRUE (coloursNear (pixel (image, 381, c.tagTop + 10), theme::panel));
        EXPECT_TRUE (coloursNear (pixel (image, 381, c.tagTop - 3), theme::panelDark));
        EXPECT_TRUE (coloursNear (pixel (image, 381, c.tagTop + 22), theme::panelDark));
    }
}

TEST_F (WavescopeTest, TagReadsTheThresholdWithOneDecimal)
{
    const struct
    {
        float db;
        const char* text;
    } cases[] = {
        { -30.0f, "THRESHOLD  -30.0 dB" },
        { -75.0f, "THRESHOLD  -75.0 dB" },
        { 0.0f, "THRESHOLD  0.0 dB" },
        { -12.34f, "THRESHOLD  -12.3 dB" },
    };

    for (auto& c : cases)
        EXPECT_EQ (Scope::tagText (c.db), c.text);
}

TEST_F (WavescopeTest, WithoutAThresholdParameterTheLineStandsAtMinus40AndClicksDoNothing)
{
    // The false argument builds a fake processor with no threshold parameter.
    FakeHistoryProcessor<> noThreshold (false);
    Wavescope<FakeHistoryProcessor<>> scope (noThreshold);
    scope.setSize (scopeWidth, scopeHeight);

    scope.mouseDown (zintra::test::mouseEventAt (scope, { 100, 100 }));
    // Another parameter staying at 50 shows the click changed nothing.
    EXPECT_NEAR (noThreshold.apvts.getRawParameterValue ("debleed")->load(), 50.0f, 1e-6f);

    // -40 dB: y = 290 - 250 * 32 / 72 = 178.9
    const auto image = render (scope);
    EXPECT_TRUE (coloursNear (pixel (image, 40, 178), theme::accent));
    EXPECT_TRUE (coloursNear (pixel (image, 40, 175), theme::panelDark));
}

TEST_F (WavescopeTest, PointerHeightMapsLinearlyOntoMinus72To0)
{
    // dB = -72 + 72 × (290 - y) / 250, clamped to the range: y 102.5 gives -72 + 72 × 187.5 / 250
    // = -18, while y 0 or -50 clamp to 0 and y 295 or 300 to -72.
    const struct
    {
        float y, db;
    } cases[] = {
        { 40.0f, 0.0f },   { 290.0f, -72.0f }, { 165.0f, -36.0f }, { 102.5f, -18.0f },
        { 0.0f, 0.0f },    { -50.0f, 0.0f },   { 300.0f, -72.0f }, { 295.0f, -72.0f },
    };

    auto scope = makeScope();
    for (auto& c : cases)
    {
        // Resetting to -50 before each press makes every expected value differ from the starting
        // one.
        setThreshold (-50.0f);
        scope->mouseDown (zintra::test::mouseEventAt (*scope, { 200.0f, c.y }));
        EXPECT_NEAR (threshold(), c.db, 1e-3f) << "y " << c.y;
    }
}

// Records parameter callbacks in arrival order so a test can check how gestures bracket each
// change.
struct GestureLog : juce::AudioProcessorParameter::Listener
{
    juce::StringArray events;
    void parameterValueChanged (int, float) override { events.add ("set"); }
    void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }
};

TEST_F (WavescopeTest, EveryMouseEventIsOneWholeGesture)
{
    auto scope = makeScope();
    GestureLog log;
    processor.apvts.getParameter ("threshold")->addListener (&log);

    scope->mouseDown (zintra::test::mouseEventAt (*scope, { 200, 100 }));
    for (float y : { 110.0f, 120.0f, 130.0f })
        scope->mouseDrag (zintra::test::mouseEventAt (*scope, { 200, y }));

    juce::StringArray expected;
    // One press and three drags give four gestures, each a begin, one set and an end, never one
    // long gesture across the drag.
    for (int i = 0; i < 4; ++i)
        expected.addArray ({ "begin", "set", "end" });

    EXPECT_EQ (log.events, expected);
    // The value comes from the last drag, at y 130: -72 + 72 × 160 / 250 = -25.92 dB.
    EXPECT_NEAR (threshold(), -72.0f + 72.0f * (290.0f - 130.0f) / 250.0f, 1e-3f);
    processor.apvts.getParameter ("threshold")->removeListener (&log);
}

TEST_F (WavescopeTest, MouseIsIgnoredBelow51PixelsHigh)
{
    for (int height : { 40, 50, 51 })
    {
        SCOPED_TRACE (height);
        setThreshold (-50.0f);
        auto scope = makeScope (height);
        GestureLog log;
        processor.apvts.getParameter ("threshold")->addListener (&log);

        // A press at y 0 sets 0 dB when the scope acts, producing one begin, set and end: three
        // events.
        scope->mouseDown (zintra::test::mouseEventAt (*scope, { 200, 0 }));

        const bool acts = height >= 51;
        EXPECT_EQ (log.events.size(), acts ? 3 : 0);
        EXPECT_NEAR (threshold(), acts ? 0.0f : -50.0f, 1e-3f);
        processor.apvts.getParameter ("threshold")->removeListener (&log);
    }
}

// Renders four scopes (empty at -30 dB, then 100 and 512 columns of the pattern, then the full
// pattern at -75 dB on a shorter plot) and stacks them into one PNG.
TEST_F (WavescopeTest, WritesReviewImage)
{
    juce::Array<juce::Image> rows;

    setThreshold (-30.0f);
    publish (0, {});
    rows.add (render (*makeScope (220)));

    // A decaying hit every 40 columns: the gate keeps the hit, removes the bleed between.
    for (int i = 0; i < 512; ++i)
    {
        // Each 40-column cycle decays from 0.62; the first 14 columns keep the whole level and the
        // rest keep 8% of it.
        const auto phase = i % 40;
        const auto upper = 0.6f * std::exp (-0.08f * (float) phase) + 0.02f;
        const auto kept = phase < 14 ? upper : upper * 0.08f;
        processor.scopeRing[(size_t) i] = { upper, kept };
    }
    processor.scopeWriteIndex = 0;

    for (int count : { 100, 512 })
    {
        processor.scopeCount = count;
        rows.add (render (*makeScope (220)));
    }

    setThreshold (-75.0f);
    rows.add (render (*makeScope (120)));

    const auto file = zintra::test::saveReviewImage (zintra::test::stack (rows), "wavescope");
    EXPECT_GT (file.getSize(), 0);
}
// A history written while bypassed, after a loud passage that the detector
// still holds: every bar is kept signal, none is removed bleed.
TEST (WavescopeOfABypassedProcessor, DrawsNoRemovedBleed)
{
    using namespace zintra::test;
    // A loud second of noise comes first, then bypass, then quiet noise.
    auto processor = makePrepared (48000.0, 512);
    processInBlocks (*processor, makeNoise (2, 48000, 0.9f), 512);
    setParameter (*processor, "bypass", 1.0f);
    processInBlocks (*processor, makeNoise (2, 256 * 520, 0.05f, 3), 512);

    Wavescope<ZintraProcessor> scope (*processor);
    scope.setSize (scopeWidth, scopeHeight);
    const auto image = render (scope);

    int bleedPixels = 0, keptPixels = 0;
    for (int y = 40; y < plotBottom; ++y)
        for (int x = 14; x < 14 + 512; ++x)
        {
            bleedPixels += coloursNear (pixel (image, x, y), theme::bleed) ? 1 : 0;
            keptPixels += coloursNear (pixel (image, x, y), theme::waveKept) ? 1 : 0;
        }
    EXPECT_EQ (bleedPixels, 0);
    // More than one kept pixel per plot column on average.
    EXPECT_GT (keptPixels, 512) << "every column draws kept signal";
}
} // namespace
