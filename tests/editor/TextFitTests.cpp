/*
 * Checks that every text the editor shows is drawn whole, with no ellipsis. Each check runs over
 * five editor states and four scales. The whole editor is painted through GlyphRecorder, a
 * software renderer that logs each glyph with its font. The glyphs are turned back into characters
 * through a per-font lookup table. editorTexts gathers what should appear: fixed strings, panel
 * and status texts, and whatever a walk of the visible component tree yields. Each expected text,
 * with its spaces removed, must occur in the drawn string. A further test shows that overlong text
 * still gets an ellipsis. Another saves images at the smallest and largest scales.
 */
#include "BuildStamp.h"
#include "EditorTestSupport.h"
#include "ProcessorHarness.h"
#include "WidgetTestSupport.h"
#include "ZintraEditor.h"

#include <gtest/gtest.h>

#include <map>

using namespace zintra::test;

namespace
{
// Paints like the software renderer and keeps every glyph it is asked to
// draw, with the font it is drawn in, so a test can read back what a user
// would see rather than what the code meant to draw.
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // Records the glyph with the current font before painting it, so fallback or squeezed fonts
    // are read back as they were used.
    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        glyphs.push_back ({ glyphNumber, getFont() });
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    // The drawn glyphs as characters, in drawing order. The framework draws
    // no glyph for white space, so words run together.
    juce::String text() const
    {
        // Characters are appended in drawing order; a glyph with no entry in the table appears as
        // '?'.
        juce::String result;
        for (const auto& [glyph, font] : glyphs)
            result << characterOf (glyph, font);
        return result;
    }

    // Glyph numbers depend on the font, so each is kept with the font it was drawn in.
    std::vector<std::pair<int, juce::Font>> glyphs;

private:
    // Looks up a glyph number in a table for the font's typeface name and style. The table is
    // built on first use by shaping each printable ASCII character from 33 to 126 on its own.
    // Characters that shape to more than one glyph are left out, and emplace keeps the first
    // character found for any glyph number.
    static juce::juce_wchar characterOf (int glyph, const juce::Font& font)
    {
        auto& table = tables[font.getTypefaceName() + "/" + font.getTypefaceStyle()];
        if (table.empty())
            for (juce::juce_wchar c = 33; c < 127; ++c)
            {
                juce::Array<int> numbers;
                juce::Array<float> offsets;
                font.getGlyphPositions (juce::String::charToString (c), numbers, offsets);
                if (numbers.size() == 1)
                    table.emplace (numbers[0], c);
            }

        const auto found = table.find (glyph);
        return found != table.end() ? found->second : (juce::juce_wchar) '?';
    }

    // The tables are static and so shared by all recorders and tests, and each is built at most
    // once per typeface and style.
    static inline std::map<juce::String, std::map<int, juce::juce_wchar>> tables;
};

juce::String withoutSpaces (const juce::String& text)
{
    // Only plain spaces are removed, to match drawn text that has no space glyphs.
    return text.removeCharacters (" ");
}

// Every text that the editor's components and its content draw in their
// current state.
void collectTexts (juce::Component& component, juce::StringArray& texts)
{
    // An invisible component hides its whole subtree, so none of its texts are expected.
    if (! component.isVisible())
        return;

    if (auto* knob = dynamic_cast<zintra::Knob*> (&component))
    {
        // A knob's texts come from its own members: its label in upper case, the value text and
        // any caption. Its children are not walked.
        texts.add (knob->label.toUpperCase());
        texts.add (knob->valueText());
        if (knob->caption.isNotEmpty())
            texts.add (knob->caption);
        return;
    }
    if (auto* button = dynamic_cast<juce::Button*> (&component))
        texts.add (button->getButtonText());
    else if (auto* label = dynamic_cast<juce::Label*> (&component))
        texts.add (label->getText());
    else if (auto* meter = dynamic_cast<OutputMeter*> (&component))
        texts.addArray ({ "OUTPUT", meter->readoutText() });
    else if (dynamic_cast<zintra::Wavescope<ZintraProcessor>*> (&component) != nullptr)
        texts.addArray ({ "SIGNAL KEPT", "BLEED REMOVED" });

    for (auto* child : component.getChildren())
        collectTexts (*child, texts);
}

juce::StringArray editorTexts (ZintraProcessor& processor, ZintraContent& content)
{
    // The fixed title texts, the tagline, the status text, and either the build stamp or "v"
    // followed by the version, whichever the content shows.
    juce::StringArray texts { "TERVALISCO", "ZINTRA", ZintraContent::tagline, content.statusText,
                              content.showBuildStamp ? zintra::buildStamp()
                                                     : juce::String ("v") + JucePlugin_VersionString };
    if (content.gateExpanded)
        texts.addArray ({ "GATE", "Advanced controls" });

    auto* threshold = processor.apvts.getParameter ("threshold");
    // The scope's tag text for the threshold's current value in real units, converted from the
    // parameter's normalised value.
    texts.add (zintra::Wavescope<ZintraProcessor>::tagText (threshold->convertFrom0to1 (threshold->getValue())));

    collectTexts (content, texts);
    // Empty entries, such as a blank status text, are dropped because any string contains the
    // empty string.
    texts.removeEmptyStrings();
    return texts;
}

