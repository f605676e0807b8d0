#pragma once

#include "processor/ZintraProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The output section: left and right level bars on a -60..0 dB scale, the
// output-gain readout, and the "outputgain" fader lying invisibly over the
// bars with a thumb and a 0 dB mark that the meter draws itself.
class OutputMeter : public juce::Component,
                    private juce::Timer
{
public:
    explicit OutputMeter (ZintraProcessor& processor);
    ~OutputMeter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The readout of the fader's current gain, as painted.
    juce::String readoutText() const;

    class TransparentFader : public juce::LookAndFeel_V4
    {
    public:
        void drawLinearSlider (juce::Graphics&, int, int, int, int, float, float, float,
                               juce::Slider::SliderStyle, juce::Slider&) override {}
        // The framework spreads the range over x = 2 .. width - 2, where the thumb is drawn.
        int getSliderThumbRadius (juce::Slider&) override { return 2; }
    };

private:
    void timerCallback() override;

    TransparentFader faderLook;
    ZintraProcessor& processor;
    juce::Slider fader;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputMeter)
};
