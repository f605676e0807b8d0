/*
 * Tests the output meter, a 300 x 40 component with two level bars under a title row. A single
 * horizontal fader child bound to the output gain parameter covers both bars. Level changes set on
 * the processor are read back by rendering the meter and probing pixels at known rows: 18 for the
 * left bar, 31 for the right bar, 25 for the gap, 13 above the thumb. The gain is set as a host
 * change through the parameter tree. The tests check the readout text, the bar width in decibels,
 * the skewed 0 dB mark, the thumb position and the reset gestures.
 */
#include "OutputMeter.h"
#include "Theme.h"
#include "WidgetTestSupport.h"

#include <cmath>

namespace
{
using namespace zintra;
using zintra::test::coloursNear;
using zintra::test::pixel;
using zintra::test::render;

// The colour a bar is expected to take once its level exceeds full scale.
const juce::Colour overZero { 0xffe36851 };

// A meter 300 x 40: title row 0..14, left bar 14..23, gap, right bar 27..36.
class OutputMeterTest : public ::testing::Test
{
protected:
    ZintraProcessor processor;
    OutputMeter meter { processor };

    void SetUp() override { meter.setSize (300, 40); }

    // The fader is taken as the meter's first child; the first test asserts it is the only one.
    juce::Slider& fader() { return *dynamic_cast<juce::Slider*> (meter.getChildComponent (0)); }

    void setGain (float db)
    {
        auto* parameter = processor.apvts.getParameter ("outputgain");
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (db));
    }

    float gain() { return processor.apvts.getRawParameterValue ("outputgain")->load(); }
};

TEST_F (OutputMeterTest, FaderIsBoundToOutputGainAndCoversTheBars)
{
    ASSERT_EQ (meter.getNumChildComponents(), 1);
    EXPECT_EQ (fader().getName(), "Output Gain");
    EXPECT_EQ (fader().getTooltip(), "Output level. Double-click to reset to 0 dB. The minimum position mutes.");
    EXPECT_EQ (fader().getSliderStyle(), juce::Slider::LinearHorizontal);
    // The fader starts under the title row and covers both bars, rows 14 to 39 over the full
    // width.
    EXPECT_EQ (fader().getBounds(), juce::Rectangle<int> (0, 14, 300, 26));
    EXPECT_DOUBLE_EQ (fader().getMinimum(), -60.0);
    EXPECT_DOUBLE_EQ (fader().getMaximum(), 12.0);

    setGain (-6.0f);
    EXPECT_NEAR (fader().getValue(), -6.0, 1e-4);
    fader().setValue (3.0, juce::sendNotificationSync);
    EXPECT_NEAR (gain(), 3.0f, 1e-4f);
}

TEST_F (OutputMeterTest, ReadoutTexts)
{
    const struct
    {
        float gain;
        const char* text;
    } cases[] = {
        { -60.0f, "-inf dB" }, { -59.9f, "-59.9 dB" }, { -12.5f, "-12.5 dB" }, { -0.1f, "-0.1 dB" },
        { 0.0f, "0.0 dB" },    { 0.1f, "+0.1 dB" },    { 12.0f, "+12.0 dB" },
    };

    for (auto& c : cases)
    {
        setGain (c.gain);
        EXPECT_EQ (meter.readoutText(), c.text) << c.gain;
    }
}

TEST_F (OutputMeterTest, BarWidthFollowsTheLevelInDecibels)
{
    setGain (-60.0f); // parks the thumb at the left end, out of the way
    // Row 18 lies inside the left bar, rows 14 to 23.
    const int row = 18;

    const struct
    {
        float level;
        // Bars map -60..0 dB linearly onto 300 pixels. For example, level 0.5 is 20 * log10 (0.5)
        // = -6.02 dB, so 300 * (1 - 6.02 / 60) = 269.9 gives column 269. Level 0.001 is exactly
        // -60 dB and draws nothing.
        int lastLitX;       // -1: no bar
        juce::Colour colour;
    } cases[] = {
        { 0.0f, -1, theme::accent },
        { 0.001f, -1, theme::accent }, // -60 dB
        { 0.5f, (int) (300.0f * (1.0f + 20.0f * std::log10 (0.5f) / 60.0f)), theme::accent },
        { 1.0f, 299, theme::accent },
        { 1.5f, 299, overZero },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        processor.outputLevelLeft = c.level;
        processor.outputLevelRight = 0.0f;
        const auto image = render (meter);

        if (c.lastLitX < 0)
        {
            EXPECT_TRUE (coloursNear (pixel (image, 100, row), theme::knobWell));
            continue;
        }

        EXPECT_TRUE (coloursNear (pixel (image, 100, row), c.colour));
        // Probes 6 pixels inside the bar's end, capped at column 290 for bars that run to the
        // edge.
        EXPECT_TRUE (coloursNear (pixel (image, juce::jmin (c.lastLitX - 6, 290), row), c.colour));
        // Past the end is checked only when the bar stops short of the right edge.
        if (c.lastLitX < 290)
        {
            EXPECT_TRUE (coloursNear (pixel (image, c.lastLitX + 6, row), theme::knobWell));
        }

        EXPECT_TRUE (coloursNear (pixel (image, 100, 31), theme::knobWell)) << "right bar stays dark";
    }
}

