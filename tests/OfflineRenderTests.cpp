#include "BufferChecks.h"
#include "DemoClip.h"
#include "OfflineRender.h"
#include "processor/ZintraProcessor.h"

#include <gtest/gtest.h>

namespace
{
using zintra::test::largestDifference;

// The evaluation switches a source's model off through `configure`; that only
// means something if the hook runs once, before the processor is prepared,
// and the render then really runs without the model.
TEST (OfflineRender, ConfigureRunsOnceBeforePreparationAndCanSwitchTheModelOff)
{
    const auto clip = zintra::demo::makeClip (48000.0, zintra::demo::Target::snare);
    juce::AudioBuffer<float> input (1, 48000);
    input.copyFrom (0, 0, clip.track, 0, 0, input.getNumSamples());

    zintra::render::Settings settings;
    settings.source = 1;
    settings.values["debleed"] = 100.0f;

    juce::String error;
    const auto withModel = zintra::render::renderThroughPlugin (input, nullptr, settings, error);
    ASSERT_EQ (withModel.getNumSamples(), input.getNumSamples()) << error;

    int calls = 0;
    double rateWhenCalled = -1.0;
    bool modelWasLoaded = false;
    settings.configure = [&] (ZintraProcessor& p)
    {
        ++calls;
        rateWhenCalled = p.getSampleRate();
        modelWasLoaded = p.estimators[1].loaded;
        p.estimators[1].loaded = false;
    };
    const auto withoutModel = zintra::render::renderThroughPlugin (input, nullptr, settings, error);
    ASSERT_EQ (withoutModel.getNumSamples(), input.getNumSamples()) << error;

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (rateWhenCalled, 0.0) << "configure must run before the processor is prepared";
    EXPECT_TRUE (modelWasLoaded) << "the compiled-in snare model was expected to load";
    EXPECT_GT (largestDifference (withModel, withoutModel), 1e-3f) << "switching the model off changed nothing";

    // Without the model and at De-Bleed 0 the spectral stage is a pure delay,
    // which the render removes, so the model no longer matters at all.
    settings.values["debleed"] = 0.0f;
    const auto silentStageWithout = zintra::render::renderThroughPlugin (input, nullptr, settings, error);
    settings.configure = nullptr;
    const auto silentStageWith = zintra::render::renderThroughPlugin (input, nullptr, settings, error);
    EXPECT_LT (largestDifference (silentStageWith, silentStageWithout), 1e-5f);
}

// Each refusal names its one cause, so the user knows which thing to mend.
TEST (OfflineRender, RefusesEachUnusableShapeWithItsOwnCause)
{
    juce::AudioBuffer<float> mono (1, 64), four (4, 64), none (0, 64);
    mono.clear();
    four.clear();
    const struct
    {
        const juce::AudioBuffer<float>* input;
        const juce::AudioBuffer<float>* sidechain;
        int blockSize;
        const char* message;
    } cases[] = {
        { &four, nullptr, 64, "the input has 4 channels; it must be mono or stereo" },
        { &none, nullptr, 64, "the input has 0 channels; it must be mono or stereo" },
        { &mono, &four, 64, "the sidechain has 4 channels; it must be mono or stereo" },
        { &mono, &none, 64, "the sidechain has 0 channels; it must be mono or stereo" },
        { &mono, nullptr, 0, "the block size is 0; it must be at least 1 sample" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        zintra::render::Settings settings;
        settings.blockSize = c.blockSize;
        juce::String error;
        const auto output = zintra::render::renderThroughPlugin (*c.input, c.sidechain, settings, error);
        EXPECT_EQ (output.getNumChannels(), 0);
        EXPECT_EQ (error, juce::String (c.message));
    }
}
} // namespace
