#pragma once

#include "BarButton.h"
#include "Knob.h"
#include "OutputMeter.h"
#include "SourceTab.h"
#include "ToggleChip.h"
#include "Wavescope.h"
#include "processor/ZintraProcessor.h"

#include <functional>
#include <memory>

// The whole user interface at its fixed logical size (760 x 714, or 1040 x 714
// with the gate panel open); the window scales it as a whole. Its methods are
// spread over the files of this folder by concern.
class ZintraContent : public juce::Component,
                      public juce::Timer
{
public:
    explicit ZintraContent (ZintraProcessor&);

    void showSource (int index);
    void setGateExpanded (bool expanded);

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    static constexpr int closedWidth = 760;
    static constexpr int openWidth = 1040;
    static constexpr int logicalHeight = 714;

    std::function<void()> onLayoutChanged;

    // Refresh, top bar and presets; public so the editor's behaviour can be
    // driven without a running message loop.
    void timerCallback() override;
    void atualizarBarra();
    void mostrarMenuDePresets();
    void pedirNomeDoPreset();
    static juce::PopupMenu makePresetMenu (const juce::StringArray& sortedNames, const juce::String& presetName);
    void applyPresetMenuChoice (int result, const juce::StringArray& sortedNames);
    void finishSaveDialog (int result);

    static constexpr const char* tagline = "BLEED REMOVER";

    // Where paint draws what is not a child component, for a content of the
    // given size; the gate-panel items are empty while the panel is closed.
    struct PaintedGeometry
    {
        juce::Rectangle<float> frame, gatePanelBox, gateTitle, gateSubtitle;
        juce::Rectangle<float> brand, productName, tagline, status, version;
        juce::Rectangle<float> leftPanel, middlePanel, rightPanel;
    };
    static PaintedGeometry paintedGeometry (float width, float height, bool expanded,
                                            juce::Rectangle<float> gatePanelBounds);

private:
    void montarBarra();
    void buildSourceTabs();
    juce::String chooseStatusText() const;
    juce::String lookaheadText() const;
    bool liveIsOn() const;

    ZintraProcessor& processor;

public:
    zintra::Wavescope<ZintraProcessor> scope;
    zintra::Knob debleedKnob, sustainKnob, punchKnob, reductionKnob;
    juce::Component gatePanel;
    zintra::Knob attackKnob, holdKnob, toleranceKnob, lowCutKnob, highCutKnob;
    BarButton expandButton { "EXPAND", false };
    ToggleChip lookaheadChip { "LOOKAHEAD" };
    juce::Label lookaheadLabel;
    bool gateExpanded = false;
    int shownSource = -1;
    juce::OwnedArray<SourceTab> sourceTabs;
    ToggleChip liveChip { "LIVE" }, deltaChip { "LISTEN REMOVED" }, ghostChip { "GHOST NOTES" },
        sidechainChip { "SIDECHAIN" };
    OutputMeter meter;
    BarButton bypassButton { "BYPASS", true };
    BarButton slotAButton { "A", true }, slotBButton { "B", true };
    BarButton copyButton { "COPY", false }, saveButton { "SAVE", false };
    BarButton undoButton { "UNDO", false }, redoButton { "REDO", false };
    BarButton presetButton { "Default", false };

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ButtonAttachment> bypassAttachment;

public:
    std::unique_ptr<juce::AlertWindow> nameDialog;

private:
    std::unique_ptr<ButtonAttachment> deltaAttachment, ghostAttachment, sidechainAttachment, liveAttachment,
        lookaheadAttachment;

public:
    juce::String statusText;
    juce::Rectangle<float> versionArea;
    bool showBuildStamp = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZintraContent)
};