TEST_F (OutputMeterTest, RightBarShowsTheRightLevel)
{
    setGain (-60.0f);
    processor.outputLevelLeft = 0.0f;
    processor.outputLevelRight = 1.0f;
    const auto image = render (meter);

    EXPECT_TRUE (coloursNear (pixel (image, 150, 18), theme::knobWell));
    EXPECT_TRUE (coloursNear (pixel (image, 150, 31), theme::accent));
}

TEST_F (OutputMeterTest, ZeroDecibelMarkSitsAtTheSkewedZeroOfTheFader)
{
    setGain (-60.0f);
    const auto p0 = processor.apvts.getParameterRange ("outputgain").convertTo0to1 (0.0f);
    // The gain range is skewed, so 0 dB sits near 0.64 of the travel instead of at 60 / 72.
    EXPECT_NEAR (p0, 0.64f, 0.01f);

    // The mark is placed on the fader track, which starts 2 pixels in and is 296 wide: 2 + 0.64 *
    // 296 gives about column 191.
    const auto x0 = (int) (2.0f + p0 * 296.0f);
    const auto image = render (meter);

    // In the gap between the bars the mark stands alone.
    EXPECT_TRUE (coloursNear (pixel (image, x0, 25), theme::textFaint.withAlpha ((juce::uint8) 0x73), 3));
    EXPECT_EQ (pixel (image, x0 - 1, 25).getAlpha(), 0);
    EXPECT_EQ (pixel (image, x0 + 1, 25).getAlpha(), 0);
    // It must not sit where an unskewed range would put it, 2 + 296 * 60 / 72 = 248.67, column
    // 248.
    EXPECT_NE (x0, (int) (2.0f + 296.0f * 60.0f / 72.0f));
}

TEST_F (OutputMeterTest, ThumbFollowsTheGain)
{
    for (float db : { -60.0f, -20.0f, 0.0f, 12.0f })
    {
        setGain (db);
        // The thumb's left edge sits at the normalised gain times 296, so at -60 dB it is at 0 and
        // the face is probed at column 2.
        const auto xt = processor.apvts.getParameterRange ("outputgain").convertTo0to1 (db) * 296.0f;
        const auto image = render (meter);

        // The face covers rows 14..39 from xt; its backing shows in row 13 above it.
        EXPECT_TRUE (coloursNear (pixel (image, (int) xt + 2, 25), theme::text)) << db;
        EXPECT_TRUE (coloursNear (pixel (image, (int) xt + 2, 13), theme::knobWell)) << db;
    }
}

TEST_F (OutputMeterTest, DoubleClickAndAltClickReturnTheGainToZero)
{
    const struct
    {
        const char* how;
        bool doubleClick;
    } gestures[] = { { "double-click", true }, { "alt-click", false } };

    for (auto& gesture : gestures)
    {
        // The gain starts at -24 before each gesture so that a return to 0 dB is visible.
        setGain (-24.0f);
        ASSERT_NEAR (fader().getValue(), -24.0, 1e-4);

        if (gesture.doubleClick)
            fader().mouseDoubleClick (zintra::test::mouseEventAt (fader(), { 40, 10 }, juce::ModifierKeys::leftButtonModifier, 2));
        else
            fader().mouseDown (zintra::test::mouseEventAt (
                fader(), { 40, 10 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier)));

        EXPECT_NEAR (gain(), 0.0f, 1e-5f) << gesture.how;
        EXPECT_EQ (meter.readoutText(), "0.0 dB") << gesture.how;
    }
}

TEST_F (OutputMeterTest, WritesReviewImage)
{
    juce::Array<juce::Image> rows;
    // The states cover silence, mixed levels, a left bar over full scale and a muted fader, each
    // rendered and stacked into one saved image.
    const struct { float left, right, gain; } states[] = {
        { 0.0f, 0.0f, 0.0f }, { 0.5f, 0.25f, -6.0f }, { 1.0f, 0.9f, 4.5f }, { 1.4f, 0.7f, -60.0f },
    };

    for (auto& s : states)
    {
        processor.outputLevelLeft = s.left;
        processor.outputLevelRight = s.right;
        setGain (s.gain);
        rows.add (render (meter));
    }

    const auto file = zintra::test::saveReviewImage (zintra::test::stack (rows), "output-meter");
    EXPECT_GT (file.getSize(), 0);
}
} // namespace
