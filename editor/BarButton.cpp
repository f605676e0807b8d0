#include "BarButton.h"

#include "ButtonLook.h"

namespace
{
const zintra::ButtonLook look { 5.0f, 0.2f, 0.1f, 0.3f, 12.0f };
}

BarButton::BarButton (const juce::String& buttonText, bool togglesOnClick)
    : juce::Button (buttonText)
{
    // Command buttons leave the framework's setting alone: a click only runs onClick.
    if (togglesOnClick)
        setClickingTogglesState (true);
}

void BarButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = zintra::paintButtonFace (g, *this, look, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    zintra::drawButtonText (g, *this, look, area);
}
