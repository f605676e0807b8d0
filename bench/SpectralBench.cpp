/*
 * Times the spectral stage's pieces one frame at a time: the mask network for one channel on
 * either matrix kernel, the stereo pass that makes both masks at once, a full STFT analysis and
 * resynthesis, and the framework's complex and real-only FFT round trips. The network benchmarks
 * fill their estimators through loadModels, which falls back to a random model of the same shape,
 * and all of them time estimator 1.
 */
#include "BenchModels.h"
#include "StftEngine.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// 513 values, the bin count of a 1024-point real transform (1024 / 2 + 1), drawn uniformly from
// [0, 2); a fixed seed gives the same frame on every run.
std::vector<float> noiseMagnitudes (unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (0.0f, 2.0f);
    std::vector<float> magnitudes (513);
    for (auto& m : magnitudes)
        m = uniform (random);
    return magnitudes;
}

// One frame of one channel through the mask network, on the baseline (0) or
// the widest (1) matrix kernel.
void BM_ComputeMask (benchmark::State& state)
{
    std::array<zintra::NeuralMaskEstimator, zintra::profile::numSources> estimators;
    zintra::bench::loadModels (estimators);
    auto& estimator = estimators[1];
    estimator.selectKernel (state.range (0) == 0 ? zintra::NeuralMaskEstimator::Kernel::baseline
                                                  : zintra::NeuralMaskEstimator::Kernel::widest);

    const auto magnitudes = noiseMagnitudes (1);
    std::vector<float> mask (513);
    for (auto _ : state)
    {
        estimator.computeMask (magnitudes.data(), 0, mask.data());
        benchmark::DoNotOptimize (mask.data());
    }
}
BENCHMARK (BM_ComputeMask)->ArgName ("widest")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

// One stereo frame: both channels' masks in one pass over the weights.
void BM_ComputeMasksStereo (benchmark::State& state)
{
    std::array<zintra::NeuralMaskEstimator, zintra::profile::numSources> estimators;
    zintra::bench::loadModels (estimators);
    auto& estimator = estimators[1];

    // Different seeds give the two channels different spectra.
    const auto left = noiseMagnitudes (1), right = noiseMagnitudes (2);
    std::vector<float> leftMask (513), rightMask (513);
    for (auto _ : state)
    {
        estimator.computeMasks (left.data(), right.data(), leftMask.data(), rightMask.data());
        benchmark::DoNotOptimize (leftMask.data());
        benchmark::DoNotOptimize (rightMask.data());
    }
}
BENCHMARK (BM_ComputeMasksStereo)->Unit (benchmark::kMicrosecond);

// Analysis and resynthesis of one frame of `range (0)` channels: window,
// forward transform, magnitudes, gains, inverse transform, overlap-add.
void BM_StftFrame (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    zintra::StftEngine stft;
    stft.prepare (channels);
    // Every gain is set to 0.5 so that resynthesis scales the spectrum by a non-trivial amount.
    for (auto& gain : stft.gain)
        std::fill (std::begin (gain), std::end (gain), 0.5f);
    // Both input channels are filled even when only one is processed.
    for (int n = 0; n < zintra::StftEngine::frameSize; ++n)
        stft.input[0][n] = stft.input[1][n] = std::sin (0.01f * (float) n);

    for (auto _ : state)
    {
        stft.analyse (channels);
        stft.synthesise (channels);
        benchmark::DoNotOptimize (stft.overlap[0]);
    }
}
BENCHMARK (BM_StftFrame)->ArgName ("channels")->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);

// The framework's two ways to transform a real 1024-sample frame and back.
void BM_FftComplexPair (benchmark::State& state)
{
    juce::dsp::FFT fft (10);
    std::vector<juce::dsp::Complex<float>> time (1024), spectrum (1024);
    for (size_t n = 0; n < time.size(); ++n)
        time[n] = { std::sin (0.01f * (float) n), 0.0f };

    for (auto _ : state)
    {
        // The inverse writes back into time, so each iteration transforms the previous iteration's
        // result.
        fft.perform (time.data(), spectrum.data(), false);
        fft.perform (spectrum.data(), time.data(), true);
        benchmark::DoNotOptimize (time.data());
    }
}
BENCHMARK (BM_FftComplexPair)->Unit (benchmark::kMicrosecond);

void BM_FftRealOnlyPair (benchmark::State& state)
{
    juce::dsp::FFT fft (10);
    // The real-only transforms work in place on an array of twice the transform size, here 2048
    // floats for 1024 samples.
    std::vector<float> work (2048);
    for (size_t n = 0; n < 1024; ++n)
        work[n] = std::sin (0.01f * (float) n);

    for (auto _ : state)
    {
        fft.performRealOnlyForwardTransform (work.data(), true);
        fft.performRealOnlyInverseTransform (work.data());
        benchmark::DoNotOptimize (work.data());
    }
}
BENCHMARK (BM_FftRealOnlyPair)->Unit (benchmark::kMicrosecond);
} // namespace
