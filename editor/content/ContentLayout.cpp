// ZintraContent, continued: where every child sits, and what is painted.

#include "BuildStamp.h"
#include "Theme.h"
#include "ZintraContent.h"

void ZintraContent::resized()
{
    // With the gate panel open the main layout starts at x 280: the panel sits at x 14 and is 252
    // wide, ending at 266, plus the 14 margin.
    const int x0 = gateExpanded ? 280 : 0;
    auto area = juce::Rectangle<int> (x0, 0, getWidth() - x0, getHeight()).reduced (14);

    // Rows are carved from the top in order. Their sum, 14 + 44 + 10 + 26 + 14 + 56 + 14 + 200 +
    // 14, puts the lower area at y 392, which paintedGeometry also hard-codes, so a height changed
    // here must change there too.
    area.removeFromTop (44); // header, painted
    area.removeFromTop (10);
    auto bar = area.removeFromTop (26);
    area.removeFromTop (14);
    auto tabRow = area.removeFromTop (56);
    area.removeFromTop (14);
    scope.setBounds (area.removeFromTop (200));
    area.removeFromTop (14);
    auto lower = area;

    // Left buttons are taken left to right, right buttons right to left, and the preset button
    // gets what is left; at width 760 that is 732 - 204 - 166 = 362.
    bypassButton.setBounds (bar.removeFromLeft (62));
    bar.removeFromLeft (6);
    slotAButton.setBounds (bar.removeFromLeft (28));
    bar.removeFromLeft (6);
    slotBButton.setBounds (bar.removeFromLeft (28));
    bar.removeFromLeft (6);
    copyButton.setBounds (bar.removeFromLeft (54));
    bar.removeFromLeft (6 + 8);
    redoButton.setBounds (bar.removeFromRight (46));
    bar.removeFromRight (6);
    undoButton.setBounds (bar.removeFromRight (46));
    bar.removeFromRight (8);
    saveButton.setBounds (bar.removeFromRight (54));
    bar.removeFromRight (6);
    presetButton.setBounds (bar);

    const int tabWidth = (std::max (getWidth() - x0, 28) - 52) / zintra::profile::numSources;
    for (int i = 0; i < sourceTabs.size(); ++i)
    {
        // Clamping to the row's remaining width keeps the last tab inside the row, and the 8-pixel
        // gap goes only between tabs.
        sourceTabs[i]->setBounds (tabRow.removeFromLeft (std::min (tabWidth, tabRow.getWidth())));
        if (i < sourceTabs.size() - 1)
            tabRow.removeFromLeft (8);
    }

    auto left = lower.removeFromLeft (150).reduced (12);
    if (! gateExpanded)
    {
        // Three knobs share the column height less two 10-pixel gaps; closed, the lower area is
        // 714 - 14 - 392 = 308 tall, the column 284, so k = 88.
        const int k = (left.getHeight() - 20) / 3;
        reductionKnob.setBounds (left.removeFromTop (k));
        left.removeFromTop (10);
        sustainKnob.setBounds (left.removeFromTop (k));
        left.removeFromTop (10);
        punchKnob.setBounds (left.removeFromTop (k));
        // Pinned to the reduction knob's top-right corner, so it must follow that knob's
        // setBounds.
        expandButton.setBounds (reductionKnob.getRight() - 58, reductionKnob.getY() + 1, 58, 18);
    }
    else
    {
        // With the panel open only punch stays in this column, 200 tall and centred vertically.
        punchKnob.setBounds (left.getX(), left.getY() + (left.getHeight() - 200) / 2, left.getWidth(), 200);
        // The panel fills the strip left of x0: 686 is 714 less both 14 margins.
        gatePanel.setBounds (14, 14, 252, 686);

        // g is in the panel's own coordinates, which suits the knobs that are its children;
        // expandButton stays a child of this component, so its position adds the panel's origin.
        auto g = gatePanel.getLocalBounds().reduced (12);
        expandButton.setBounds (gatePanel.getX() + g.getRight() - 68, gatePanel.getY() + 12, 68, 22);
        g.removeFromTop (50);
        // Four rows share the height less three 8-pixel gaps: (612 - 24) / 4 gives r = 147, and
        // (228 - 8) / 2 gives c = 110.
        const int r = (g.getHeight() - 24) / 4;
        const int c = (g.getWidth() - 8) / 2;

        // Each call consumes the next row from g, so the order of calls fixes the rows; the last
        // row leaves no trailing gap.
        const auto row = [&] (bool last) {
            auto cells = g.removeFromTop (r);
            if (! last)
                g.removeFromTop (8);
            auto leftCell = cells.removeFromLeft (c);
            cells.removeFromLeft (8);
            return std::make_pair (leftCell, cells);
        };

        auto [r1l, r1r] = row (false);
        reductionKnob.setBounds (r1l);
        sustainKnob.setBounds (r1r);
        auto [r2l, r2r] = row (false);
        attackKnob.setBounds (r2l);
        holdKnob.setBounds (r2r);
        auto [r3l, r3r] = row (false);
        toleranceKnob.setBounds (r3l);
        const int m = r3r.getY() + r / 2;
        lookaheadChip.setBounds (r3r.getX(), m - 32, r3r.getWidth(), 42);
        lookaheadLabel.setBounds (r3r.getX(), m + 14, r3r.getWidth(), 42);
        auto [r4l, r4r] = row (true);
        lowCutKnob.setBounds (r4l);
        highCutKnob.setBounds (r4r);
    }

    auto right = lower.removeFromRight (150).reduced (12);
    liveChip.setBounds (right.removeFromTop (48));
    right.removeFromTop (10);
    deltaChip.setBounds (right.removeFromTop (48));
    right.removeFromTop (10);
    ghostChip.setBounds (right.removeFromTop (48));
    right.removeFromTop (10);
    sidechainChip.setBounds (right.removeFromTop (48));
    meter.setBounds (right.removeFromBottom (44).translated (0, 4));

    // What remains between the two 150-wide columns goes to the de-bleed knob.
    debleedKnob.setBounds (lower.withTrimmedLeft (2).withTrimmedRight (2).reduced (12));
}

