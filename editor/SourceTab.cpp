/*
 * Paints a drum-source tab that toggles on click: the shared face from paintButtonFace, then a
 * line icon and the name placed by layoutFor. drawIcon draws two rings, one shell or two shells
 * depending on the kind. tambor strokes each shell in the text colour that paintButtonFace left
 * current.
 */
#include "SourceTab.h"

#include "ButtonLook.h"

namespace
{
// A tab looks the same enabled or disabled.
const zintra::ButtonLook look { 8.0f, 0.12f, 0.12f, 1.0f, 10.0f };

void stroke (juce::Graphics& g, const juce::Path& path, float thickness)
{
    g.strokePath (path, juce::PathStrokeType (thickness));
}
} // namespace

SourceTab::SourceTab (const juce::String& buttonText, int iconKind)
    : juce::Button (buttonText), icon (iconKind)
{
    setClickingTogglesState (true);
}

SourceTab::Layout SourceTab::layoutFor (juce::Rectangle<float> area)
{
    // E.g. a 70 by 80 area leaves 56 by 66, then 56 by 52 after the 11-pixel label and 3-pixel
    // gap, so the icon is 52 pixels square with a stroke of about 2.9.
    auto inner = area.reduced (7.0f);

    // Each cut is limited to what is left, so a tiny tab gets empty rectangles.
    const auto labelHeight = juce::jmin (11.0f, inner.getHeight());
    const auto labelStrip = inner.removeFromBottom (labelHeight);
    inner.removeFromBottom (juce::jmin (3.0f, inner.getHeight()));

    const auto side = juce::jmin (inner.getWidth(), inner.getHeight());
    const auto iconSquare = juce::Rectangle<float> (side, side).withCentre (inner.getCentre());

    return { labelStrip, iconSquare, juce::jmax (0.055f * side, 1.2f) };
}

void SourceTab::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = zintra::paintButtonFace (g, *this, look, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    const auto layout = layoutFor (area);

    drawIcon (g, icon, layout.iconSquare, layout.thickness);
    zintra::drawButtonText (g, *this, look, layout.labelStrip);
}

void SourceTab::drawIcon (juce::Graphics& g, juce::int32 kind, juce::Rectangle<float> square, float t)
{
    const auto x = square.getX(), y = square.getY(), s = square.getWidth();

    switch (kind)
    {
        case 0:
        {
            juce::Path rings;
            rings.addEllipse (square);
            // The inner ring is inset a third of the side from each edge.
            rings.addEllipse (square.reduced (0.33f * s));
            stroke (g, rings, t);
            break;
        }
        case 1:
        case 2:
            // Kinds 1 and 2 share one shell; only kind 2 adds the wires.
            tambor (g, { x, y + 0.06f * s, s, s - 0.12f * s }, kind == 2, t);
            break;
        default:
            // Any other kind draws a shorter shell at the left and a taller one at the right.
            tambor (g, { x, y + 0.22f * s, 0.42f * s, 0.78f * s }, false, 0.9f * t);
            tambor (g, { x + 0.5f * s, y + 0.04f * s, 0.5f * s, 0.96f * s }, false, t);
            break;
    }
}

void SourceTab::tambor (juce::Graphics& g, juce::Rectangle<float> area, bool bottom, float thickness)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    // Each head is an ellipse 0.4 h tall, so its rim sits 0.2 h in, where the sides start and end.
    const auto ry = 0.2f * h, rx = w / 2.0f, cx = x + w / 2.0f;
    const auto yTop = y + ry, yBot = y + h - ry;

    juce::Path shell;
    shell.addEllipse (x, y, w, 0.4f * h);
    shell.startNewSubPath (x, yTop);
    shell.lineTo (x, yBot);
    shell.startNewSubPath (x + w, yTop);
    shell.lineTo (x + w, yBot);
    shell.startNewSubPath (x + w, yBot);
    // Pi/2 to 3 pi/2 is the front half of the bottom head, from the right side round the bottom to
    // the left.
    shell.addCentredArc (cx, yBot, rx, ry, 0.0f, juce::MathConstants<float>::halfPi,
                         1.5f * juce::MathConstants<float>::pi, false);
    stroke (g, shell, thickness);

    if (! bottom)
        return;

    // The outer wires sit half a head-radius off the rim, where the head's
    // ellipse is sin(60 deg) of its full width.
    const auto outer = 0.92f * 0.8660254f * rx, middle = 0.92f * rx;
    juce::Path wires;
    wires.startNewSubPath (cx - outer, yBot - ry / 2.0f);
    wires.lineTo (cx + outer, yBot - ry / 2.0f);
    wires.startNewSubPath (cx - middle, yBot);
    wires.lineTo (cx + middle, yBot);
    wires.startNewSubPath (cx - outer, yBot + ry / 2.0f);
    wires.lineTo (cx + outer, yBot + ry / 2.0f);
    stroke (g, wires, 0.75f * thickness);
}
