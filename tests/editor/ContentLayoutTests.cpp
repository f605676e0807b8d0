/*
 * Pins down the editor's geometry in its two widths: 760 by 714 closed, and 1040 by 714 with the
 * gate panel open. One table gives each child component's bounds in both states. Another gives the
 * rectangles paintedGeometry returns for the drawn frame, header and panels. Two paint tests
 * render the content into an image to check the status colour and the clickable version area.
 * Opening the panel shifts everything outside it right by 280 pixels: the panel sits at x 14 and
 * is 252 wide, with a 14-pixel gap after it.
 */
#include "content/ZintraContent.h"

#include <gtest/gtest.h>

namespace
{
// The accessor returns the live component, so one table entry serves both the closed and the open
// check.
struct BoundsCase
{
    const char* what;
    std::function<juce::Component& (ZintraContent&)> component;
    juce::Rectangle<int> closed; // empty: not placed while closed
    juce::Rectangle<int> open;   // in the gate panel's coordinates for its children
};

using R = juce::Rectangle<int>;

// The tabs are 177 wide with 8-pixel gaps and start at x 14, 199, 384 and 569. The row therefore
// ends at 746, the same right edge as the 732-wide scope. When open, the reduction and sustain
// knobs sit in the gate panel and their bounds are relative to it, while punch stays in the
// content at (306, 446) and grows to 200 high.
const BoundsCase layoutCases[] = {
    { "bypass", [] (ZintraContent& c) -> juce::Component& { return c.bypassButton; }, R (14, 68, 62, 26), R (294, 68, 62, 26) },
    { "A", [] (ZintraContent& c) -> juce::Component& { return c.slotAButton; }, R (82, 68, 28, 26), R (362, 68, 28, 26) },
    { "B", [] (ZintraContent& c) -> juce::Component& { return c.slotBButton; }, R (116, 68, 28, 26), R (396, 68, 28, 26) },
    { "copy", [] (ZintraContent& c) -> juce::Component& { return c.copyButton; }, R (150, 68, 54, 26), R (430, 68, 54, 26) },
    { "preset", [] (ZintraContent& c) -> juce::Component& { return c.presetButton; }, R (218, 68, 362, 26), R (498, 68, 362, 26) },
    { "save", [] (ZintraContent& c) -> juce::Component& { return c.saveButton; }, R (586, 68, 54, 26), R (866, 68, 54, 26) },
    { "undo", [] (ZintraContent& c) -> juce::Component& { return c.undoButton; }, R (648, 68, 46, 26), R (928, 68, 46, 26) },
    { "redo", [] (ZintraContent& c) -> juce::Component& { return c.redoButton; }, R (700, 68, 46, 26), R (980, 68, 46, 26) },
    { "tab 0", [] (ZintraContent& c) -> juce::Component& { return *c.sourceTabs[0]; }, R (14, 108, 177, 56), R (294, 108, 177, 56) },
    { "tab 1", [] (ZintraContent& c) -> juce::Component& { return *c.sourceTabs[1]; }, R (199, 108, 177, 56), R (479, 108, 177, 56) },
    { "tab 2", [] (ZintraContent& c) -> juce::Component& { return *c.sourceTabs[2]; }, R (384, 108, 177, 56), R (664, 108, 177, 56) },
    { "tab 3", [] (ZintraContent& c) -> juce::Component& { return *c.sourceTabs[3]; }, R (569, 108, 177, 56), R (849, 108, 177, 56) },
    { "scope", [] (ZintraContent& c) -> juce::Component& { return c.scope; }, R (14, 178, 732, 200), R (294, 178, 732, 200) },
    { "reduction", [] (ZintraContent& c) -> juce::Component& { return c.reductionKnob; }, R (26, 404, 126, 88), R (12, 62, 110, 147) },
    { "sustain", [] (ZintraContent& c) -> juce::Component& { return c.sustainKnob; }, R (26, 502, 126, 88), R (130, 62, 110, 147) },
    { "punch", [] (ZintraContent& c) -> juce::Component& { return c.punchKnob; }, R (26, 600, 126, 88), R (306, 446, 126, 200) },
    { "expand", [] (ZintraContent& c) -> juce::Component& { return c.expandButton; }, R (94, 405, 58, 18), R (186, 26, 68, 22) },
    { "debleed", [] (ZintraContent& c) -> juce::Component& { return c.debleedKnob; }, R (178, 404, 404, 284), R (458, 404, 404, 284) },
    { "live", [] (ZintraContent& c) -> juce::Component& { return c.liveChip; }, R (608, 404, 126, 48), R (888, 404, 126, 48) },
    { "delta", [] (ZintraContent& c) -> juce::Component& { return c.deltaChip; }, R (608, 462, 126, 48), R (888, 462, 126, 48) },
    { "ghost", [] (ZintraContent& c) -> juce::Component& { return c.ghostChip; }, R (608, 520, 126, 48), R (888, 520, 126, 48) },
    { "sidechain", [] (ZintraContent& c) -> juce::Component& { return c.sidechainChip; }, R (608, 578, 126, 48), R (888, 578, 126, 48) },
    { "meter", [] (ZintraContent& c) -> juce::Component& { return c.meter; }, R (608, 648, 126, 44), R (888, 648, 126, 44) },
    { "gate panel", [] (ZintraContent& c) -> juce::Component& { return c.gatePanel; }, R(), R (14, 14, 252, 686) },
    { "attack", [] (ZintraContent& c) -> juce::Component& { return c.attackKnob; }, R(), R (12, 217, 110, 147) },
    { "hold", [] (ZintraContent& c) -> juce::Component& { return c.holdKnob; }, R(), R (130, 217, 110, 147) },
    { "tolerance", [] (ZintraContent& c) -> juce::Component& { return c.toleranceKnob; }, R(), R (12, 372, 110, 147) },
    { "lookahead chip", [] (ZintraContent& c) -> juce::Component& { return c.lookaheadChip; }, R(), R (130, 413, 110, 42) },
    { "lookahead label", [] (ZintraContent& c) -> juce::Component& { return c.lookaheadLabel; }, R(), R (130, 459, 110, 42) },
    { "low cut", [] (ZintraContent& c) -> juce::Component& { return c.lowCutKnob; }, R(), R (12, 527, 110, 147) },
    { "high cut", [] (ZintraContent& c) -> juce::Component& { return c.highCutKnob; }, R(), R (130, 527, 110, 147) },
};

TEST (ContentLayout, EveryChildSitsWhereTheLayoutPutsItInBothWidths)
{
    ZintraProcessor processor;
    ZintraContent content (processor);
    ASSERT_EQ (content.getLocalBounds(), R (0, 0, 760, 714));

    for (const auto& c : layoutCases)
    {
        // The gate panel and the controls only it holds have empty closed bounds, so they are
        // skipped while closed.
        if (! c.closed.isEmpty())
        {
            EXPECT_EQ (c.component (content).getBounds(), c.closed) << c.what << " closed";
        }
    }

    // setGateExpanded must resize the content to 1040 wide and lay every child out again before
    // the open bounds are read.
    content.setGateExpanded (true);
    ASSERT_EQ (content.getLocalBounds(), R (0, 0, 1040, 714));
    for (const auto& c : layoutCases)
        EXPECT_EQ (c.component (content).getBounds(), c.open) << c.what << " open";

    // When open, the reduction knob's parent is the gate panel, while punch stays a direct child
    // of the content.
    EXPECT_EQ (content.reductionKnob.getParentComponent(), &content.gatePanel);
    EXPECT_EQ (content.punchKnob.getParentComponent(), &content);
}

TEST (ContentLayout, PaintedHeaderAndPanelsInBothWidths)
{
    using F = juce::Rectangle<float>;
    using G = ZintraContent::PaintedGeometry;
    // Each case names a PaintedGeometry member through a pointer to member, so one loop reads the
    // same item from both results.
    const std::tuple<const char*, F G::*, F, F> cases[] = {
        // item, closed (760 x 714), open (1040 x 714)
        { "frame", &G::frame, F (0.5f, 0.5f, 759, 713), F (0.5f, 0.5f, 1039, 713) },
        { "gate panel box", &G::gatePanelBox, F(), F (14, 14, 252, 686) },
        { "GATE", &G::gateTitle, F(), F (26, 26, 152, 22) },
        { "Advanced controls", &G::gateSubtitle, F(), F (26, 49, 152, 22) },
        { "brand", &G::brand, F (14, 14, 150, 14), F (294, 14, 150, 14) },
        { "product name", &G::productName, F (14, 26, 150, 30), F (294, 26, 150, 30) },
        { "tagline", &G::tagline, F (164, 24, 124, 44), F (444, 24, 124, 44) },
        { "status line", &G::status, F (406, 14, 340, 22), F (686, 14, 340, 22) },
        { "version", &G::version, F (406, 36, 340, 22), F (686, 36, 340, 22) },
        { "left panel", &G::leftPanel, F (14, 392, 150, 308), F (294, 392, 150, 308) },
        { "middle panel", &G::middlePanel, F (178, 392, 404, 308), F (458, 392, 404, 308) },
        { "right panel", &G::rightPanel, F (596, 392, 150, 308), F (876, 392, 150, 308) },
    };

    // The closed call passes an empty panel box and gets empty gate items back; the open call
    // passes the same box the gate panel component occupies.
    const auto closed = ZintraContent::paintedGeometry (760, 714, false, {});
    const auto open = ZintraContent::paintedGeometry (1040, 714, true, F (14, 14, 252, 686));
    for (const auto& [what, member, closedRect, openRect] : cases)
    {
        EXPECT_EQ (closed.*member, closedRect) << what << " closed";
        EXPECT_EQ (open.*member, openRect) << what << " open";
    }
    // The tagline's length is held at 13 characters.
    EXPECT_EQ (juce::String (ZintraContent::tagline).length(), 13);
}

// How close the nearest pixel of the area comes to a colour (0 = exact).
int nearestDistance (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    // The start value is far above any real distance, which is at most 765 (3 × 255), so an empty
    // area returns 1 << 30. Alpha is not counted.
    int best = 1 << 30;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            const int d = std::abs (p.getRed() - colour.getRed()) + std::abs (p.getGreen() - colour.getGreen())
                          + std::abs (p.getBlue() - colour.getBlue());
            best = std::min (best, d);
        }
    return best;
}