ZintraContent::PaintedGeometry ZintraContent::paintedGeometry (float W, float H, bool expanded,
                                                              juce::Rectangle<float> p)
{
    using R = juce::Rectangle<float>;
    PaintedGeometry geometry;
    // Depends only on its arguments; every width and height is clamped at zero, so a tiny size
    // gives empty rectangles rather than negative ones.
    geometry.frame = { 0.5f, 0.5f, std::max (W - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f) };

    if (expanded)
    {
        const float inner = std::max (p.getWidth() - 24.0f, 0.0f);
        // Up to 76 pixels at the right are kept clear of the titles for the panel's expand button.
        const float tw = inner - std::min (inner, 76.0f);
        geometry.gatePanelBox = p;
        geometry.gateTitle = R (p.getX() + 12.0f, p.getY() + 12.0f, tw, 22.0f);
        geometry.gateSubtitle = R (p.getX() + 12.0f, p.getY() + 35.0f, tw, 22.0f);
    }

    const float x0 = expanded ? 280.0f : 0.0f;
    const float left = std::min (W, x0) + 14.0f;
    const float hw = std::max (W - std::min (W, x0) - 28.0f, 0.0f);
    const float bw = std::min (hw, 150.0f);
    const float tw2 = std::min (hw - bw, 124.0f);
    // At width 760: hw = 732, brand 150, tagline 124, rest 458, and the version and status block
    // is 340 wide from x 406, ending at the right margin.
    const float rest = hw - bw - tw2;
    const float vw = std::min (rest, 340.0f);

    geometry.brand = R (left, 14.0f, bw, 14.0f);
    geometry.productName = R (left, 26.0f, bw, 30.0f);
    geometry.tagline = R (left + bw, 24.0f, tw2, 44.0f);
    geometry.version = R (left + bw + tw2 + rest - vw, 36.0f, vw, 22.0f);
    geometry.status = R (geometry.version.getX(), 14.0f, vw, 22.0f);

    const float top = 392.0f;
    // Panels start where resized's lower area does and end at the bottom margin: 714 - 406 gives
    // 308.
    const float lh = std::max (std::max (H - 28.0f, 0.0f) + 14.0f - top, 0.0f);
    const float lw = std::min (hw, 150.0f);
    const float rw = std::min (hw - lw, 150.0f);
    geometry.leftPanel = R (left, top, lw, lh);
    geometry.rightPanel = R (left + hw - rw, top, rw, lh);
    geometry.middlePanel = R (left + lw + 14.0f, top, std::max (hw - lw - rw - 28.0f, 0.0f), lh);
    return geometry;
}

