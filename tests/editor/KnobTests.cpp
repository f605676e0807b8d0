/*
 * Tests the Knob widget against a real processor's parameter tree. A knob binds its slider to one
 * parameter: range, unit, default and two-way value sync, and it can be rebound to another. The
 * tests check how valueText formats values, including the optional minimum text and the switch
 * from one decimal to whole numbers at 10. They check that double-click and alt-click reset the
 * value to the parameter default. Rendered images are probed at known pixels for the arc, the
 * pointer, the title placement and the caption. Every check goes through the public members, and
 * each test builds its own Knob on the shared fixture processor.
 */
#include "Knob.h"
#include "Theme.h"
#include "WidgetTestSupport.h"
#include "processor/ZintraProcessor.h"

#include <cmath>

namespace
{
using namespace zintra;
using zintra::test::coloursNear;
using zintra::test::pixel;
using zintra::test::render;
using zintra::test::sameImage;

class KnobTest : public ::testing::Test
{
protected:
    ZintraProcessor processor;

    // Reads the parameter's real value, not its normalised 0..1 form, straight from the tree's
    // atomic.
    float parameterValue (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    void setParameter (const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        // Converts a real value to 0..1 and notifies as a host automation change would, so the
        // test sees the parameter-to-slider direction of the binding.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
};

// Each case names a parameter, a minimum text, a slider value and the exact string expected. For
// example, debleed at 12.5 rounds to the even 12 and 13.5 to 14. At 9.96 it is still below 10 and
// keeps one decimal, reading "10.0 %".
TEST_F (KnobTest, ValueTextCases)
{
    const struct
    {
        const char* id;
        const char* minimumText;
        double value;
        const char* text;
    } cases[] = {
        // At the minimum, or within 0.0001 of it, only the minimum text.
        { "reduction", "FULL", -90.0, "FULL" },
        { "reduction", "FULL", -89.9, "-90 dB" },
        { "reduction", "", -90.0, "-90 dB" },
        { "debleed", "", 0.0, "0.0 %" },
        { "gateattack", "AUTO", 0.0, "AUTO" },
        { "gateattack", "AUTO", 0.05, "0.1 ms" },
        // From 10 up whole numbers, halves to the even neighbour.
        { "debleed", "", 10.0, "10 %" },
        { "threshold", "", -10.0, "-10 dB" },
        { "debleed", "", 12.5, "12 %" },
        { "debleed", "", 13.5, "14 %" },
        { "threshold", "", -12.5, "-12 dB" },
        { "threshold", "", -13.5, "-14 dB" },
        { "threshold", "", -18.0, "-18 dB" },
        // Below 10 one decimal, which can read 10.0.
        { "debleed", "", 9.96, "10.0 %" },
        { "threshold", "", -9.96, "-10.0 dB" },
        { "debleed", "", 5.0, "5.0 %" },
        { "gatetolerance", "", 2.3, "2.3 dB" },
        // No unit: no trailing space.
        { "live", "", 1.0, "1.0" },
    };

    for (auto& c : cases)
    {
        // The last constructor argument selects the large layout; false gives the compact one,
        // which is enough for text formatting.
        Knob knob (processor.apvts, c.id, "Test", false);
        knob.minimumText = c.minimumText;
        // Synchronous notification so the value reaches any listeners before valueText is read.
        knob.slider.setValue (c.value, juce::sendNotificationSync);
        EXPECT_EQ (knob.valueText(), c.text) << c.id << " at " << c.value;
    }
}

TEST_F (KnobTest, ConstructionBindsTheSliderToTheParameter)
{
    Knob knob (processor.apvts, "sustain", "Sustain", false);

    EXPECT_EQ (knob.slider.getName(), "Sustain");
    EXPECT_EQ (knob.slider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (knob.slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (knob.getUnit(), "ms");
    EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), 20.0);
    EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), 2000.0);
    // The sustain default is 800 ms, within its 20..2000 range.
    EXPECT_NEAR (knob.slider.getValue(), 800.0, 1e-3);

