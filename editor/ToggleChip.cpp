/*
 * A toggling button painted with the shared face, its label filling the face, dimmed to 35% when
 * disabled.
 */
#include "ToggleChip.h"

#include "ButtonLook.h"

namespace
{
const zintra::ButtonLook look { 8.0f, 0.12f, 0.12f, 0.35f, 15.0f };
}

ToggleChip::ToggleChip (const juce::String& buttonText)
    : juce::Button (buttonText)
{
    // Each click flips the toggle state.
    setClickingTogglesState (true);
}

void ToggleChip::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = zintra::paintButtonFace (g, *this, look, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    zintra::drawButtonText (g, *this, look, area);
}
