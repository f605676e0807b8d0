/*
 * Builds model arrays with seeded random weights and fixed band matrices, and serialises them as
 * little-endian 32-bit words: a header of seven integers and one float, then every array's floats
 * back to back. makeModel fills a ModelArrays that toBlob turns into bytes, while headerBlob
 * writes the header alone, so a test can append a body of its own or none. No array lengths are
 * written, so a reader can only size the arrays from bins, bands and hidden in the header.
 */
#include "ModelBlob.h"

#include <cmath>
#include <cstring>
#include <random>

namespace zintra::test
{
namespace
{
void putWord (std::vector<unsigned char>& out, uint32_t word)
{
    // Low byte first whatever the host's byte order, so 0x11223344 is written as 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back ((unsigned char) (word >> shift));
}

void putInt (std::vector<unsigned char>& out, int32_t value)
{
    uint32_t word;
    // The bits are copied unchanged, so -1 goes out as FF FF FF FF.
    std::memcpy (&word, &value, sizeof word);
    putWord (out, word);
}

void putFloats (std::vector<unsigned char>& out, const std::vector<float>& values)
{
    for (float v : values)
    {
        uint32_t word;
        // Raw IEEE bits, so 1.0f goes out as 00 00 80 3F.
        std::memcpy (&word, &v, sizeof word);
        putWord (out, word);
    }
}
} // namespace

ModelArrays makeModel (int bins, int bands, int hidden, uint32_t seed, float weightScale)
{
    ModelArrays m;
    m.bins = bins;
    m.bands = bands;
    m.hidden = hidden;

    const auto B = (size_t) bins, K = (size_t) bands, H = (size_t) hidden;
    // The same seed gives the same weights, but only while the randomVector calls below keep their
    // order, since each call takes the next draws from this one generator.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-weightScale, weightScale);
    const auto randomVector = [&] (size_t n)
    {
        std::vector<float> v (n);
        for (auto& x : v)
            x = uniform (random);
        return v;
    };

    // Linear interpolation between evenly spaced band centres.
    m.bandSynthesis.assign (B * K, 0.0f);
    for (size_t k = 0; k < B; ++k)
    {
        // Bin 0 maps to band 0 and the last bin to band K-1; with B=513 and K=48, bin 256 lands at
        // 256*47/512 = 23.5, giving weight 0.5 to bands 23 and 24.
        const double position = (double) k * (double) (K - 1) / (double) (B - 1);
        // Capped at K-2 so that the last bin, at position K-1, takes lower = K-2 with t = 1 and
        // lower + 1 stays inside the row.
        const auto lower = std::min ((size_t) position, K - 2);
        const double t = position - (double) lower;
        m.bandSynthesis[k * K + lower] = (float) (1.0 - t);
        m.bandSynthesis[k * K + lower + 1] = (float) t;
    }

    m.bandAnalysis.assign (K * B, 0.0f);
    // Each analysis row is a synthesis column divided by its own sum, so every band's weights over
    // the bins add up to 1.
    for (size_t b = 0; b < K; ++b)
    {
        double sum = 0.0;
        for (size_t k = 0; k < B; ++k)
            sum += m.bandSynthesis[k * K + b];
        for (size_t k = 0; k < B; ++k)
            m.bandAnalysis[b * B + k] = (float) (m.bandSynthesis[k * K + b] / sum);
    }

    m.inputWeights = randomVector (H * K);
    m.inputBias = randomVector (H);
    // gru1 and gru2 decay to pointers to their four-vector arrays, so these assignments fill the
    // model's own vectors; both layers take inputs of size H, hence H*H weights.
    for (auto* layer : { m.gru1, m.gru2 })
    {
        layer[0] = randomVector (3 * H * H);
        layer[1] = randomVector (3 * H * H);
        layer[2] = randomVector (3 * H);
        layer[3] = randomVector (3 * H);
    }
    m.outputWeights = randomVector (K * H);
    m.outputBias = randomVector (K);
    return m;
}

std::vector<unsigned char> headerBlob (int32_t version, int32_t bins, int32_t bands, int32_t hidden, float meanDecay)
{
    std::vector<unsigned char> out;
    putInt (out, version);
    // Three constant integers that ModelArrays does not hold, so every blob made here carries the
    // same three.
    putInt (out, 48000);
    putInt (out, 1024);
    putInt (out, 256);
    putInt (out, bins);
    putInt (out, bands);
    putInt (out, hidden);
    putFloats (out, { meanDecay });
    return out;
}

std::vector<unsigned char> toBlob (const ModelArrays& m)
{
    // The arrays follow the header in exactly this order, each GRU layer's four vectors in index
    // order.
    auto out = headerBlob (m.version, m.bins, m.bands, m.hidden, m.meanDecay);
    putFloats (out, m.bandAnalysis);
    putFloats (out, m.bandSynthesis);
    putFloats (out, m.inputWeights);
    putFloats (out, m.inputBias);
    for (const auto* layer : { m.gru1, m.gru2 })
        for (int i = 0; i < 4; ++i)
            putFloats (out, layer[i]);
    putFloats (out, m.outputWeights);
    putFloats (out, m.outputBias);
    return out;
}
} // namespace zintra::test
