/*
 * Tests SourceTab, the toggle tab that shows a drum source as an icon above a label. layoutFor
 * splits an area into a label strip, an icon square and a line thickness, and the cases cover
 * areas too small for an icon or for anything at all. The tambor drawing routine is checked on its
 * own through alpha probes of a white stroke on a transparent image. Rendered tabs then show that
 * the icon index picks the drawing and that on, off and disabled states colour it as expected. The
 * drumSources table is checked for the four tabs in order.
 */
#include "DrumSources.h"
#include "SourceTab.h"
#include "Theme.h"
#include "WidgetTestSupport.h"

namespace
{
using namespace zintra;
using zintra::test::coloursNear;
using zintra::test::pixel;
using zintra::test::render;
using zintra::test::sameImage;

using Rect = juce::Rectangle<float>;

TEST (SourceTab, LayoutOfLabelStripIconSquareAndThickness)
{
    const struct
    {
        int width, height;
        Rect strip, square;
        float thickness;
    } cases[] = {
        { 100, 100, { 7.5f, 81.5f, 85.0f, 11.0f }, { 14.5f, 7.5f, 71.0f, 71.0f }, 0.055f * 71.0f },
        { 200, 60, { 7.5f, 41.5f, 185.0f, 11.0f }, { 84.5f, 7.5f, 31.0f, 31.0f }, 0.055f * 31.0f },
        // The gap under the icon shrinks to what is left; a 1-pixel icon keeps the minimum line.
        { 40, 30, { 7.5f, 11.5f, 25.0f, 11.0f }, { 19.5f, 7.5f, 1.0f, 1.0f }, 1.2f },
        { 40, 27, { 7.5f, 8.5f, 25.0f, 11.0f }, { 20.0f, 7.5f, 0.0f, 0.0f }, 1.2f },
        // An area 19 high: the inner height of 5 is all label, no icon.
        { 80, 20, { 7.5f, 7.5f, 65.0f, 5.0f }, { 40.0f, 7.5f, 0.0f, 0.0f }, 1.2f },
        { 10, 10, { 7.5f, 7.5f, 0.0f, 0.0f }, { 7.5f, 7.5f, 0.0f, 0.0f }, 1.2f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        const Rect area { 0.5f, 0.5f, (float) c.width - 1.0f, (float) c.height - 1.0f };
        const auto layout = SourceTab::layoutFor (area);

        EXPECT_EQ (layout.labelStrip, c.strip) << layout.labelStrip.toString();
        EXPECT_NEAR (layout.iconSquare.getX(), c.square.getX(), 1e-4f);
        EXPECT_NEAR (layout.iconSquare.getY(), c.square.getY(), 1e-4f);
        EXPECT_NEAR (layout.iconSquare.getWidth(), c.square.getWidth(), 1e-4f);
        EXPECT_NEAR (layout.iconSquare.getHeight(), c.square.getHeight(), 1e-4f);
        EXPECT_NEAR (layout.thickness, c.thickness, 1e-5f);
    }
}

juce::Image drawShell (bool bottom)
{
    // A cleared 100 x 80 ARGB image, so every stroked pixel stands out by its alpha alone.
    juce::Image image (juce::Image::ARGB, 100, 80, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    // Draws the shell with a line thickness of 2; the bottom flag adds the snare wires.
    SourceTab::tambor (g, { 10.0f, 10.0f, 80.0f, 60.0f }, bottom, 2.0f);
    return image;
}

// Shell in (10, 10, 80, 60): head radii 40 and 12, sides from y 22 to 58,
// bottom rim lowest at y 70.
TEST (SourceTab, TamborStrokesHeadSidesAndBottomRim)
{
    const auto image = drawShell (false);

    const struct { int x, y; bool inked; const char* where; } probes[] = {
        { 49, 9, true, "top of the head" },
        { 49, 33, true, "front of the head" },
        { 9, 40, true, "left side" },
        { 90, 40, true, "right side" },
        { 49, 69, true, "lowest point of the rim" },
        { 49, 46, false, "inside the shell" },
        { 49, 57, false, "rim centre, where a wire would be" },
        { 5, 40, false, "outside the shell" },
    };

    // A pixel counts as inked only above alpha 200, so anti-aliased edges near a probe don't pass
    // as strokes.
    for (auto& p : probes)
        EXPECT_EQ (pixel (image, p.x, p.y).getAlpha() > 200, p.inked) << p.where;
}

TEST (SourceTab, TamborBottomAddsThreeWiresInsideTheRim)
{
    const auto plain = drawShell (false);
    const auto wired = drawShell (true);

    for (int y : { 51, 57, 63 }) // yBot - ry/2, yBot, yBot + ry/2, wires 1.5 thick
    {
        EXPECT_GT (wired.getPixelAt (50, y).getAlpha(), 100) << y;
        // The plain shell leaves these rows empty, so any ink at them comes from the wires alone.
        EXPECT_EQ (plain.getPixelAt (50, y).getAlpha(), 0) << y;
    }

    // The middle wire reaches 0.92 of the head's radius: to x 86.8, not 88.
    EXPECT_GT (wired.getPixelAt (85, 57).getAlpha(), 100);
    EXPECT_EQ (wired.getPixelAt (88, 57).getAlpha(), 0);
}

juce::Image renderTab (int icon, bool on = false, bool enabled = true)
{
    // A 100 x 100 tab set without notification, so no click handling runs while it is prepared.
    SourceTab tab ("TAB", icon);
    tab.setSize (100, 100);
    tab.setToggleState (on, juce::dontSendNotification);
    tab.setEnabled (enabled);
    return render (tab);
}

TEST (SourceTab, EveryOtherIconKindDrawsTheTomShells)
{
    // Icons 0 to 2 have their own drawings. The tests show that 3, 7 and -1 all draw the same toms
    // image.
    const auto toms = renderTab (3);
    EXPECT_TRUE (sameImage (renderTab (7), toms));
    EXPECT_TRUE (sameImage (renderTab (-1), toms));

    const juce::Image kinds[] = { renderTab (0), renderTab (1), renderTab (2), toms };
    // Each of the six pairs among the four kinds must differ.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_FALSE (sameImage (kinds[a], kinds[b])) << a << " vs " << b;
}

// In a 100 x 100 tab the kick's rings centre on (50, 43) with radii 35.5 and 12.07.
TEST (SourceTab, KickRingsSitInTheIconSquareInTheTextColour)
{
    for (bool on : { false, true })
    {
        // Off, the rings use the dim text colour on the panel face; on, the accent on the accent
        // fill.
        const auto image = renderTab (0, on);
        const auto ink = on ? theme::accent : theme::textDim;
        const auto face = on ? theme::accentFill : theme::panel;

        // Probes on the vertical through the centre: y 8 is 43 - 35.5 on the outer ring, and y 30
        // is about 43 - 12.07 on the inner one.
        EXPECT_TRUE (coloursNear (pixel (image, 49, 8), ink, 3)) << "outer ring";
        EXPECT_TRUE (coloursNear (pixel (image, 49, 30), ink, 3)) << "inner ring";
        EXPECT_TRUE (coloursNear (pixel (image, 49, 20), face, 2)) << "between the rings";
        EXPECT_TRUE (coloursNear (pixel (image, 49, 42), face, 2)) << "centre";
    }
}

TEST (SourceTab, DisabledTabLooksLikeAnEnabledOne)
{
    for (bool on : { false, true })
        EXPECT_TRUE (sameImage (renderTab (2, on, false), renderTab (2, on, true)));
}

TEST (SourceTab, TablesListTheFourDrumSourcesInOrder)
{
    ASSERT_EQ (std::size (drumSources), 4u);
    const char* names[] = { "KICK", "SNARE", "SNARE BTM", "TOMS" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_STREQ (drumSources[i].tabText, names[i]);
        // Each source's icon index equals its position, so the four tabs show kick, snare, snare
        // bottom and toms drawings in that order.
        EXPECT_EQ (drumSources[i].tabIcon, i);
    }
}

TEST (SourceTab, WritesReviewImage)
{
    juce::Array<juce::Image> rows;
    for (bool on : { false, true })
    {
        // One row per toggle state: four 100-pixel tabs placed 104 apart, leaving 4-pixel gaps.
        juce::Image row (juce::Image::ARGB, 4 * 104, 72, true, juce::SoftwareImageType());
        juce::Graphics g (row);
        for (int i = 0; i < 4; ++i)
        {
            SourceTab tab (drumSources[i].tabText, drumSources[i].tabIcon);
            tab.setSize (100, 72);
            tab.setToggleState (on, juce::dontSendNotification);
            g.drawImageAt (render (tab), i * 104, 0);
        }
        rows.add (row);
    }

    SourceTab squat ("SNARE BTM", 2);
    // A tab only 20 high, whose layout leaves no room for the icon.
    squat.setSize (100, 20);
    rows.add (render (squat));

    const auto file = zintra::test::saveReviewImage (zintra::test::stack (rows), "source-tabs");
    EXPECT_GT (file.getSize(), 0);
}
} // namespace
