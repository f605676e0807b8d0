#pragma once

#include "ModelBlob.h"
#include "ProcessorHarness.h"

namespace zintra::test
{
// A model whose weights are all zero, so every frame's mask is
// sigmoid (outputBias) in every bin: about 0 for -20, 1 for +20.
NeuralMaskEstimator constantMaskModel (float outputBias);

// A model with random weights: masks that vary from bin to bin and frame to frame.
NeuralMaskEstimator randomModel (uint32_t seed = 5);

// Drives the processor's spectral stage alone, as the block driver does in
// full-precision mode, with fixed block values.
struct SpectralRun
{
    ZintraProcessor& processor;
    int source = 1;
    float debleed = 0.0f;
    bool delta = false;

    juce::AudioBuffer<float> process (const juce::AudioBuffer<float>& signal, int blockSize) const;
};

// Largest |out[i] - in[i - delay]| over all channels (in taken as 0 before its start).
float delayError (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int delay);
} // namespace zintra::test
