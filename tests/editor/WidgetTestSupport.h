#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace zintra::test
{
// Paints the component and its children into a transparent software image of
// its own size, the way the window would draw it.
juce::Image render (juce::Component& component);

juce::Colour pixel (const juce::Image& image, int x, int y);

bool sameImage (const juce::Image& a, const juce::Image& b);

// Every channel (alpha, red, green, blue) within `tolerance` of the expected one.
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 2);

// Writes the image as a PNG into the build's widget-images folder for a
// reviewer to look at; returns the file.
juce::File saveReviewImage (const juce::Image& image, const juce::String& name);

// Stacks images vertically on a neutral backdrop, 8 pixels apart.
juce::Image stack (const juce::Array<juce::Image>& images);

juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys modifiers = juce::ModifierKeys::leftButtonModifier,
                               int clicks = 1);
} // namespace zintra::test
