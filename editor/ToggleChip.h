#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// An on/off switch: LIVE, LISTEN REMOVED, GHOST NOTES, SIDECHAIN, LOOKAHEAD.
class ToggleChip : public juce::Button
{
public:
    explicit ToggleChip (const juce::String& buttonText);

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
