#pragma once

#include "CornerGrip.h"
#include "content/ZintraContent.h"

// The plug-in window: scales the fixed-size content to its width and keeps
// the scale in the processor, so a reopened window comes back the same size.
class ZintraEditor : public juce::AudioProcessorEditor
{
public:
    explicit ZintraEditor (ZintraProcessor&);

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr float minScale = 0.8f;
    static constexpr float maxScale = 1.6f;
    static constexpr int gripSize = 16;

    ZintraContent& getContent() noexcept { return content; }
    CornerGrip& getGrip() noexcept { return grip; }

private:
    void updateWindowSize();
    int baseWidth() const;

    ZintraProcessor& processorRef;
    ZintraContent content;
    juce::ComponentBoundsConstrainer constrainer;
    CornerGrip grip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZintraEditor)
};