void ZintraContent::paint (juce::Graphics& g)
{
    using namespace zintra;
    constexpr auto ellipsis = true;
    const auto geometry = paintedGeometry ((float) getWidth(), (float) getHeight(), gateExpanded,
                                           gatePanel.getBounds().toFloat());

    g.fillAll (theme::background);
    g.setColour (theme::line);
    g.drawRoundedRectangle (geometry.frame, 14.0f, 1.0f);

    if (gateExpanded)
    {
        g.setColour (theme::panel);
        g.fillRoundedRectangle (geometry.gatePanelBox, 10.0f);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (geometry.gatePanelBox, 10.0f, 1.0f);
        g.setFont (theme::condensed (19.0f, false));
        theme::drawFittedText (g, "GATE", geometry.gateTitle, juce::Justification::centredLeft, ellipsis);
        g.setColour (theme::textDim);
        g.setFont (theme::body (11.0f, false));
        theme::drawFittedText (g, "Advanced controls", geometry.gateSubtitle, juce::Justification::centredLeft, ellipsis);
    }

    g.setColour (theme::accent);
    g.setFont (theme::condensed (11.0f, false));
    theme::drawFittedText (g, "TERVALISCO", geometry.brand, juce::Justification::topLeft, ellipsis);
    g.setColour (theme::text);
    g.setFont (theme::condensed (28.0f, false));
    theme::drawFittedText (g, "ZINTRA", geometry.productName, juce::Justification::topLeft, ellipsis);
    g.setColour (theme::accent);
    g.setFont (theme::condensed (13.0f, false));
    theme::drawFittedText (g, tagline, geometry.tagline, juce::Justification::centredLeft, ellipsis);

    // Kept from the last paint so mouseDown tests the spot the text was drawn in; before the first
    // paint it is empty and clicks do nothing.
    versionArea = geometry.version;
    g.setColour (theme::textFaint);
    g.setFont (theme::body (10.0f, false));
    theme::drawFittedText (g, showBuildStamp ? zintra::buildStamp() : juce::String ("v") + JucePlugin_VersionString,
                           versionArea, juce::Justification::centredRight, false);

    const int source = processor.sourceIndex.load();
    // An out-of-range source counts as no model loaded and is never passed to isModelLoaded.
    const bool modelLoaded = source >= 0 && source < zintra::profile::numSources && processor.isModelLoaded (source);
    g.setColour (modelLoaded ? theme::accent : juce::Colour (0xffc9683f));
    theme::drawFittedText (g, statusText, geometry.status, juce::Justification::centredRight, false);

    g.setColour (theme::panel);
    for (const auto& box : { geometry.leftPanel, geometry.rightPanel, geometry.middlePanel })
        g.fillRoundedRectangle (box, 10.0f);
    g.setColour (theme::line);
    g.drawRoundedRectangle (geometry.leftPanel, 10.0f, 1.0f);
    g.drawRoundedRectangle (geometry.rightPanel, 10.0f, 1.0f);
    g.setColour (theme::accent);
    g.drawRoundedRectangle (geometry.middlePanel, 10.0f, 1.0f);
}

void ZintraContent::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.position;
    if (p.x >= versionArea.getX() && p.y >= versionArea.getY() && p.x < versionArea.getRight()
        && p.y < versionArea.getBottom())
    {
        showBuildStamp = ! showBuildStamp;
        repaint();
    }
}
