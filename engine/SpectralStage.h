#pragma once

#include "BandExpander.h"
#include "DrumProfiles.h"
#include "ImpactDetector.h"
#include "NeuralMaskEstimator.h"
#include "StftEngine.h"
#include "TimeKernels.h"

#include <array>

namespace zintra
{
// Where the spectral stage gets each frame's bleed masks: the drum's network
// in the plug-in, or anything else that can judge a frame from its
// magnitudes (a file of masks, a test).
class MaskSource
{
public:
    virtual ~MaskSource() = default;

    // Writes one mask per channel (513 values, 1 keeps a bin) into `masks`
    // for the frame whose magnitudes `frame` holds; false leaves the frame
    // to the band expander alone.
    virtual bool masksFor (const StftEngine& frame, int numChannels, float* const* masks) = 0;
};

// Masks from a drum's network, when one is loaded; a model built for other
// than 513 bins masks nothing.
class ModelMasks : public MaskSource
{
public:
    explicit ModelMasks (NeuralMaskEstimator& m) noexcept : model (m) {}
    bool masksFor (const StftEngine& frame, int numChannels, float* const* masks) override;

private:
    NeuralMaskEstimator& model;
};

// Full-precision spectral stage: every 256 samples a 1024-sample frame is
// analysed, the band expander and a bleed mask (from the drum's network, or
// handed in by the caller) set each bin's gain, and the frame is resynthesised,
// 1024 samples late.
class SpectralStage
{
public:
    static constexpr int numBins = StftEngine::numBins;
    static constexpr float maskGainFloor = 0.19952623f; // -14 dB: however deep the mask, a frame keeps this much
    static constexpr float highBandStartHz = 10000.0f;  // above it the mask's depth is reduced towards Nyquist
    static constexpr float highBandDepthCut = 0.67f;
    static constexpr float maskFallMs = 10.0f;

    struct Params
    {
        float depth = 0.0f;   // De-Bleed as 0..1: the power the smoothed mask is raised to
        bool delta = false;   // "Listen Removed": output what the stage takes away
        BandExpander::Params expander;
        // The rest comes from the drum's profile row; until the first record,
        // the snare's, as the processor starts with it.
        float maskProtectBelowHz = profile::row (1)[profile::maskProtectBelowHz]; // bins below it are never masked
        float detectorLowHz = profile::row (1)[profile::detectorLowHz]; // the impact detector's body band
        float detectorHighHz = profile::row (1)[profile::detectorHighHz];
    };

    void prepare (double sampleRate, int numChannels);
    // Starts again from silence; the mask smoothing and the impact detector
    // carry on, as they always have across a source or LIVE change.
    void reset();
    void setParams (const Params& p);

    // Runs a block through the stage; at every frame `masks` is asked for the
    // frame's masks, which are then limited, smoothed and raised to the
    // De-Bleed depth into the frame's gains. Given `removedBeside`, the block
    // keeps the cleaned signal and what the stage took away goes there, as
    // the owner needs both while a switch between them fades.
    void process (float* const* channelData, int numChannels, int numSamples, MaskSource& masks,
                  float* const* removedBeside = nullptr);

    // One channel's gains for one frame (513 values into `gain`), from the
    // frame's magnitudes: the band expander and impact detector read them, and
    // `mask` (the raw mask, overwritten; null when there is none) is limited,
    // smoothed and raised to the De-Bleed depth. `process` calls it once per
    // channel and frame; tools that resynthesise on their own call it directly.
    void frameGains (int channel, const float* magnitude, float* mask, float* gain) noexcept;

    // Per bin, how much of a mask's cut this stage lets through at the
    // prepared rate with the current profile: 0 where the low end is
    // protected, falling towards the top above 10 kHz, 1 elsewhere.
    const std::array<float, StftEngine::numBins>& maskReach() const noexcept { return reach; }

    const StftEngine& engine() const noexcept { return stft; }

    // The power of the mask at depths other than 0, 0.5 and 1 runs on the
    // widest kernel unless tests pin the baseline.
    void selectKernel (SimdKernel kernel) noexcept { kernels = &timeKernels (kernel); }

private:
    StftEngine stft;
    BandExpander bandExpander;
    ImpactDetector impact;
    Params current;
    std::array<float, numBins> maskBuffer {};
    std::array<float, numBins> pairMaskBuffer {}; // channel 1's mask, computed together with channel 0's
    std::array<std::array<float, numBins>, 2> smoothedMask {};
    std::array<float, numBins> reach {};
    int protectedBins = 0;
    int highBandStart = numBins;
    float maskFallCoef = 0.875f;
    double sampleRate = 48000.0;
    const TimeKernels* kernels = &timeKernels (SimdKernel::widest);

    void processFrame (int numChannels, MaskSource& masks);
    void updateReach() noexcept;
    void applyMask (int channel, float* mask, float* gain) noexcept;
};

// The stage's settings for one block: the band expander works only where no
// model masks (a drum without one, or LIVE), and the drum's profile row gives
// the bands and the protected low end.
SpectralStage::Params makeSpectralParams (float depth, bool delta, bool modelInUse,
                                          const float (&row)[profile::numColumns]);
} // namespace zintra
