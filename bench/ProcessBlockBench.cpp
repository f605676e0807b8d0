#include "BenchModels.h"
#include "ZintraProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// processBlock on stereo noise at default settings. The "realtime" counter is
// seconds of audio processed per second of CPU time: the real-time factor.
void processBlockBench (benchmark::State& state, bool live)
{
    const double sampleRate = (double) state.range (0);
    const int blockSize = (int) state.range (1);

    ZintraProcessor processor;
    zintra::bench::loadModels (processor.estimators);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    if (live)
    {
        auto* parameter = processor.apvts.getParameter ("live");
        parameter->setValueNotifyingHost (1.0f);
    }
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (2, blockSize);
    juce::Random random (3);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, 0.25f * (2.0f * random.nextFloat() - 1.0f));
        state.ResumeTiming();

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    processor.cancelPendingUpdate();
    state.counters["realtime"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ProcessBlockFullPrecision (benchmark::State& state) { processBlockBench (state, false); }
void BM_ProcessBlockLive (benchmark::State& state) { processBlockBench (state, true); }

BENCHMARK (BM_ProcessBlockFullPrecision)
    ->ArgNames ({ "rate", "block" })
    ->Args ({ 48000, 64 })
    ->Args ({ 48000, 512 })
    ->Args ({ 48000, 4096 })
    ->Args ({ 96000, 512 })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_ProcessBlockLive)->ArgNames ({ "rate", "block" })->Args ({ 48000, 512 })->Unit (benchmark::kMicrosecond);
} // namespace