    const auto rotary = knob.slider.getRotaryParameters();
    // The dial sweeps 1.5 pi, from lower left at 1.25 pi round through the top to lower right at
    // 2.75 pi, and stops at both ends.
    EXPECT_FLOAT_EQ (rotary.startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (rotary.endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
    EXPECT_TRUE (rotary.stopAtEnd);

    // A host change reaches the slider, and a slider change the parameter.
    setParameter ("sustain", 300.0f);
    EXPECT_NEAR (knob.slider.getValue(), 300.0, 0.01);
    knob.slider.setValue (1200.0, juce::sendNotificationSync);
    EXPECT_NEAR (parameterValue ("sustain"), 1200.0f, 0.01f);

    knob.setSize (90, 120);
    // The slider takes the knob's whole area; the title and value strips are painted over it.
    EXPECT_EQ (knob.slider.getBounds(), juce::Rectangle<int> (0, 0, 90, 120));
}

TEST_F (KnobTest, RebindingReplacesUnitRangeAndValue)
{
    Knob knob (processor.apvts, "debleed", "Low Cut", false);
    // debleed defaults to 50, which shows as "50 %" because values from 10 up print as whole
    // numbers.
    EXPECT_EQ (knob.valueText(), "50 %");

    knob.bindParameter (processor.apvts, "threshold");

    EXPECT_EQ (knob.getParameterID(), "threshold");
    EXPECT_EQ (knob.getUnit(), "dB");
    EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), -80.0);
    EXPECT_DOUBLE_EQ (knob.slider.getMaximum(), 0.0);
    EXPECT_EQ (knob.valueText(), "-30 dB");

    // The old parameter is let go: turning the knob moves only the new one.
    knob.slider.setValue (-50.0, juce::sendNotificationSync);
    EXPECT_NEAR (parameterValue ("threshold"), -50.0f, 1e-3f);
    // After rebinding, the slider writes only the new parameter, and a change to the old one no
    // longer moves it.
    EXPECT_NEAR (parameterValue ("debleed"), 50.0f, 1e-3f);
    setParameter ("debleed", 80.0f);
    EXPECT_NEAR (knob.slider.getValue(), -50.0, 1e-3);

    // Rebinding between the detector cut-offs, as the source tabs do.
    knob.bindParameter (processor.apvts, ZintraProcessor::gateLowParameterID (0));
    EXPECT_EQ (knob.getUnit(), "Hz");
    EXPECT_DOUBLE_EQ (knob.slider.getMinimum(), 20.0);
    // gateLowParameterID (0) names the kick's low cut-off, so the slider must show that
    // parameter's current value.
    EXPECT_NEAR (knob.slider.getValue(), parameterValue ("gatelow_kick"), 1e-3);
}

TEST_F (KnobTest, DoubleClickAndAltClickReturnToTheParameterDefault)
{
    const struct
    {
        const char* how;
        bool doubleClick;
    } gestures[] = { { "double-click", true }, { "alt-click", false } };

    for (auto& gesture : gestures)
    {
        // punch is set to 85 before each gesture so that the reset to its default of 20 can be
        // observed.
        Knob knob (processor.apvts, "punch", "Punch", false);
        knob.setSize (90, 120);
        setParameter ("punch", 85.0f);
        ASSERT_NEAR (knob.slider.getValue(), 85.0, 1e-3);

        if (gesture.doubleClick)
            knob.slider.mouseDoubleClick (zintra::test::mouseEventAt (knob.slider, { 45, 50 }, juce::ModifierKeys::leftButtonModifier, 2));
        else
            knob.slider.mouseDown (zintra::test::mouseEventAt (
                knob.slider, { 45, 50 }, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier)));

        // Both gestures put the parameter at its default, not just the slider.
        EXPECT_NEAR (parameterValue ("punch"), 20.0f, 1e-4f) << gesture.how;
        EXPECT_EQ (knob.valueText(), "20 %") << gesture.how;
    }
}

// A compact knob 120 x 160: title strip 20, dial 106 high, radius 50 around
// (60, 73); the value strip starts below the dial.
struct DialPoint
{
    // The angle is measured clockwise from straight up in radians, and the distance from the dial
    // centre in pixels.
    float angle, distance;
};

// Maps a dial point to the pixel that contains it. For example, angle 1.25 pi at distance 25 gives
// x = 60 - 17.68 = 42.32 and y = 73 + 17.68 = 90.68, so pixel (42, 90) at the lower left.
juce::Point<int> dialPixel (DialPoint p)
{
    const auto x = 60.0f + p.distance * std::sin (p.angle), y = 73.0f - p.distance * std::cos (p.angle);
    return { (int) std::floor (x), (int) std::floor (y) };
}

