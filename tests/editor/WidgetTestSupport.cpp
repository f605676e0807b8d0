/*
 * Helpers shared by the widget tests: render paints a component into a software ARGB image, pixel
 * and sameImage read such images, coloursNear compares colours channel by channel with a gtest
 * message, saveReviewImage and stack write a sheet of images to disk, and mouseEventAt builds a
 * synthetic left-button event aimed at a component. None of them keeps state between calls.
 */
#include "WidgetTestSupport.h"

#include <cstdlib>

namespace zintra::test
{
juce::Image render (juce::Component& component)
{
    // The size is at least 1 × 1, so a component not yet sized still yields a valid image; it
    // starts cleared to transparent.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    // The true argument paints at full opacity, ignoring the component's own alpha.
    component.paintEntireComponent (g, true);
    return image;
}

juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // Images of different sizes never match, and the pixel loop needs equal bounds to stay inside
    // b.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The tolerance is inclusive: with 2, channels 100 and 102 match but 100 and 103 do not.
    auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

    if (near (actual.getAlpha(), expected.getAlpha()) && near (actual.getRed(), expected.getRed())
        && near (actual.getGreen(), expected.getGreen()) && near (actual.getBlue(), expected.getBlue()))
        return ::testing::AssertionSuccess();

    // The failure message prints both colours so a failed check shows how far apart they are.
    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << " is not within "
                                         << tolerance << " of " << expected.toDisplayString (true);
}

juce::File saveReviewImage (const juce::Image& image, const juce::String& name)
{
    // The folder comes from a build-time macro.
    const juce::File folder (ZINTRA_WIDGET_IMAGE_DIR);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an older image is deleted first or the new
    // PNG would follow its bytes.
    file.deleteFile();

    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return file;
}

juce::Image stack (const juce::Array<juce::Image>& images)
{
    // Height starts at the 8-pixel top margin and each image adds its own height plus 8 below; two
    // 100-pixel images give 8 + 108 + 108 = 224. The width gains 8 on each side.
    int width = 0, height = 8;
    for (auto& image : images)
    {
        width = juce::jmax (width, image.getWidth());
        height += image.getHeight() + 8;
    }

    juce::Image sheet (juce::Image::ARGB, width + 16, height, true, juce::SoftwareImageType());
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff2a2a2a));

    int y = 8;
    for (auto& image : images)
    {
        g.drawImageAt (image, 8, y);
        y += image.getHeight() + 8;
    }

    return sheet;
}

juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position,
                               juce::ModifierKeys modifiers, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    // The event's own position doubles as its mouse-down position, and the component is both the
    // event's target and its originator.
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             modifiers,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             position,
             now,
             clicks,
             false };
}
} // namespace zintra::test
