/*
 * A rotary control in which an invisible slider covering the component takes the mouse and holds
 * the value. The attachment made by bindParameter keeps that value in step with a parameter, and
 * paint draws the dial and text from it. Every value change repaints. The large layout puts the
 * title and value inside the dial; the compact one adds a title strip above and value and caption
 * rows below.
 */
#include "Knob.h"

#include "Theme.h"

#include <cmath>

namespace zintra
{
namespace
{
// Angles run clockwise from 12 o'clock: the arc spans 1.5 pi from lower left to lower right,
// leaving a quarter-turn gap at the bottom.
constexpr float arcStart = 1.25f * juce::MathConstants<float>::pi;
constexpr float arcEnd = 2.75f * juce::MathConstants<float>::pi;

void strokeRounded (juce::Graphics& g, const juce::Path& path, float width)
{
    g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Halfway cases go to the even neighbour (12.5 reads 12), whatever the FPU's rounding mode.
double roundHalfToEven (double v)
{
    // E.g. 12.5 floors to 13, which is odd and half above, so it becomes 12.
    auto r = std::floor (v + 0.5);
    if (r - v == 0.5 && std::fmod (r, 2.0) != 0.0)
        r -= 1.0;
    return r;
}
} // namespace

Knob::Knob (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID,
            juce::String labelText, bool isLarge)
    : large (isLarge), label (std::move (labelText))
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // These are the same angles paint uses, so dragging matches the drawn arc.
    slider.setRotaryParameters (arcStart, arcEnd, true);
    slider.setLookAndFeel (&sliderLook);
    addAndMakeVisible (slider);
    // Host and preset changes arrive through the attachment as value changes too.
    slider.onValueChange = [this] { repaint(); };

    bindParameter (tree, parameterID);
    slider.setName (label);
}

Knob::~Knob()
{
    slider.setLookAndFeel (nullptr);
}

void Knob::bindParameter (juce::AudioProcessorValueTreeState& tree, const juce::String& parameterID)
{
    // The old attachment is dropped first so it no longer drives the slider; an unknown ID keeps
    // the previous unit.
    attachment.reset();
    paramId = parameterID;

    if (auto* parameter = tree.getParameter (parameterID))
        unit = parameter->getLabel();

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (tree, parameterID, slider);
    repaint();
}

juce::String Knob::valueText() const
{
    const auto v = slider.getValue();

    // The 0.0001 tolerance lets a value at or just above the minimum show minimumText instead of a
    // number.
    if (minimumText.isNotEmpty() && v <= slider.getMinimum() + 0.0001)
        return minimumText;

    // E.g. -15.5 reads "-16" and 12.5 reads "12".
    auto text = std::abs (v) >= 10.0 ? juce::String ((juce::int64) roundHalfToEven (v))
                                     : juce::String (v, 1);

    if (unit.isNotEmpty())
        text << ' ' << unit;

    return text;
}

void Knob::resized()
{
    slider.setBounds (getLocalBounds());
}

void Knob::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    // Compact knobs keep 34 pixels under the dial for the value row and caption.
    const float stroke = large ? 10.0f : 6.0f;
    const float bottomReserve = large ? 0.0f : 34.0f;

    auto area = juce::Rectangle<float> (W, H);

    if (! large)
    {
        const auto titleStrip = area.removeFromTop (juce::jmin (20.0f, H));
        // A titleInset keeps that many pixels free at the right and switches to a smaller,
        // left-aligned title.
        const bool inset = titleInset > 0.0f;
        g.setColour (theme::textDim);
        g.setFont (theme::condensed (inset ? 12.0f : 14.0f, true));
        theme::drawFittedText (g, label.toUpperCase(), titleStrip.withWidth (juce::jmax (0.0f, W - titleInset)),
                               inset ? juce::Justification::centredLeft : juce::Justification::centred, true);
    }

    const auto dialHeight = juce::jmax (0.0f, area.getHeight() - bottomReserve);
    // E.g. a compact knob 100 by 154 has a 100-pixel dial, so a radius of (100 - 6) / 2 = 47 keeps
    // the stroke inside it.
    const auto radius = (juce::jmin (W, dialHeight) - stroke) / 2.0f;
    const auto cx = W / 2.0f, cy = area.getY() + dialHeight / 2.0f;

    const auto well = juce::Rectangle<float> (1.68f * radius, 1.68f * radius).withCentre ({ cx, cy });
    g.setColour (theme::knobWell);
    g.fillEllipse (well);
    g.setColour (theme::line);
    g.drawEllipse (well, 1.0f);

    // Clamped so the arc and pointer never pass the track's ends.
    const auto proportion = (float) juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (slider.getValue()));
    const auto angle = arcStart + 1.5f * juce::MathConstants<float>::pi * proportion;

    juce::Path trackArc;
    trackArc.addCentredArc (cx, cy, radius, radius, 0.0f, arcStart, arcEnd, true);
    g.setColour (theme::track);
    strokeRounded (g, trackArc, stroke);

    juce::Path valueArc;
    valueArc.addCentredArc (cx, cy, radius, radius, 0.0f, arcStart, angle, true);
    g.setColour (theme::accent);
    strokeRounded (g, valueArc, stroke);

    juce::Path pointer;
    pointer.startNewSubPath (cx, cy);
    // Screen y grows downward, hence minus cos; the pointer reaches 0.72 of the radius.
    pointer.lineTo (cx + 0.72f * radius * std::sin (angle), cy - 0.72f * radius * std::cos (angle));
    g.setColour (theme::text);
    strokeRounded (g, pointer, large ? 4.0f : 3.0f);

    if (large)
    {
        g.setColour (theme::textDim);
        g.setFont (theme::condensed (17.0f, true));
        // Large knobs draw the title and value inside the dial, around its centre.
        theme::drawFittedText (g, label.toUpperCase(), juce::Rectangle<float> (0.0f, cy - 40.0f, W, 20.0f),
                               juce::Justification::centred, true);

        g.setColour (theme::text);
        g.setFont (theme::body (34.0f, true));
        theme::drawFittedText (g, valueText(), juce::Rectangle<float> (0.0f, cy - 8.0f, W, 42.0f),
                               juce::Justification::centred, true);
        return;
    }

    auto bottomStrip = area.removeFromBottom (juce::jmin (34.0f, area.getHeight()));
    const auto valueRow = bottomStrip.removeFromTop (juce::jmin (18.0f, bottomStrip.getHeight()));

    g.setColour (theme::text);
    g.setFont (theme::body (15.0f, false));
    theme::drawFittedText (g, valueText(), valueRow, juce::Justification::centred, true);

    g.setColour (theme::textFaint);
    g.setFont (theme::body (11.0f, false));
    theme::drawFittedText (g, caption, bottomStrip, juce::Justification::centred, true);
}
} // namespace zintra