TEST_F (KnobTest, ArcAndPointerAtMinimumAndMaximum)
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    const DialPoint lowerLeft { 1.25f * pi, 25.0f }, lowerRight { 2.75f * pi, 25.0f };
    // trackEnd at 2.7 pi sits just short of the 2.75 pi end, so it lands on the arc rather than
    // past its cap.
    const DialPoint trackTop { 0.0f, 50.0f }, trackEnd { 2.7f * pi, 50.0f };

    const struct
    {
        const char* at;
        float value;
        juce::Colour top, end;
        bool pointerLeft;
    } cases[] = {
        { "minimum", 0.0f, theme::track, theme::track, true },
        { "maximum", 100.0f, theme::accent, theme::accent, false },
    };

    // At the minimum the whole track keeps the track colour and the pointer points lower left. At
    // the maximum the arc is accent from top to end and the pointer points lower right. The
    // opposite end shows the dial well.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.at);
        Knob knob (processor.apvts, "debleed", "De-Bleed", false);
        knob.setSize (120, 160);
        setParameter ("debleed", c.value);
        const auto image = render (knob);

        auto at = [&] (DialPoint p) { const auto q = dialPixel (p); return pixel (image, q.x, q.y); };

        EXPECT_TRUE (coloursNear (at (trackTop), c.top, 2));
        EXPECT_TRUE (coloursNear (at (trackEnd), c.end, 2));
        EXPECT_TRUE (coloursNear (at (c.pointerLeft ? lowerLeft : lowerRight), theme::text, 2));
        EXPECT_TRUE (coloursNear (at (c.pointerLeft ? lowerRight : lowerLeft), theme::knobWell, 2));
    }
}

// The title is text, so where it lies is judged by where any ink falls in the strip.
juce::Range<int> inkedColumns (const juce::Image& image, int top, int bottom)
{
    // Starts with an inverted range, so any inked pixel narrows it from both sides.
    int first = image.getWidth(), last = -1;
    for (int y = top; y < bottom; ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 60)
            {
                first = juce::jmin (first, x);
                last = juce::jmax (last, x);
            }
    // The end is one past the last inked column, so its length counts the inked columns.
    return { first, last + 1 };
}

TEST_F (KnobTest, TitleInsetLeftAlignsAShorterTitle)
{
    Knob knob (processor.apvts, "reduction", "Reduction", false);
    knob.setSize (200, 160);

    const auto centred = inkedColumns (render (knob), 0, 20);
    // A centred title leaves equal margins on both sides, within 2 pixels.
    EXPECT_NEAR (centred.getStart(), 200 - centred.getEnd(), 2);

    knob.titleInset = 60.0f;
    const auto inset = inkedColumns (render (knob), 0, 20);
    // With a 60-pixel inset the title starts at the left edge and must end within the remaining
    // 140 pixels.
    EXPECT_LT (inset.getStart(), 4);
    EXPECT_LE (inset.getEnd(), 140);
    EXPECT_LT (inset.getLength(), centred.getLength()); // size 12 instead of 14
}

TEST_F (KnobTest, CaptionShowsOnlyInTheCompactLayout)
{
    for (bool large : { true, false })
    {
        Knob knob (processor.apvts, "debleed", "De-Bleed", large);
        knob.setSize (200, 200);
        const auto without = render (knob);
        knob.caption = "tail protected";
        // Adding a caption must change the compact knob's image and leave the large one's
        // unchanged.
        EXPECT_EQ (sameImage (render (knob), without), large) << (large ? "large" : "compact");
    }
}

TEST_F (KnobTest, WritesReviewImage)
{
    // Three knobs in different states are rendered and stacked into one saved image for visual
    // review. The test only asserts that the file is not empty.
    Knob large (processor.apvts, "debleed", "De-Bleed", true);
    large.setSize (260, 260);
    setParameter ("debleed", 65.0f);

    Knob reduction (processor.apvts, "reduction", "Reduction", false);
    reduction.caption = "gate depth";
    reduction.minimumText = "FULL";
    reduction.titleInset = 60.0f;
    reduction.setSize (180, 170);

    Knob attack (processor.apvts, "gateattack", "Attack", false);
    attack.caption = "opening time";
    attack.minimumText = "AUTO";
    attack.setSize (120, 150);

    const auto file = zintra::test::saveReviewImage (
        zintra::test::stack ({ render (large), render (reduction), render (attack) }), "knobs");
    EXPECT_GT (file.getSize(), 0);
}
} // namespace
