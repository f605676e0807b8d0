#include "StageGains.h"

#include <algorithm>
#include <memory>

namespace zintra::render
{
namespace
{
constexpr int hop = StftEngine::hopSize;
constexpr int latency = StftEngine::latency;
constexpr int bins = StftEngine::numBins;

// Stands in for a mask source where there is none, so the stage runs as the
// plug-in runs it for a drum without a model.
struct NoMasks : MaskSource
{
    bool masksFor (const StftEngine&, int, float* const*) override { return false; }
};
} // namespace

bool MaskArray::masksFor (const StftEngine&, int numChannels, float* const* masks)
{
    if (next >= frames)
        return false;
    const float* frame = data + (size_t) next++ * bins;
    for (int c = 0; c < numChannels; ++c)
        std::copy (frame, frame + bins, masks[c]);
    return true;
}

FrameGains stageGains (const float* mix, int numSamples, double sampleRate, int source, float depth,
                       MaskSource* masks)
{
    auto stage = std::make_unique<SpectralStage>();
    stage->prepare (sampleRate, 1);
    stage->setParams (makeSpectralParams (depth, false, masks != nullptr, profile::row (source)));
    NoMasks none;

    // Each hop-sized block ends on a frame, whose gains the engine then holds.
    const int frames = (numSamples + latency) / hop + 1;
    std::vector<float> block ((size_t) hop);
    FrameGains gains;
    gains.reserve ((size_t) frames);
    for (int frame = 0; frame < frames; ++frame)
    {
        const int start = frame * hop;
        const int available = std::clamp (numSamples - start, 0, hop);
        std::fill (block.begin(), block.end(), 0.0f);
        std::copy_n (mix + std::min (start, numSamples), available, block.begin());
        float* channels[] = { block.data() };
        stage->process (channels, 1, hop, masks != nullptr ? *masks : none);
        const auto& g = stage->engine().gain[0];
        gains.emplace_back (std::begin (g), std::end (g));
    }
    return gains;
}

std::vector<float> applySpectralGains (const float* stem, int numSamples, const FrameGains& gains)
{
    auto stft = std::make_unique<StftEngine>();
    stft->prepare (1);
    // Whole hops, up to the one that resynthesises the stem's last sample.
    const int hops = (numSamples + latency + hop - 1) / hop;
    std::vector<float> work ((size_t) hops * hop, 0.0f);
    std::copy_n (stem, numSamples, work.begin());

    for (size_t frame = 0; frame < (size_t) hops; ++frame)
    {
        float* channels[] = { work.data() + frame * (size_t) hop };
        if (stft->exchange (channels, 1, 0, hop, false))
        {
            stft->analyse (1);
            if (frame < gains.size())
                std::copy (gains[frame].begin(), gains[frame].end(), stft->gain[0]);
            else
                std::fill (stft->gain[0], stft->gain[0] + bins, 1.0f);
            stft->synthesise (1);
        }
    }
    return { work.begin() + latency, work.begin() + latency + numSamples };
}
} // namespace zintra::render
