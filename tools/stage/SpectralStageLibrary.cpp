#include "SpectralStageLibrary.h"

#include "DrumProfiles.h"
#include "SpectralStage.h"
#include "StageGains.h"

#include <algorithm>
#include <memory>

namespace
{
bool admissible (int source, double sampleRate) noexcept
{
    return source >= 0 && source < zintra::profile::numSources && sampleRate >= 8000.0 && sampleRate <= 768000.0;
}
} // namespace

int zintra_stage_bins (void)
{
    return zintra::StftEngine::numBins;
}

int zintra_stage_mask_reach (int source, double sampleRate, float* reach)
{
    if (! admissible (source, sampleRate) || reach == nullptr)
        return -1;

    auto stage = std::make_unique<zintra::SpectralStage>();
    stage->prepare (sampleRate, 1);
    stage->setParams (zintra::makeSpectralParams (1.0f, false, true, zintra::profile::row (source)));
    std::copy (stage->maskReach().begin(), stage->maskReach().end(), reach);
    return 0;
}

int zintra_stage_apply (int source, double sampleRate, float depth, const float* masks, int numFrames,
                        const float* mix, const float* const* parts, int numParts, int numSamples,
                        float* const* outParts, float* gains)
{
    constexpr int bins = zintra::StftEngine::numBins;

    if (! admissible (source, sampleRate) || ! (depth >= 0.0f && depth <= 1.0f) || numFrames < 0
        || numParts < 0 || numSamples < 0 || mix == nullptr || (numFrames > 0 && masks == nullptr)
        || (numParts > 0 && (parts == nullptr || outParts == nullptr)))
        return -1;

    zintra::render::MaskArray handedIn { masks, numFrames };
    const auto frameGains = zintra::render::stageGains (mix, numSamples, sampleRate, source, depth, &handedIn);

    if (gains != nullptr)
        for (int frame = 0; frame < std::min (numFrames, (int) frameGains.size()); ++frame)
            std::copy (frameGains[(size_t) frame].begin(), frameGains[(size_t) frame].end(),
                       gains + (size_t) frame * bins);

    for (int p = 0; p < numParts; ++p)
    {
        const auto out = zintra::render::applySpectralGains (parts[p], numSamples, frameGains);
        std::copy (out.begin(), out.end(), outParts[p]);
    }
    return 0;
}
