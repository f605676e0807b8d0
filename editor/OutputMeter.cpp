/*
 * The output section: a 41 ms timer repaints so the two bars follow the processor's atomic output
 * levels. An invisible fader bound to the output-gain parameter takes the mouse, and paint draws
 * the fader's thumb, 0 dB mark and readout from its value.
 */
#include "OutputMeter.h"

#include "ParameterIDs.h"
#include "Theme.h"

#include <cmath>

namespace
{
// Above 0 dBFS the bar turns from the accent to this warning red.
const juce::Colour overColour { 0xffe36851 };
} // namespace

OutputMeter::OutputMeter (ZintraProcessor& p)
    : processor (p)
{
    fader.setSliderStyle (juce::Slider::LinearHorizontal);
    fader.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // Draws nothing; its thumb radius of 2 sets the travel that paint assumes.
    fader.setLookAndFeel (&faderLook);
    fader.setName ("Output Gain");
    fader.setTooltip ("Output level. Double-click to reset to 0 dB. The minimum position mutes.");
    fader.onValueChange = [this] { repaint(); };
    addAndMakeVisible (fader);

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.apvts, zintra::paramID::outputGain, fader);
    fader.setDoubleClickReturnValue (true, 0.0);

    startTimer (41);
}

OutputMeter::~OutputMeter()
{
    fader.setLookAndFeel (nullptr);
}

void OutputMeter::timerCallback()
{
    repaint();
}

void OutputMeter::resized()
{
    // Starts below the 14-pixel title row and covers both bars.
    fader.setBounds (0, 14, getWidth(), 26);
}

juce::String OutputMeter::readoutText() const
{
    const auto gain = (float) fader.getValue();

    // The same limits as the engine's gain stage: mute at the bottom, exact unity near 0.
    if (gain <= -59.95f)
        return "-inf dB";

    // E.g. 3.04 reads "+3.0 dB", -0.03 reads "0.0 dB" and -12.3 reads "-12.3 dB".
    juce::String text (gain > 0.05f ? "+" : "");
    text << juce::String (std::abs (gain) < 0.05f ? 0.0f : gain, 1) << " dB";
    return text;
}

void OutputMeter::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    g.setFont (zintra::theme::condensed (12.0f, true));

    auto area = juce::Rectangle<float> (W, H);
    // "OUTPUT" takes the left 47 pixels; the readout is right-aligned in the rest.
    auto titleRow = area.removeFromTop (juce::jmin (H, 14.0f));
    const auto titleText = titleRow.removeFromLeft (juce::jmin (W, 47.0f));

    g.setColour (zintra::theme::textFaint);
    zintra::theme::drawFittedText (g, "OUTPUT", titleText, juce::Justification::centredLeft, true);
    g.setColour (zintra::theme::text);
    zintra::theme::drawFittedText (g, readoutText(), titleRow, juce::Justification::centredRight, true);

    // The left channel is on top and the right below, 4 pixels apart.
    const auto leftBox = area.removeFromTop (juce::jmin (area.getHeight(), 9.0f));
    area.removeFromTop (juce::jmin (area.getHeight(), 4.0f));
    const auto rightBox = area.removeFromTop (juce::jmin (area.getHeight(), 9.0f));

    auto drawBar = [&] (juce::Rectangle<float> box, float level)
    {
        g.setColour (zintra::theme::knobWell);
        g.fillRoundedRectangle (box, 4.5f);
        g.setColour (zintra::theme::line);
        g.drawRoundedRectangle (box, 4.5f, 1.0f);

        // E.g. a level of 0.5 is about -6 dB and fills 0.9 of the width; levels above 1 fill the
        // whole bar in the warning red.
        const auto db = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -60.0f) : -60.0f;
        const auto proportion = juce::jlimit (0.0f, 1.0f, (db + 60.0f) / 60.0f);

        // Below 1%, which is -59.4 dB, nothing is filled, so near-silence shows no sliver.
        if (proportion > 0.01f)
        {
            g.setColour (db > 0.0f ? overColour : zintra::theme::accent);
            g.fillRoundedRectangle (box.withWidth (proportion * W), 4.5f);
        }
    };

    drawBar (leftBox, processor.outputLevelLeft.load());
    drawBar (rightBox, processor.outputLevelRight.load());

    // The same span as the slider's own, x 2 to width - 2.
    const auto travel = juce::jmax (0.0f, W - 4.0f);

    // The gain range is skewed, so 0 dB sits near 0.64 of the travel, not at 60/72.
    const auto zeroX = (int) (2.0f + (float) fader.valueToProportionOfLength (0.0) * travel);
    g.setColour (zintra::theme::textFaint.withAlpha ((juce::uint8) 0x73));
    g.fillRect (juce::Rectangle<float> ((float) zeroX, 14.0f, 1.0f, 24.0f));

    // Without the 2-pixel offset, so the 4-pixel thumb is centred on the slider's thumb position.
    const auto thumbX = (float) fader.valueToProportionOfLength (fader.getValue()) * travel;
    g.setColour (zintra::theme::knobWell);
    // A dark backing one pixel wider on each side outlines the thumb.
    g.fillRoundedRectangle ({ thumbX - 1.0f, 13.0f, 6.0f, 27.0f }, 2.0f);
    g.setColour (fader.isMouseOverOrDragging() ? zintra::theme::accent : zintra::theme::text);
    g.fillRoundedRectangle ({ thumbX, 14.0f, 4.0f, 25.0f }, 1.5f);
}
