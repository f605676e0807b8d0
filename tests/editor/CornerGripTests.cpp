/*
 * Checks CornerGrip's line geometry and its resting appearance. gripLine turns a fraction and a
 * size into one diagonal of the grip. The render test checks the drawn pixels, then saves an
 * enlarged copy as a review image.
 */
#include "CornerGrip.h"
#include "Theme.h"
#include "WidgetTestSupport.h"

namespace
{
using namespace zintra;

TEST (CornerGrip, LinesRunFromTheBottomEdgeToTheRightEdge)
{
    // Each line runs from y = height - 2 on the bottom edge to x = width - 2 on the right edge,
    // and f sets how far along. For example, 20 by 20 at 0.5 gives (10, 18) to (18, 10), and 30 by
    // 20 at 0.5 gives (15, 18) to (28, 10).
    const struct
    {
        float width, height, f;
        juce::Line<float> line;
    } cases[] = {
        { 20, 20, 0.75f, { 14, 18, 18, 14 } },
        { 20, 20, 0.5f, { 10, 18, 18, 10 } },
        { 20, 20, 0.25f, { 6, 18, 18, 6 } },
        { 30, 20, 0.5f, { 15, 18, 28, 10 } },
        // Too small for a line: all three collapse onto (2, 2).
        { 4, 4, 0.25f, { 2, 2, 2, 2 } },
        { 3, 1, 0.75f, { 2, 2, 2, 2 } },
    };

    for (auto& c : cases)
    {
        const auto line = CornerGrip::gripLine (c.f, c.width, c.height);
        EXPECT_EQ (line.getStart(), c.line.getStart()) << c.width << "x" << c.height << " f " << c.f;
        EXPECT_EQ (line.getEnd(), c.line.getEnd()) << c.width << "x" << c.height << " f " << c.f;
    }
}

TEST (CornerGrip, RestingGripDrawsItsLinesInTheDimColour)
{
    juce::Component window;
    CornerGrip grip (&window, nullptr);
    grip.setSize (20, 20);
    const auto image = zintra::test::render (grip);

    // (14.5, 13.5) lies on the middle line x + y = 28.
    const auto onLine = image.getPixelAt (14, 13);
    EXPECT_GT (onLine.getAlpha(), 120);
    EXPECT_TRUE (zintra::test::coloursNear (onLine.withAlpha ((juce::uint8) 255), theme::textDim, 4));

    // Points away from the lines, including both far corners, stay fully transparent.
    for (auto corner : { juce::Point<int> (3, 3), juce::Point<int> (19, 19), juce::Point<int> (3, 17) })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y).getAlpha(), 0) << corner.toString();

    CornerGrip tiny (&window, nullptr);
    tiny.setSize (4, 4);
    // A 4 by 4 grip, whose lines collapse to a single point, is still rendered.
    zintra::test::render (tiny);

    auto sheet = zintra::test::stack ({ image.rescaled (80, 80, juce::Graphics::lowResamplingQuality) });
    EXPECT_GT (zintra::test::saveReviewImage (sheet, "corner-grip").getSize(), 0);
}
} // namespace
