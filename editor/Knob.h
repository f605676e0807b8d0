#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zintra
{
// Lets a slider take the mouse while the knob draws everything itself.
class InvisibleSliderLNF : public juce::LookAndFeel_V4
{
public:
    void drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) override {}
};

// A rotary control for one float parameter: title, well, arcs, pointer, value
// text and (compact layout) a caption. An invisible slider over the whole knob
// holds the value and handles the mouse.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID,
          juce::String label, bool large);
    ~Knob() override;

    // Moves the knob to another parameter, taking its range, value and unit.
    void bindParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID);

    juce::String valueText() const;

    const juce::String& getParameterID() const noexcept { return paramId; }
    const juce::String& getUnit() const noexcept { return unit; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    const bool large;
    InvisibleSliderLNF sliderLook;

public:
    // Written directly by the owner; each takes effect at the next paint.
    juce::String label;

private:
    juce::String unit;

public:
    juce::String caption;
    juce::String minimumText;

private:
    juce::String paramId;

public:
    float titleInset = 0.0f;
    juce::Slider slider;

private:
    // Declared after the slider, so it lets go of the slider before the slider goes.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};
} // namespace zintra