void setAllParameters (ZintraProcessor& processor, float normalised)
{
    // With 0 or 1 every parameter sits at one end of its range, which gives the longest or
    // shortest value texts.
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (normalised);
}

struct EditorState
{
    const char* what;
    std::function<void (ZintraProcessor&, ZintraContent&)> apply;
};

// Each state is applied after the editor is built, so the content must react to changes made while
// it is showing.
const EditorState editorStates[] = {
    { "default", [] (ZintraProcessor&, ZintraContent&) {} },
    { "gate panel open, LIVE", [] (ZintraProcessor& p, ZintraContent& c) {
         setParameter (p, "live", 1.0f);
         c.setGateExpanded (true);
     } },
    { "silent sidechain, build stamp, kick", [] (ZintraProcessor& p, ZintraContent& c) {
         setParameter (p, "sidechain", 1.0f);
         p.sourceIndex = 0;
         c.showBuildStamp = true;
     } },
    { "every control at its minimum, gate panel open", [] (ZintraProcessor& p, ZintraContent& c) {
         setAllParameters (p, 0.0f);
         c.setGateExpanded (true);
     } },
    { "every control at its maximum, gate follows the sidechain", [] (ZintraProcessor& p, ZintraContent& c) {
         setAllParameters (p, 1.0f);
         p.gateTriggeredBySidechain = true;
         c.setGateExpanded (true);
     } },
};

// The two ends match the clamped scale range that EditorWindowTests checks, 0.8 to 1.6.
const float editorScales[] = { 0.8f, 1.0f, 1.25f, 1.6f };

// What a paint of the whole component draws as text.
juce::String drawnText (juce::Component& component)
{
    // The canvas matches the component's size, and the recorder paints into it while logging
    // glyphs.
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true,
                       juce::SoftwareImageType());
    GlyphRecorder recorder (image);
    juce::Graphics g (recorder);
    component.paintEntireComponent (g, true);
    return recorder.text();
}

TEST (EditorText, EveryTextIsDrawnWholeAtEveryScale)
{
    for (const auto& state : editorStates)
        for (const auto scale : editorScales)
        {
            SCOPED_TRACE (juce::String (state.what) + " at scale " + juce::String (scale));
            ZintraProcessor processor;
            processor.guiScale = scale;
            ZintraEditor editor (processor);
            auto& content = editor.getContent();
            state.apply (processor, content);
            // Posted messages are delivered and the timer step is called directly, so deferred
            // updates are drawn in this paint.
            pumpMessages();
            content.timerCallback();

            const auto drawn = drawnText (editor);

            // Drawn text has no spaces, so one ellipsis anywhere fails, whichever component drew
            // it.
            EXPECT_FALSE (drawn.contains ("...")) << "an ellipsis was drawn: " << drawn;
            for (const auto& text : editorTexts (processor, content))
                EXPECT_TRUE (drawn.contains (withoutSpaces (text))) << '"' << text << "\" is not drawn whole";
        }
}

// A text that cannot fit even squeezed to the limit still ends in an
// ellipsis: the squeeze has a floor.
TEST (EditorText, ATextTooLongEvenSqueezedEndsInAnEllipsis)
{
    ZintraProcessor processor;
    ZintraEditor editor (processor);
    // The name repeats a 22-character phrase 8 times, 176 characters in all, too long for the bar
    // at any squeeze.
    processor.presetName = juce::String::repeatedString ("Very long preset name ", 8);
    // Refreshes the bar from the new preset name before painting.
    editor.getContent().atualizarBarra();

    const auto drawn = drawnText (editor);
    // The start of the name is still drawn, so it is cut at the end rather than dropped.
    EXPECT_TRUE (drawn.contains ("Verylongpresetname")) << drawn;
    EXPECT_TRUE (drawn.contains ("...")) << drawn;
}

TEST (EditorText, PanelImagesAtTheSmallestAndLargestScale)
{
    for (const auto scale : { 0.8f, 1.6f })
    {
        juce::Array<juce::Image> images;
        for (const bool open : { false, true })
        {
            ZintraProcessor processor;
            processor.guiScale = scale;
            ZintraEditor editor (processor);
            if (open)
            {
                setParameter (processor, "live", 1.0f);
                editor.getContent().setGateExpanded (true);
            }
            pumpMessages();
            editor.getContent().timerCallback();
            images.add (render (editor));
        }
        // One image per scale, closed panel above open, named with one decimal, e.g.
        // "editor-scale-0.8".
        const auto file = saveReviewImage (stack (images), "editor-scale-" + juce::String (scale, 1));
        EXPECT_TRUE (file.existsAsFile());
    }
}
} // namespace
