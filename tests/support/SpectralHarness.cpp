#include "SpectralHarness.h"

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
    juce::ignoreUnused (accepted);
    return estimator;
}
} // namespace

NeuralMaskEstimator constantMaskModel (float outputBias)
{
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
    return loadedFrom (makeModel (513, 48, 96, seed, 0.4f));
}

juce::AudioBuffer<float> SpectralRun::process (const juce::AudioBuffer<float>& signal, int blockSize) const
{
    juce::AudioBuffer<float> result (signal);
    std::vector<float*> channels ((size_t) result.getNumChannels());

    for (int start = 0; start < result.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, result.getNumSamples() - start);
        for (int c = 0; c < result.getNumChannels(); ++c)
            channels[(size_t) c] = result.getWritePointer (c, start);

        processor.setSpectralParams (source, debleed, false, delta);
        processor.processSpectralStage (channels.data(), result.getNumChannels(), length);
    }
    return result;
}

float delayError (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int delay)
{
    float worst = 0.0f;
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
        {
            const float expected = i >= delay ? in.getSample (c, i - delay) : 0.0f;
            worst = std::max (worst, std::abs (out.getSample (c, i) - expected));
        }
    return worst;
}
} // namespace zintra::test
