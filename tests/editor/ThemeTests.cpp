/*
 * Checks the editor theme: each named palette colour must hold its exact ARGB value, the body and
 * condensed font factories must give the requested height with fixed bold, scale and kerning
 * settings, and the default sans-serif face must draw visible glyphs. The tests read only
 * constants and free functions from the theme namespace, so they need no component or processor.
 */
#include "Theme.h"
#include "WidgetTestSupport.h"

namespace
{
using namespace zintra;

TEST (Theme, PaletteHoldsTheThirteenColours)
{
    // Each row keeps the colour's name beside it so that a failing comparison reports which
    // palette entry differs.
    const struct
    {
        const char* name;
        juce::Colour colour;
        juce::uint32 argb;
    } palette[] = {
        { "background", theme::background, 0xff1b1c16 }, { "panel", theme::panel, 0xff24261f },
        { "panelDark", theme::panelDark, 0xff121310 },   { "knobWell", theme::knobWell, 0xff0a0c09 },
        { "line", theme::line, 0xff33352d },             { "track", theme::track, 0xff121310 },
        { "text", theme::text, 0xffd8d1c0 },             { "textDim", theme::textDim, 0xff9a9488 },
        { "textFaint", theme::textFaint, 0xff6f6a60 },   { "accent", theme::accent, 0xfff28b30 },
        { "accentFill", theme::accentFill, 0xff3a2512 }, { "bleed", theme::bleed, 0xffc85134 },
        { "waveKept", theme::waveKept, 0xff8d9a7e },
    };

    for (auto& entry : palette)
        EXPECT_EQ (entry.colour.getARGB(), entry.argb) << entry.name;
}

TEST (Theme, BodyFollowsTheBoldFlagWithoutScaleOrKerning)
{
    // Both flag values run through the same checks, showing that body passes the flag straight
    // through and changes nothing else.
    for (bool bold : { false, true })
    {
        const auto font = theme::body (13.0f, bold);
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
        EXPECT_EQ (font.isBold(), bold);
        EXPECT_FALSE (font.isItalic());
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 1.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}

TEST (Theme, CondensedIsAlwaysBoldNarrowedAndSpread)
{
    const auto plainRequest = theme::condensed (12.0f, false);
    const auto boldRequest = theme::condensed (12.0f, true);

    // The two requests get identical checks because condensed forces bold whatever flag it is
    // given.
    for (auto& font : { plainRequest, boldRequest })
    {
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
        EXPECT_TRUE (font.isBold());
        EXPECT_FLOAT_EQ (font.getHorizontalScale(), 0.9f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.07f);
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }

    // Whole-font equality shows the flag leaves no trace at all, not just on the properties
    // checked above.
    EXPECT_TRUE (plainRequest == boldRequest);
}

// Text only appears if the machine has a sans-serif font the framework can
// find; the setup script installs one.
TEST (Theme, DefaultSansSerifRendersGlyphs)
{
    const auto font = theme::body (20.0f, false);
    // A null typeface means the framework found no sans-serif face; the width check then shows the
    // face has real glyph metrics.
    ASSERT_NE (font.getTypefacePtr(), nullptr);
    EXPECT_GT (font.getStringWidthFloat ("THRESHOLD"), 50.0f);

    // The image starts cleared to transparent, so every opaque pixel counted below must come from
    // the drawn text.
    juce::Image image (juce::Image::ARGB, 200, 40, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("KICK", image.getBounds(), juce::Justification::centred, false);
    }

    // Counts pixels more than half opaque; a face with no glyphs leaves the count at zero.
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 128 ? 1 : 0;

    EXPECT_GT (inked, 40);
}
} // namespace
