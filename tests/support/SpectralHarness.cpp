/*
 * Builds NeuralMaskEstimators from generated model arrays and runs a spectral stage over whole
 * buffers block by block. constantMaskModel and randomModel go through toBlob and the estimator's
 * load, so they follow the same path as a blob read from a file. SpectralRun holds an estimator
 * together with its stage and applies the same parameters before every block. ConstantMasks hands
 * out one fixed value for every bin, and delayError measures how far an output strays from the
 * input shifted by a delay.
 */
#include "SpectralHarness.h"

#include <algorithm>
#include <cmath>

namespace zintra::test
{
namespace
{
NeuralMaskEstimator loadedFrom (const ModelArrays& model)
{
    const auto blob = toBlob (model);
    NeuralMaskEstimator estimator;
    const bool accepted = estimator.load (blob.data(), blob.size());
    jassert (accepted);
    // The result is only checked by jassert in debug builds; ignoreUnused silences the release
    // warning.
    juce::ignoreUnused (accepted);
    return estimator;
}
} // namespace

NeuralMaskEstimator constantMaskModel (float outputBias)
{
    // With every weight and bias zero, the network ReferenceEstimator computes keeps its hidden
    // states at 0, so each band mask is sigmoid(outputBias); a bias of 0 gives 0.5.
    auto model = makeModel (513, 48, 96, 1, 0.0f);
    for (auto* layer : { &model.inputWeights, &model.inputBias, &model.outputWeights })
        std::fill (layer->begin(), layer->end(), 0.0f);
    for (auto* layer : { model.gru1, model.gru2 })
        for (int i = 0; i < 4; ++i)
            std::fill (layer[i].begin(), layer[i].end(), 0.0f);
    std::fill (model.outputBias.begin(), model.outputBias.end(), outputBias);
    return loadedFrom (model);
}

NeuralMaskEstimator randomModel (uint32_t seed)
{
    // Scale 0.4 is smaller than makeModel's default of 0.5.
    return loadedFrom (makeModel (513, 48, 96, seed, 0.4f));
}

SpectralRun::SpectralRun (NeuralMaskEstimator m, int s, int channels, double sampleRate, float d, bool dl)
    : model (std::move (m)), source (s), debleed (d), delta (dl)
{
    // The stage is prepared once, here; every later process call continues from its state.
    stage.prepare (sampleRate, channels);
}

juce::AudioBuffer<float> SpectralRun::process (const juce::AudioBuffer<float>& signal, int blockSize)
{
    ModelMasks masks { model };
    return process (signal, blockSize, masks);
}

juce::AudioBuffer<float> SpectralRun::process (const juce::AudioBuffer<float>& signal, int blockSize, MaskSource& masks)
{
    juce::AudioBuffer<float> result (signal);
    // Channel pointers are reset at each block's offset so that the stage writes into result in
    // place.
    std::vector<float*> channels ((size_t) result.getNumChannels());

    for (int start = 0; start < result.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, result.getNumSamples() - start);
        for (int c = 0; c < result.getNumChannels(); ++c)
            channels[(size_t) c] = result.getWritePointer (c, start);

        // Parameters are rebuilt from the same fields before every block, model.loaded among them.
        stage.setParams (makeSpectralParams (debleed, delta, model.loaded, profile::row (source)));
        stage.process (channels.data(), result.getNumChannels(), length, masks);
    }
    return result;
}

bool ConstantMasks::masksFor (const StftEngine&, int numChannels, float* const* masks)
{
    // Every one of numBins entries is filled on each channel, and it always reports success.
    for (int c = 0; c < numChannels; ++c)
        std::fill (masks[c], masks[c] + StftEngine::numBins, value);
    return true;
}

float delayError (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int delay)
{
    float worst = 0.0f;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            // Samples before the delay are compared with zero, so the output must be silent there;
            // the result is the largest absolute difference across all channels.
            const float expected = i >= delay ? in.getSample (c, i - delay) : 0.0f;
            worst = std::max (worst, std::abs (out.getSample (c, i) - expected));
        }
    return worst;
}
} // namespace zintra::test
