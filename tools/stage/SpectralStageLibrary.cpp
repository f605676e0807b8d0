/*
 * Exposes the spectral stage as C functions that return 0 on success and -1 on bad arguments.
 * zintra_stage_apply runs the mix through its own transform, asks the stage for each frame's gains
 * from the mix's magnitudes and given masks, then applies those same gains to every part, two
 * parts per transform. All transforms are advanced by the same sample counts, so their frames stay
 * in step with the mix's, and each part comes back with the latency removed.
 */
#include "SpectralStageLibrary.h"

#include "DrumProfiles.h"
#include "SpectralStage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
bool admissible (int source, double sampleRate) noexcept
{
    // The same 8 kHz..768 kHz sample-rate range and source bounds guard both entry points.
    return source >= 0 && source < zintra::profile::numSources && sampleRate >= 8000.0 && sampleRate <= 768000.0;
}

zintra::SpectralStage::Params maskedParams (int source, float depth)
{
    return zintra::makeSpectralParams (depth, false, true, zintra::profile::row (source));
}

// One signal (or two) through a transform of its own, every frame taking the
// gains the mix's frame got.
struct PartPair
{
    zintra::StftEngine stft;
    // One padded copy of each signal, numSamples plus latency long.
    std::vector<std::vector<float>> signals;
    // 1 or 2, the number of signals this transform carries.
    int channels = 0;
};
} // namespace

int zintra_stage_bins (void)
{
    return zintra::StftEngine::numBins;
}

// Reports the mask reach of a stage prepared for this source and rate at full depth; `reach` must
// have room for everything maskReach holds.
int zintra_stage_mask_reach (int source, double sampleRate, float* reach)
{
    if (! admissible (source, sampleRate) || reach == nullptr)
        return -1;

    zintra::SpectralStage stage;
    stage.prepare (sampleRate, 1);
    stage.setParams (maskedParams (source, 1.0f));
    std::copy (stage.maskReach().begin(), stage.maskReach().end(), reach);
    return 0;
}

int zintra_stage_apply (int source, double sampleRate, float depth, const float* masks, int numFrames,
                        const float* mix, const float* const* parts, int numParts, int numSamples,
                        float* const* outParts, float* gains)
{
    constexpr int bins = zintra::StftEngine::numBins;
    constexpr int latency = zintra::StftEngine::latency;

    // A NaN depth fails the negated range test. Zero samples, frames or parts are allowed, and
    // `gains` may be null.
    if (! admissible (source, sampleRate) || ! (depth >= 0.0f && depth <= 1.0f) || numFrames < 0
        || numParts < 0 || numSamples < 0 || mix == nullptr || (numFrames > 0 && masks == nullptr)
        || (numParts > 0 && (parts == nullptr || outParts == nullptr)))
        return -1;

    // Everything the stage still holds after the last sample comes out in the
    // latency's worth of silence that follows it.
    const int total = numSamples + latency;
    // Each input must hold numSamples floats; the copy is followed by zeros up to the total
    // length.
    const auto padded = [total, numSamples] (const float* x)
    {
        std::vector<float> v ((size_t) total, 0.0f);
        std::memcpy (v.data(), x, sizeof (float) * (size_t) numSamples);
        return v;
    };

    auto stage = std::make_unique<zintra::SpectralStage>();
    stage->prepare (sampleRate, 1);
    stage->setParams (maskedParams (source, depth));

    auto mixStft = std::make_unique<zintra::StftEngine>();
    mixStft->prepare (1);
    std::vector<float> mixSignal = padded (mix);
    float* mixChannels[] = { mixSignal.data() };

    std::vector<std::unique_ptr<PartPair>> pairs;
    // Parts are grouped two to a transform, so five parts give groups of 2, 2 and 1.
    for (int p = 0; p < numParts; p += 2)
    {
        auto pair = std::make_unique<PartPair>();
        pair->channels = std::min (2, numParts - p);
        pair->stft.prepare (pair->channels);
        for (int c = 0; c < pair->channels; ++c)
            pair->signals.push_back (padded (parts[p + c]));
        pairs.push_back (std::move (pair));
    }

    std::vector<float> mask ((size_t) bins), gain ((size_t) bins);
    int frame = 0;

    for (int done = 0; done < total;)
    {
        // A step never goes past the mix's next frame boundary, so at most one frame falls due per
        // step.
        const int count = std::min (total - done, mixStft->samplesUntilFrame());
        const bool frameDue = mixStft->exchange (mixChannels, 1, done, count, false);

        for (auto& pair : pairs)
        {
            float* channels[] = { pair->signals[0].data(), pair->channels > 1 ? pair->signals[1].data() : nullptr };
            // The parts' frame flags are ignored; they are exchanged by the same counts as the
            // mix, so their frames fall due together with its.
            pair->stft.exchange (channels, pair->channels, done, count, false);
        }
        done += count;

        if (! frameDue)
            continue;

        mixStft->analyse (1);
        // Frames past numFrames get no mask, and their gains are not written out, so `gains` needs
        // numFrames times bins floats.
        const bool masked = frame < numFrames;
        if (masked)
            std::copy (masks + (size_t) frame * bins, masks + (size_t) (frame + 1) * bins, mask.begin());
        // Gains come from the mix alone and are then applied unchanged to every part.
        stage->frameGains (0, mixStft->magnitude[0], masked ? mask.data() : nullptr, gain.data());
        if (masked && gains != nullptr)
            std::copy (gain.begin(), gain.end(), gains + (size_t) frame * bins);

        for (auto& pair : pairs)
        {
            pair->stft.analyse (pair->channels);
            for (int c = 0; c < pair->channels; ++c)
                std::copy (gain.begin(), gain.end(), pair->stft.gain[c]);
            pair->stft.synthesise (pair->channels);
        }
        ++frame;
    }

    for (int p = 0; p < numParts; ++p)
    {
        // Parts map back to their transform as p / 2 and to the signal within it as p % 2; reading
        // from `latency` onwards undoes the delay, so outParts[p][n] is the processed signal's
        // sample n + latency.
        const auto& signal = pairs[(size_t) (p / 2)]->signals[(size_t) (p % 2)];
        std::memcpy (outParts[p], signal.data() + latency, sizeof (float) * (size_t) numSamples);
    }
    return 0;
}
