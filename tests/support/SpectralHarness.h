#pragma once

#include "ModelBlob.h"
#include "ProcessorHarness.h"
#include "SpectralStage.h"

namespace zintra::test
{
// A model whose weights are all zero, so every frame's mask is
// sigmoid (outputBias) in every bin: about 0 for -20, 1 for +20.
NeuralMaskEstimator constantMaskModel (float outputBias);

// A model with random weights: masks that vary from bin to bin and frame to frame.
NeuralMaskEstimator randomModel (uint32_t seed = 5);

// A spectral stage prepared on its own with one drum's model, driven with
// fixed block values as the block driver drives it in full precision.
struct SpectralRun
{
    SpectralStage stage;
    NeuralMaskEstimator model;
    int source = 1;
    float debleed = 0.0f;
    bool delta = false;

    explicit SpectralRun (NeuralMaskEstimator m, int source = 1, int channels = 2, double sampleRate = 48000.0,
                          float debleed = 0.0f, bool delta = false);

    // With the model's masks, or with those of `masks`.
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& signal, int blockSize);
    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& signal, int blockSize, MaskSource& masks);
};

// The same mask for every bin of every frame.
struct ConstantMasks : MaskSource
{
    float value = 0.0f;

    explicit ConstantMasks (float v) : value (v) {}
    bool masksFor (const StftEngine&, int numChannels, float* const* masks) override;
};

// Largest |out[i] - in[i - delay]| over all channels (in taken as 0 before its start).
float delayError (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int delay);
} // namespace zintra::test
