/*
 * Recomputes the mask network in double precision straight from ModelArrays: bin magnitudes become
 * band energies, then log features relative to a running mean level, a tanh input layer, two
 * stacked GRU layers, a sigmoid per band, and finally bins again through the synthesis matrix.
 * Each of the two streams keeps its own hidden vectors, running mean and primed flag, so
 * successive computeMask calls on one stream continue one sequence without touching the other.
 * Only a reference to the model is kept, so the ModelArrays must outlive the estimator.
 */
#include "ReferenceEstimator.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zintra::test
{
namespace
{
double sigmoid (double v)
{
    return 1.0 / (1.0 + std::exp (-v));
}
} // namespace

ReferenceEstimator::ReferenceEstimator (const ModelArrays& model) : m (model)
{
    for (int s = 0; s < 2; ++s)
    {
        // Both streams start with hidden states of zeros.
        h1[s].assign ((size_t) m.hidden, 0.0);
        h2[s].assign ((size_t) m.hidden, 0.0);
    }
}

std::vector<double> ReferenceEstimator::gru (const std::vector<float>* layer, const std::vector<double>& x,
                                             const std::vector<double>& h) const
{
    const auto H = (size_t) m.hidden;
    std::vector<double> gi (3 * H), gh (3 * H), next (H);

    // The 3H rows form three blocks in turn: reset, update and candidate.
    for (size_t i = 0; i < 3 * H; ++i)
    {
        gi[i] = layer[2][i];
        gh[i] = layer[3][i];
        for (size_t j = 0; j < H; ++j)
        {
            gi[i] += (double) layer[0][i * H + j] * x[j];
            gh[i] += (double) layer[1][i * H + j] * h[j];
        }
    }

    for (size_t i = 0; i < H; ++i)
    {
        const double r = sigmoid (gi[i] + gh[i]);
        const double z = sigmoid (gi[H + i] + gh[H + i]);
        // The reset gate scales the whole recurrent term of the candidate, its bias included.
        const double n = std::tanh (gi[2 * H + i] + r * gh[2 * H + i]);
        // An update gate near 1 keeps the previous state, one near 0 takes the candidate.
        next[i] = (1.0 - z) * n + z * h[i];
    }
    return next;
}

std::vector<double> ReferenceEstimator::computeMask (const float* magnitudes, int s)
{
    const auto B = (size_t) m.bins, K = (size_t) m.bands, H = (size_t) m.hidden;

    std::vector<double> energy (K, 0.0);
    double total = 0.0;
    for (size_t b = 0; b < K; ++b)
    {
        for (size_t k = 0; k < B; ++k)
            energy[b] += (double) m.bandAnalysis[b * B + k] * (double) magnitudes[k] * (double) magnitudes[k];
        total += energy[b];
    }

    const double frameMean = total / (double) K;
    // The first frame on a stream seeds the mean with its own level; after that, with meanDecay
    // 0.995, the mean moves 0.5% toward each new frame.
    const double previous = primed[s] ? runningMean[s] : frameMean;
    primed[s] = true;
    runningMean[s] = previous * m.meanDecay + frameMean * (1.0 - m.meanDecay);
    // The floor keeps the level at -10 or above when every frame so far is silent.
    const double level = std::log10 (std::max (runningMean[s], 1e-10));

    std::vector<double> features (K);
    for (size_t b = 0; b < K; ++b)
        features[b] = std::clamp ((std::log10 (energy[b] + 1e-10) - level) * 0.25, -3.0, 3.0);

    std::vector<double> x (H);
    for (size_t i = 0; i < H; ++i)
    {
        double sum = m.inputBias[i];
        for (size_t b = 0; b < K; ++b)
            sum += (double) m.inputWeights[i * K + b] * features[b];
        x[i] = std::tanh (sum);
    }

    // h1 is updated first so that the second layer sees this frame's first-layer output.
    h1[s] = gru (m.gru1, x, h1[s]);
    h2[s] = gru (m.gru2, h1[s], h2[s]);

    std::vector<double> bandMask (K);
    for (size_t b = 0; b < K; ++b)
    {
        double sum = m.outputBias[b];
        for (size_t i = 0; i < H; ++i)
            sum += (double) m.outputWeights[b * H + i] * h2[s][i];
        bandMask[b] = sigmoid (sum);
    }

    std::vector<double> mask (B, 0.0);
    for (size_t k = 0; k < B; ++k)
        for (size_t b = 0; b < K; ++b)
            mask[k] += (double) m.bandSynthesis[k * K + b] * bandMask[b];
    return mask;
}

std::vector<std::vector<float>> makeMagnitudeFrames (int numFrames, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> jitter (0.5f, 1.5f);
    std::vector<std::vector<float>> frames ((size_t) numFrames, std::vector<float> (513, 0.0f));

    for (int f = 0; f < numFrames; ++f)
    {
        // Frame 1 stays all zeros and takes no draws from the generator.
        if (f == 1)
            continue; // digital silence: every energy at the log floor

        // Hits recur every 9 frames; their phase depends on numFrames, e.g. with 18 frames the hit
        // falls on frame 3 at 40, then 12, 3.6 and 1.08.
        const int sinceHit = (f - 3 + numFrames) % 9;
        const float hit = sinceHit < 4 ? 40.0f * std::pow (0.3f, (float) sinceHit) : 0.0f;
        for (int k = 0; k < 513; ++k)
        {
            const float body = hit * std::exp (-(float) k / 60.0f);
            // The hit's body falls to 1/e by bin 60; the floor falls from 0.02 at bin 0 to about
            // 0.0033 at bin 512.
            const float floor = 0.02f / (1.0f + (float) k / 100.0f);
            frames[(size_t) f][(size_t) k] = (body + floor) * jitter (random);
        }
    }
    return frames;
}
} // namespace zintra::test