TEST (ContentLayout, StatusLineShowsWhenTheSelectedSourceHasNoModel)
{
    const auto accent = juce::Colour (0xfff28b30), warning = juce::Colour (0xffc9683f);
    for (const bool loaded : { true, false })
    {
        SCOPED_TRACE (loaded ? "model loaded" : "no model");
        ZintraProcessor processor;
        // Source 2's estimator is marked loaded or not. The status line must lean towards the
        // accent colour when it is loaded and towards the warning colour when it is not.
        processor.sourceIndex = 2;
        processor.estimators[2].loaded = loaded;
        ZintraContent content (processor);
        // A fixed status text means only the colour differs between the two cases.
        content.statusText = "FULL PRECISION  |  21 ms LATENCY  |  HOST COMPENSATED";

        juce::Image image (juce::Image::RGB, content.getWidth(), content.getHeight(), true);
        juce::Graphics g (image);
        content.paint (g);

        // This is the closed status rectangle that paintedGeometry gives.
        const juce::Rectangle<int> statusArea (406, 14, 340, 22);
        const int toAccent = nearestDistance (image, statusArea, accent);
        const int toWarning = nearestDistance (image, statusArea, warning);
        // The test compares which colour comes nearer rather than looking for an exact match,
        // because antialiased text blends with the background.
        EXPECT_LT (loaded ? toAccent : toWarning, loaded ? toWarning : toAccent);
    }
}

