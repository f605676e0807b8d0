/*
 * Times processBlock of ZintraProcessor with Google Benchmark in four variants, LIVE or full
 * precision, each bypassed or not, with block size and sample rate taken from the benchmark's
 * arguments. Each run builds the demo snare clip, copies its first channel onto both channels of a
 * source buffer and prepares the processor before setting the two parameters. The timed loop then
 * feeds consecutive blocks of that source, wrapping at its end.
 */
#include "DemoClip.h"
#include "ParameterIDs.h"
#include "processor/ZintraProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
// processBlock on a stereo snare track with bleed, at default settings apart
// from LIVE and "bypass". The "realtime" counter is audio seconds per CPU
// second. Bypassed, the chain runs on unheard, so that leaving bypass finds
// it current: the cost is the processed one.
void processBlockBench (benchmark::State& state, bool live, bool bypassed = false)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int blockSize = (int) state.range (0);
    const auto sampleRate = (double) state.range (1);

    const auto clip = zintra::demo::makeClip (sampleRate, zintra::demo::Target::snare);
    // Trimmed to whole blocks so that position wraps to exactly 0 and no copy runs past the end: a
    // clip of 100000 samples in blocks of 4096 keeps 24 blocks, 98304 samples.
    const int clipLength = clip.track.getNumSamples() / blockSize * blockSize;
    juce::AudioBuffer<float> source (2, clipLength);
    for (int c = 0; c < 2; ++c)
        source.copyFrom (c, 0, clip.track, 0, 0, clipLength);

    ZintraProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    processor.apvts.getParameter (zintra::paramID::live)->setValueNotifyingHost (live ? 1.0f : 0.0f);
    processor.apvts.getParameter (zintra::paramID::bypass)->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    // The input is copied afresh on each iteration because processBlock overwrites the block in
    // place.
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, position, blockSize);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
        position = (position + blockSize) % clipLength;
    }

    // Total audio seconds processed; kIsRate has the library divide it by the measured time,
    // giving audio seconds per second.
    state.counters["realtime"] = benchmark::Counter ((double) state.iterations() * blockSize / sampleRate,
                                                     benchmark::Counter::kIsRate);
    // Drops any update still queued on the processor before it is destroyed at the end of the
    // scope.
    processor.cancelPendingUpdate();
}

void liveProcessBlock (benchmark::State& state) { processBlockBench (state, true); }
void fullPrecisionProcessBlock (benchmark::State& state) { processBlockBench (state, false); }
void bypassedLiveProcessBlock (benchmark::State& state) { processBlockBench (state, true, true); }
void bypassedFullPrecisionProcessBlock (benchmark::State& state) { processBlockBench (state, false, true); }
} // namespace

BENCHMARK (liveProcessBlock)->ArgNames ({ "block", "rate" })->Args ({ 64, 48000 })->Args ({ 512, 48000 })
    ->Args ({ 4096, 48000 })->Unit (benchmark::kMicrosecond);
BENCHMARK (fullPrecisionProcessBlock)->ArgNames ({ "block", "rate" })->Args ({ 64, 48000 })->Args ({ 512, 48000 })
    ->Args ({ 4096, 48000 })->Args ({ 512, 96000 })->Unit (benchmark::kMicrosecond);
BENCHMARK (bypassedLiveProcessBlock)->ArgNames ({ "block", "rate" })->Args ({ 512, 48000 })->Unit (benchmark::kMicrosecond);
BENCHMARK (bypassedFullPrecisionProcessBlock)->ArgNames ({ "block", "rate" })->Args ({ 512, 48000 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
