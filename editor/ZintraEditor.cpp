/*
 * Sizes the window from the content's logical width and the scale stored in the processor. In
 * turn, resized scales the content to the window's width and stores that scale back.
 * updateWindowSize runs here and on every layout change the content reports.
 */
#include "ZintraEditor.h"

#include "Theme.h"

#include <cmath>

ZintraEditor::ZintraEditor (ZintraProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      content (p),
      grip (this, &constrainer)
{
    setOpaque (true);
    addAndMakeVisible (content);
    content.onLayoutChanged = [this] { updateWindowSize(); };
    setConstrainer (&constrainer);
    setResizable (true, false);
    addAndMakeVisible (grip);
    grip.setAlwaysOnTop (true);
    // Needed because the content already laid itself out in its own constructor, while
    // onLayoutChanged was still empty.
    updateWindowSize();
}

int ZintraEditor::baseWidth() const
{
    return content.gateExpanded ? ZintraContent::openWidth : ZintraContent::closedWidth;
}

void ZintraEditor::updateWindowSize()
{
    const int base = baseWidth();
    const int height = ZintraContent::logicalHeight;
    const float scale = processorRef.guiScale.load();

    constrainer.setFixedAspectRatio ((double) base / (double) height);
    // The limits span 0.8 to 1.6 of the base size, e.g. 608 x 571 up to 1216 x 1142 while the
    // panel is closed.
    constrainer.setSizeLimits (base * 4 / 5, height * 4 / 5, base * 8 / 5, height * 8 / 5);

    // Halfway products go to the even integer (714 x 1.25 gives 892).
    const auto nearest = [] (float v) { return (int) std::nearbyint (v); };
    setSize (nearest ((float) base * scale), nearest ((float) height * scale));
}

void ZintraEditor::resized()
{
    const int base = baseWidth();
    // Width alone gives the scale because the constrainer holds the aspect ratio.
    const float s = (float) getWidth() / (float) base;

    content.setBounds (0, 0, base, ZintraContent::logicalHeight);
    content.setTransform (juce::AffineTransform (s, 0.0f, 0.0f, 0.0f, s, 0.0f));
    grip.setBounds (getWidth() - gripSize, getHeight() - gripSize, gripSize, gripSize);
    processorRef.guiScale = juce::jlimit (minScale, maxScale, s);
}

void ZintraEditor::paint (juce::Graphics& g)
{
    g.fillAll (zintra::theme::background);
}
