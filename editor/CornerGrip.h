#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's resize corner: three diagonal lines, lit while in use.
class CornerGrip : public juce::ResizableCornerComponent
{
public:
    CornerGrip (juce::Component* componentToResize, juce::ComponentBoundsConstrainer* boundsConstrainer);

    void paint (juce::Graphics&) override;

    // The line for fraction f (0.75, 0.5, 0.25) in a grip of the given size:
    // from the bottom edge to the right edge, inside a 2-pixel margin.
    static juce::Line<float> gripLine (float f, float width, float height);
};
