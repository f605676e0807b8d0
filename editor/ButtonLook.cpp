/*
 * Shared painting for buttons that differ only by a ButtonLook. buttonColours picks the colours
 * from the toggle, press, hover and enabled states, and paintButtonFace fills and outlines the
 * face with them. drawButtonText must follow paintButtonFace, because it writes the label in the
 * text colour that paintButtonFace leaves set.
 */
#include "ButtonLook.h"

#include "Theme.h"

namespace zintra
{
ButtonColours buttonColours (const juce::Button& button, const ButtonLook& look,
                             bool highlighted, bool down)
{
    ButtonColours colours;

    // A button that is on takes the accent colours, whatever its press or hover state.
    if (button.getToggleState())
    {
        colours = { theme::accentFill, theme::accent, theme::accent };
    }
    else
    {
        // A press wins over hover; with neither, the plain panel colour is used.
        const float brightening = down ? look.pressedBrightening
                                       : highlighted ? look.hoverBrightening : 0.0f;
        colours = { brightening > 0.0f ? theme::panel.brighter (brightening) : theme::panel,
                    theme::line, theme::textDim };
    }

    // A disabledAlpha of 1 skips the dimming; 0.35 scales each colour's alpha to 35%.
    if (look.disabledAlpha < 1.0f && ! button.isEnabled())
    {
        colours.face = colours.face.withMultipliedAlpha (look.disabledAlpha);
        colours.outline = colours.outline.withMultipliedAlpha (look.disabledAlpha);
        colours.text = colours.text.withMultipliedAlpha (look.disabledAlpha);
    }

    return colours;
}

juce::Rectangle<float> paintButtonFace (juce::Graphics& g, const juce::Button& button,
                                        const ButtonLook& look, bool highlighted, bool down)
{
    // Half a pixel in, so the 1-pixel outline lands on whole pixels.
    const auto area = button.getLocalBounds().toFloat().reduced (0.5f);
    const auto colours = buttonColours (button, look, highlighted, down);

    g.setColour (colours.face);
    g.fillRoundedRectangle (area, look.cornerRadius);
    g.setColour (colours.outline);
    g.drawRoundedRectangle (area, look.cornerRadius, 1.0f);
    g.setColour (colours.text);
    return area;
}

void drawButtonText (juce::Graphics& g, const juce::Button& button, const ButtonLook& look,
                     juce::Rectangle<float> area)
{
    g.setFont (theme::condensed (look.fontSize, true));
    theme::drawFittedText (g, button.getButtonText(), area, juce::Justification::centred, true);
}
} // namespace zintra
