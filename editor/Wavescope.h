#pragma once

#include "ParameterIDs.h"
#include "ScopeColumn.h"
#include "Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace zintra
{
// The level-history scope: the newest columns of the engine's history as bars
// of kept signal and removed bleed on a 72 dB scale, with the gate threshold
// as a line the user drags.
//
// Processor is anything with `scopeRing` (512 entries with `upper` and `kept`),
// the atomics `scopeWriteIndex` and `scopeCount`, and `apvts`.
template <typename Processor>
class Wavescope : public juce::Component,
                  public juce::Timer
{
public:
    static constexpr int historySize = 512;

    explicit Wavescope (Processor& p)
        : processor (p), apvts (p.apvts), snapshot ((size_t) historySize)
    {
        copyHistory();
        startTimer (33);
    }

    void timerCallback() override
    {
        copyHistory();
        repaint();
    }

    // A press starts its own undo step, as the framework's attachments do at
    // the start of a knob or button gesture; the drag that follows joins it,
    // so one UNDO takes back the whole drag and nothing before it.
    void mouseDown (const juce::MouseEvent& e) override
    {
        if (apvts.undoManager != nullptr)
            apvts.undoManager->beginNewTransaction();

        dragThreshold (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override { dragThreshold (e); }

    juce::MouseCursor getMouseCursor() override { return juce::MouseCursor::UpDownResizeCursor; }

    // Each event is a complete gesture on "threshold", so a drag is many
    // small gestures rather than one held open until mouse-up.
    void dragThreshold (const juce::MouseEvent& e)
    {
        const auto ph = plotHeight();
        if (ph < 1.0f)
            return;

        if (auto* threshold = apvts.getParameter (paramID::threshold))
        {
            const auto q = (plotTop + ph - e.position.y) / ph;
            const auto db = q < 0.0f ? -scaleDb : -scaleDb + scaleDb * juce::jmin (q, 1.0f);
            const auto& range = threshold->getNormalisableRange();
            const auto normalised = range.convertTo0to1 (juce::jlimit (range.start, range.end, db));

            threshold->beginChangeGesture();
            threshold->setValueNotifyingHost (normalised);
            threshold->endChangeGesture();
        }

        repaint();
    }

    void paint (juce::Graphics& g) override
    {
        const auto W = (float) getWidth(), H = (float) getHeight();
        const auto ph = plotHeight(), pw = juce::jmax (0.0f, W - 28.0f);
        const auto plotBottom = plotTop + ph;

        g.setColour (theme::panelDark);
        g.fillRoundedRectangle ({ 0.0f, 0.0f, W, H }, 10.0f);

        drawLegend (g, { 14.0f, 11.0f, juce::jmax (0.0f, W - 14.0f), 14.0f });

        const auto shown = juce::jmin (historySize, visibleCount);
        if (ph > 4.0f && shown > 0)
        {
            const auto step = pw / (float) historySize;
            const auto barWidth = juce::jmax (step - 1.0f, 1.0f);
            const auto firstX = 14.0f + pw - (float) shown * step;

            for (int k = 0; k < shown; ++k)
            {
                const auto& column = snapshot[(size_t) (historySize - shown + k)];
                const auto x = firstX + (float) k * step;
                const auto upper = ph * heightOfLevel (column.upper);
                const auto kept = ph * heightOfLevel (column.kept);

                if (upper > kept + 0.5f)
                {
                    g.setColour (theme::bleed);
                    g.fillRect (juce::Rectangle<float> (x, plotBottom - upper, barWidth, upper - kept));
                }

                if (kept > 0.5f)
                {
                    g.setColour (theme::waveKept);
                    g.fillRect (juce::Rectangle<float> (x, plotBottom - kept, barWidth, kept));
                }
            }
        }

        const auto threshold = thresholdDb();
        const auto y = plotBottom - ph * heightOfDb (threshold);

        g.setColour (theme::accent);
        g.fillRect (juce::Rectangle<float> (0.0f, y - 1.0f, W, 2.0f));

        const juce::Rectangle<float> handle { 6.0f, y - 8.0f, 16.0f, 16.0f };
        g.fillEllipse (handle);
        g.setColour (theme::panelDark);
        g.drawEllipse (handle, 3.0f);

        // The tag rides 24 pixels above the line but never leaves the scope.
        const auto tagTop = y - 24.0f < 2.0f ? 2.0f : juce::jmin (y - 24.0f, H - 24.0f);
        const juce::Rectangle<float> tag { W - 162.0f, tagTop, 150.0f, 20.0f };
        g.setColour (theme::panel);
        g.fillRoundedRectangle (tag, 5.0f);
        g.setColour (theme::accent);
        g.drawRoundedRectangle (tag, 5.0f, 1.0f);
        g.setFont (theme::body (12.0f, false));
        theme::drawFittedText (g, tagText (threshold), tag, juce::Justification::centred, true);
    }

    void drawLegend (juce::Graphics& g, juce::Rectangle<float> row)
    {
        auto entry = [&] (juce::Colour colour, const juce::String& text, float textWidth)
        {
            const auto swatchSlice = row.removeFromLeft (juce::jmin (9.0f, row.getWidth()));
            g.setColour (colour);
            g.fillRoundedRectangle (juce::Rectangle<float> (9.0f, 9.0f).withCentre (swatchSlice.getCentre()), 2.0f);
            row.removeFromLeft (juce::jmin (6.0f, row.getWidth()));

            g.setColour (theme::textDim);
            g.setFont (theme::condensed (11.0f, true));
            theme::drawFittedText (g, text, row.removeFromLeft (juce::jmin (textWidth, row.getWidth())),
                                   juce::Justification::centredLeft, true);
            row.removeFromLeft (juce::jmin (14.0f, row.getWidth()));
        };

        entry (theme::waveKept, "SIGNAL KEPT", 88.0f);
        entry (theme::bleed, "BLEED REMOVED", 104.0f);
    }

    static juce::String tagText (float thresholdDb)
    {
        return "THRESHOLD  " + juce::String (thresholdDb, 1) + " dB";
    }

    // The history as copied by the last tick, oldest first; the last
    // visibleColumns() entries are valid.
    const std::vector<ScopeColumn>& columns() const noexcept { return snapshot; }
    int visibleColumns() const noexcept { return visibleCount; }

private:
    static constexpr float plotTop = 40.0f;
    static constexpr float scaleDb = 72.0f;

    // No lock and no wait: the render thread publishes the index after the
    // entry and the count after the index, both with release, so loading the
    // index before the copy and the count after it with acquire sees every
    // entry the count covers. Only the slot at the write index, the oldest,
    // may be caught mid-write; the display accepts that.
    void copyHistory()
    {
        auto w = processor.scopeWriteIndex.load (std::memory_order_acquire);
        if ((unsigned int) w >= (unsigned int) historySize)
            w = 0;

        for (int i = 0; i < historySize; ++i)
            snapshot[(size_t) i] = readEntry (processor.scopeRing[(size_t) ((w + i) % historySize)]);

        visibleCount = juce::jlimit (0, historySize, (int) processor.scopeCount.load (std::memory_order_acquire));
    }

    // The ring's entries may be plain floats or relaxed atomics; the copy reads either.
    template <typename Entry>
    static ScopeColumn readEntry (const Entry& entry)
    {
        return { loadLevel (entry.upper), loadLevel (entry.kept) };
    }

    static float loadLevel (float level) { return level; }
    static float loadLevel (const std::atomic<float>& level) { return level.load (std::memory_order_relaxed); }

    float plotHeight() const
    {
        return juce::jmax (0.0f, juce::jmax (0.0f, juce::jmax (0.0f, (float) getHeight()) - plotTop) - 10.0f);
    }

    static float heightOfDb (float db) { return juce::jlimit (0.0f, 1.0f, (db + scaleDb) / scaleDb); }

    static float heightOfLevel (float level)
    {
        return level > 0.0f ? heightOfDb (20.0f * std::log10 (level)) : 0.0f;
    }

    float thresholdDb() const
    {
        if (auto* threshold = apvts.getParameter (paramID::threshold))
            return threshold->convertFrom0to1 (threshold->getValue());

        return -40.0f;
    }

    Processor& processor;
    juce::AudioProcessorValueTreeState& apvts;
    std::vector<ScopeColumn> snapshot;
    int visibleCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Wavescope)
};
} // namespace zintra
