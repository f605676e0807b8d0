#pragma once

#include "SpectralStage.h"

#include <vector>

namespace zintra::render
{
using FrameGains = std::vector<std::vector<float>>;

// Masks laid out frame after frame (513 values each) in one array, handed to
// the spectral stage in turn; frames past the end get none.
class MaskArray : public MaskSource
{
public:
    MaskArray (const float* masks, int numFrames) noexcept : data (masks), frames (numFrames) {}
    bool masksFor (const StftEngine& frame, int numChannels, float* const* masks) override;

private:
    const float* data;
    int frames;
    int next = 0;
};

// Runs a mono `mix` through a spectral stage of its own, for drum `source` at
// De-Bleed `depth` (0..1), with masks from `masks` (null: the band expander
// in their place), and returns the gains of every frame up to the one that
// resynthesises the mix's last sample. The stage is linear once its gains are
// chosen, so these gains applied to a stem of the mix (applySpectralGains)
// give exactly that stem's share of the stage's output.
FrameGains stageGains (const float* mix, int numSamples, double sampleRate, int source, float depth,
                       MaskSource* masks);

// Pushes a mono stem through an STFT engine with the gains of each frame and
// returns it lined up with the input (the stage's latency removed),
// numSamples long.
std::vector<float> applySpectralGains (const float* stem, int numSamples, const FrameGains& gains);
} // namespace zintra::render