TEST (ContentLayout, PaintPlacesTheVersionAreaAndClicksToggleTheBuildStamp)
{
    ZintraProcessor processor;
    ZintraContent content (processor);
    EXPECT_TRUE (content.versionArea.isEmpty()) << "no switch before the first paint";

    const auto paint = [&] {
        juce::Image image (juce::Image::ARGB, content.getWidth(), content.getHeight(), true);
        juce::Graphics g (image);
        content.paint (g);
    };
    const auto press = [&] (float x, float y) {
        const auto source = juce::Desktop::getInstance().getMainMouseSource();
        content.mouseDown (juce::MouseEvent (source, { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &content, &content,
                                             juce::Time(), { x, y }, juce::Time(), 1, false));
    };

    // Painting records the version line as the clickable area, at (406, 36, 340, 22) while closed.
    paint();
    EXPECT_EQ (content.versionArea, juce::Rectangle<float> (406, 36, 340, 22));
    press (410.0f, 40.0f);
    EXPECT_TRUE (content.showBuildStamp);
    // (745, 57) lies just inside the far corner, since the right edge is at 746 and the bottom at
    // 58, so a second click turns the stamp off.
    press (745.0f, 57.0f);
    EXPECT_FALSE (content.showBuildStamp);
    press (410.0f, 20.0f); // the status line above
    press (20.0f, 20.0f);  // the brand
    EXPECT_FALSE (content.showBuildStamp);

    content.setGateExpanded (true);
    paint();
    EXPECT_EQ (content.versionArea, juce::Rectangle<float> (686, 36, 340, 22));
    // Once the panel is open the area starts at x 686, so (406, 36), the old corner, no longer
    // toggles the stamp.
    press (406.0f, 36.0f);
    EXPECT_FALSE (content.showBuildStamp);
}
} // namespace
