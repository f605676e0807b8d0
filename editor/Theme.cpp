#include "Theme.h"

namespace zintra::theme
{
juce::Font body (float size, bool bold)
{
    return juce::Font (size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::Font condensed (float size, bool)
{
    juce::Font font (size, juce::Font::bold);
    font.setHorizontalScale (0.9f);
    font.setExtraKerningFactor (0.07f);
    return font;
}
} // namespace zintra::theme
