#pragma once

#include <cstdint>
#include <vector>

namespace zintra::test
{
// The fourteen arrays of a model blob, in file order, with the header values
// they are written under. Tests build small or hostile models from it.
struct ModelArrays
{
    int32_t version = 1;
    int32_t bins = 513, bands = 48, hidden = 96;
    float meanDecay = 0.995f;
    std::vector<float> bandAnalysis, bandSynthesis, inputWeights, inputBias;
    std::vector<float> gru1[4], gru2[4]; // input weights, recurrent weights, input bias, recurrent bias
    std::vector<float> outputWeights, outputBias;
};

// Random weights of the given scale and band matrices shaped like the trained
// models': every band a run of adjacent bins with unit sum, every bin
// synthesised from at most two adjacent bands.
ModelArrays makeModel (int bins, int bands, int hidden, uint32_t seed, float weightScale = 0.5f);

// The little-endian blob of `model`, and a header alone.
std::vector<unsigned char> toBlob (const ModelArrays& model);
std::vector<unsigned char> headerBlob (int32_t version, int32_t bins, int32_t bands, int32_t hidden,
                                       float meanDecay = 0.995f);
} // namespace zintra::test
