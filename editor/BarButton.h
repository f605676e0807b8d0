#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A button of the top bar (and the gate panel's EXPAND/BASIC).
class BarButton : public juce::Button
{
public:
    BarButton (const juce::String& buttonText, bool togglesOnClick);

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
