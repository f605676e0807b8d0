#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's palette and fonts; every widget draws with these and nothing else.
namespace zintra::theme
{
inline const juce::Colour background { 0xff1b1c16 };
inline const juce::Colour panel { 0xff24261f };
inline const juce::Colour panelDark { 0xff121310 };
inline const juce::Colour knobWell { 0xff0a0c09 };
inline const juce::Colour line { 0xff33352d };
inline const juce::Colour track { 0xff121310 };
inline const juce::Colour text { 0xffd8d1c0 };
inline const juce::Colour textDim { 0xff9a9488 };
inline const juce::Colour textFaint { 0xff6f6a60 };
inline const juce::Colour accent { 0xfff28b30 };
inline const juce::Colour accentFill { 0xff3a2512 };
inline const juce::Colour bleed { 0xffc85134 };
inline const juce::Colour waveKept { 0xff8d9a7e };

// Both use the framework's default sans-serif: no typeface is compiled in.
juce::Font body (float size, bool bold);

// Always bold; `bold` is accepted so call sites read like body().
juce::Font condensed (float size, bool bold);

// The narrowest a text may be squeezed, as a share of its font's own width,
// before it is shortened.
inline constexpr float minimumSqueeze = 0.7f;

// One line of text in the current font. A text too wide for `area` is first
// squeezed horizontally, down to minimumSqueeze; only a text still too wide
// then ends in an ellipsis (or, without useEllipsis, is cut short).
void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                     juce::Justification justification, bool useEllipsis);
} // namespace zintra::theme
