#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A drum-source tab: a drawn drum icon above the source's name.
class SourceTab : public juce::Button
{
public:
    SourceTab (const juce::String& buttonText, int icon);

    // Strokes one drum shell in the current colour; `bottom` adds the snare wires.
    static void tambor (juce::Graphics&, juce::Rectangle<float> area, bool bottom, float thickness);

    struct Layout
    {
        juce::Rectangle<float> labelStrip;
        juce::Rectangle<float> iconSquare;
        float thickness;
    };

    // Where the label and the icon go inside the face's area.
    static Layout layoutFor (juce::Rectangle<float> area);

    const juce::int32 icon; // 0 kick, 1 snare, 2 snare bottom, anything else toms

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    static void drawIcon (juce::Graphics&, juce::int32 kind, juce::Rectangle<float> square, float thickness);
};
