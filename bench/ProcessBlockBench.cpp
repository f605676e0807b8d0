#include "DemoClip.h"
#include "ZintraProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr double sampleRate = 48000.0;

// processBlock in LIVE mode on a stereo snare track with bleed, at default
// settings. The "realtime" counter is audio seconds per CPU second.
void liveProcessBlock (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);

    const auto clip = zintra::demo::makeClip (sampleRate, zintra::demo::Target::snare);
    const int clipLength = clip.track.getNumSamples() / blockSize * blockSize;
    juce::AudioBuffer<float> source (2, clipLength);
    for (int c = 0; c < 2; ++c)
        source.copyFrom (c, 0, clip.track, 0, 0, clipLength);

    ZintraProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    auto* live = processor.apvts.getParameter ("live");
    live->setValueNotifyingHost (1.0f);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % clipLength;
    }

    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
    processor.cancelPendingUpdate();
}
} // namespace

BENCHMARK (liveProcessBlock)->Arg (64)->Arg (512)->Arg (4096)->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
