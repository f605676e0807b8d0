/*
 * Draws the resize corner as three strokes from gripLine, in the accent colour while hovered or
 * dragged.
 */
#include "CornerGrip.h"

#include "Theme.h"

CornerGrip::CornerGrip (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer)
    : juce::ResizableCornerComponent (componentToResize, boundsConstrainer)
{
}

juce::Line<float> CornerGrip::gripLine (float f, float width, float height)
{
    // E.g. a 16 by 16 grip gives gw 12, so f 0.5 runs from (8, 14) to (14, 8); a grip under 4
    // pixels each way shrinks the lines to a point.
    const auto gw = juce::jmax (width - 4.0f, 0.0f), gh = juce::jmax (height - 4.0f, 0.0f);
    return { 2.0f + f * gw, 2.0f + gh, 2.0f + gw, 2.0f + f * gh };
}

void CornerGrip::paint (juce::Graphics& g)
{
    g.setColour (isMouseOverOrDragging() ? zintra::theme::accent : zintra::theme::textDim);

    const auto width = (float) getWidth(), height = (float) getHeight();
    for (auto f : { 0.75f, 0.5f, 0.25f })
        g.drawLine (gripLine (f, width, height), 1.4f);
}
