#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zintra
{
// What differs between the editor's three button classes; the painting steps
// they share live in paintButtonFace.
struct ButtonLook
{
    float cornerRadius;
    float pressedBrightening;
    float hoverBrightening;
    float disabledAlpha; // 1 for a class that looks the same when disabled
    float fontSize;
};

struct ButtonColours
{
    juce::Colour face, outline, text;
};

ButtonColours buttonColours (const juce::Button& button, const ButtonLook& look,
                             bool highlighted, bool down);

// Fills and outlines the face, leaves the text colour current and returns the
// face's area.
juce::Rectangle<float> paintButtonFace (juce::Graphics& g, const juce::Button& button,
                                        const ButtonLook& look, bool highlighted, bool down);

void drawButtonText (juce::Graphics& g, const juce::Button& button, const ButtonLook& look,
                     juce::Rectangle<float> area);
} // namespace zintra
