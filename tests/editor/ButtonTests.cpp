/*
 * Checks how three button classes draw and behave by rendering each into an image and reading
 * single pixels. A table gives each class a factory plus the expected face brightening for press
 * and hover and the alpha it fades to when disabled. The look test builds the expected face and
 * outline colours from the theme and that table, then compares them with the pixel inside the
 * outline and the one on its edge. Further tests cover a disabled parent, the text colour per
 * toggle state, which buttons toggle on click, and a review image stacking every class in each
 * toggle and enabled state.
 */
#include "BarButton.h"
#include "SourceTab.h"
#include "Theme.h"
#include "ToggleChip.h"
#include "WidgetTestSupport.h"

#include <functional>
#include <memory>

namespace
{
using namespace zintra;
using zintra::test::coloursNear;
using zintra::test::pixel;
using zintra::test::render;

// Expected-look figures for one button class; the two brightening amounts go to
// juce::Colour::brighter and apply only while the button is off.
struct ButtonClass
{
    const char* name;
    std::function<std::unique_ptr<juce::Button>()> make;
    float pressedBrightening;
    float hoverBrightening;
    float disabledAlpha; // 1: disabled looks like enabled
};

// A disabledAlpha of 1.0 makes the tests expect the SourceTab face unchanged when disabled,
// including under a disabled parent.
const ButtonClass buttonClasses[] = {
    { "BarButton", [] { return std::make_unique<BarButton> ("BYPASS", true); }, 0.2f, 0.1f, 0.3f },
    { "ToggleChip", [] { return std::make_unique<ToggleChip> ("LIVE"); }, 0.12f, 0.12f, 0.35f },
    { "SourceTab", [] { return std::make_unique<SourceTab> ("KICK", 0); }, 0.12f, 0.12f, 1.0f },
};

struct MouseState
{
    const char* name;
    juce::Button::ButtonState state;
};

// The mouse state is forced with setState, so no mouse events are needed to reach hover or
// pressed.
const MouseState mouseStates[] = {
    { "rest", juce::Button::buttonNormal },
    { "hover", juce::Button::buttonOver },
    { "pressed", juce::Button::buttonDown },
};

// Pixel 0 of a row half-way down gets half the face (the face starts at 0.5)
// and then the whole 1-pixel outline on top of it.
juce::Colour expectedEdge (juce::Colour face, juce::Colour outline)
{
    // With an opaque outline the result is just the outline; with a disabled outline at alpha 0.3
    // the half-alpha face still shows through underneath it.
    return juce::Colours::transparentBlack.overlaidWith (face.withMultipliedAlpha (0.5f)).overlaidWith (outline);
}

TEST (ButtonLook, FaceAndOutlineFollowToggleMouseAndEnabledState)
{
    for (auto& cls : buttonClasses)
        for (bool on : { false, true })
            for (auto& mouse : mouseStates)
                for (bool enabled : { true, false })
                {
                    SCOPED_TRACE (juce::String (cls.name) + (on ? " on " : " off ") + mouse.name
                                  + (enabled ? " enabled" : " disabled"));

                    auto button = cls.make();
                    button->setSize (120, 36);
                    button->setToggleState (on, juce::dontSendNotification);
                    button->setEnabled (enabled);
                    button->setState (mouse.state);

                    // On buttons use the accent fill and accent outline, off buttons the panel
                    // face and line outline.
                    auto face = on ? theme::accentFill : theme::panel;
                    auto outline = on ? theme::accent : theme::line;

                    // Hover and press brighten only an off button; an on button keeps its accent
                    // fill in every mouse state.
                    if (! on && mouse.state == juce::Button::buttonDown)
                        face = face.brighter (cls.pressedBrightening);
                    else if (! on && mouse.state == juce::Button::buttonOver)
                        face = face.brighter (cls.hoverBrightening);

                    // Disabling scales the alpha of both face and outline by the same per-class
                    // factor.
                    if (! enabled)
                    {
                        face = face.withMultipliedAlpha (cls.disabledAlpha);
                        outline = outline.withMultipliedAlpha (cls.disabledAlpha);
                    }

                    const auto image = render (*button);
                    // Pixel (4, 18) lies inside the outline at mid-height, so it shows the face
                    // alone; the tolerance is wider when disabled because faint colours round
                    // more.
                    EXPECT_TRUE (coloursNear (pixel (image, 4, 18), face, enabled ? 2 : 4));
                    // Compositing two faint colours in 8-bit premultiplied steps drifts a few levels.
                    EXPECT_TRUE (coloursNear (pixel (image, 0, 18), expectedEdge (face, outline), enabled ? 3 : 7));
                }
}

TEST (ButtonLook, ADisabledParentFadesBarButtonsAndChipsButNotTabs)
{
    for (auto& cls : buttonClasses)
    {
        SCOPED_TRACE (cls.name);
        juce::Component parent;
        auto button = cls.make();
        parent.addAndMakeVisible (*button);
        button->setSize (120, 36);
        parent.setEnabled (false);

        // Only the parent was disabled, so this checks that the button reports itself disabled
        // through its parent; with the toggle off the expected face is the panel colour.
        ASSERT_TRUE (button->isEnabled() == false);
        EXPECT_TRUE (coloursNear (pixel (render (*button), 4, 18),
                                  theme::panel.withMultipliedAlpha (cls.disabledAlpha), 4));
    }
}

// Counts inside the outline only, so what is counted is the text (and a tab's icon).
int countNear (const juce::Image& image, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Skipping two pixels on each side leaves out the outline, so only text and icon pixels are
    // counted.
    for (int y = 2; y < image.getHeight() - 2; ++y)
        for (int x = 2; x < image.getWidth() - 2; ++x)
            count += coloursNear (image.getPixelAt (x, y), colour, tolerance) ? 1 : 0;
    return count;
}

TEST (ButtonLook, TextTakesTheAccentWhenOnAndTheDimColourWhenOff)
{
    for (auto& cls : buttonClasses)
    {
        SCOPED_TRACE (cls.name);
        auto button = cls.make();
        button->setSize (120, 36);

        const auto off = render (*button);
        button->setToggleState (true, juce::dontSendNotification);
        const auto on = render (*button);

        // More than three matching pixels shows the text is drawn in that colour; zero of the
        // other colour shows no text keeps the colour of the wrong state.
        EXPECT_GT (countNear (off, theme::textDim, 8), 3);
        EXPECT_EQ (countNear (off, theme::accent, 8), 0);
        EXPECT_GT (countNear (on, theme::accent, 8), 3);
        EXPECT_EQ (countNear (on, theme::textDim, 8), 0);
    }
}

TEST (ButtonLook, WhichButtonsToggleOnClick)
{
    EXPECT_TRUE (BarButton ("BYPASS", true).getClickingTogglesState());
    EXPECT_FALSE (BarButton ("COPY", false).getClickingTogglesState());
    EXPECT_TRUE (ToggleChip ("LIVE").getClickingTogglesState());
    EXPECT_TRUE (SourceTab ("KICK", 0).getClickingTogglesState());
    EXPECT_EQ (BarButton ("COPY", false).getButtonText(), "COPY");
}

TEST (ButtonLook, WritesReviewImage)
{
    juce::Array<juce::Image> rows;
    for (auto& cls : buttonClasses)
        for (bool on : { false, true })
            for (bool enabled : { true, false })
            {
                auto button = cls.make();
                // SourceTab is rendered 64 pixels tall and the other classes 30.
                button->setSize (140, juce::String (cls.name) == "SourceTab" ? 64 : 30);
                button->setToggleState (on, juce::dontSendNotification);
                button->setEnabled (enabled);
                rows.add (render (*button));
            }

    // Text far wider than 90 pixels puts overflowing text into the review image.
    auto longText = std::make_unique<BarButton> ("A TEXT FAR TOO LONG FOR THIS BUTTON", false);
    longText->setSize (90, 30);
    rows.add (render (*longText));

    const auto file = zintra::test::saveReviewImage (zintra::test::stack (rows), "buttons");
    // A non-empty file shows the stacked image was encoded and written.
    EXPECT_GT (file.getSize(), 0);
}
} // namespace
