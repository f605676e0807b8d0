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

void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                     juce::Justification justification, bool useEllipsis)
{
    // The layout was drawn for narrower typefaces than some systems' default
    // sans-serif; squeezing a few percent keeps a label whole where cutting it
    // would make it unreadable ("REDUCTI...").
    const auto font = g.getCurrentFont();
    const auto width = font.getStringWidthFloat (text);

    if (width > area.getWidth() && width > 0.0f)
    {
        auto squeezed = font;
        squeezed.setHorizontalScale (font.getHorizontalScale()
                                     * juce::jmax (minimumSqueeze, area.getWidth() / width));
        g.setFont (squeezed);
        g.drawText (text, area, justification, useEllipsis);
        g.setFont (font);
        return;
    }

    g.drawText (text, area, justification, useEllipsis);
}
} // namespace zintra::theme
