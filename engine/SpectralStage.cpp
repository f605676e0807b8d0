/*
 * Runs a per-bin gain stage over STFT frames. `process` cuts each block at frame boundaries, and
 * every completed frame is analysed and given gains from the band expander, the impact detector
 * and an optional mask before it is resynthesised. `ModelMasks` supplies the masks from a loaded
 * model, and `makeSpectralParams` builds the parameters from a profile row. `prepare` must come
 * before `process`; `setParams` rebuilds the per-bin reach table only when the protected range
 * moves.
 */
#include "SpectralStage.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
bool ModelMasks::masksFor (const StftEngine& frame, int numChannels, float* const* masks)
{
    if (! model.loaded)
        return false;

    // A model whose bin count differs from the frame's still reports masks, but all open (1), so
    // smoothing and the impact state keep running with no reduction.
    if (model.bins != StftEngine::numBins)
        for (int c = 0; c < numChannels; ++c)
            std::fill (masks[c], masks[c] + StftEngine::numBins, 1.0f);
    else if (numChannels == 2)
        model.computeMasks (frame.magnitude[0], frame.magnitude[1], masks[0], masks[1]);
    else
        model.computeMask (frame.magnitude[0], 0, masks[0]);
    return true;
}

SpectralStage::Params makeSpectralParams (float depth, bool delta, bool modelInUse,
                                          const float (&row)[profile::numColumns])
{
    SpectralStage::Params p;
    p.depth = depth;
    p.delta = delta;
    p.expander.amount = modelInUse ? 0.0f : depth;
    p.expander.thresholdDb = -12.0f;
    p.expander.ratio = 3.0f;
    p.expander.floorDb = -24.0f;
    p.expander.releaseMs = 120.0f;
    p.expander.startHz = row[profile::splitStartHz];
    p.maskProtectBelowHz = row[profile::maskProtectBelowHz];
    p.detectorLowHz = row[profile::detectorLowHz];
    p.detectorHighHz = row[profile::detectorHighHz];
    return p;
}

void SpectralStage::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    stft.prepare (numChannels);
    bandExpander.prepare (sampleRate);

    // Masks start fully open, so the first frames are not reduced by leftover smoothing state.
    maskBuffer.fill (1.0f);
    pairMaskBuffer.fill (1.0f);
    for (auto& smoothed : smoothedMask)
        smoothed.fill (1.0f);

    const double hopMs = StftEngine::hopSize * 1000.0 / sampleRate;
    // Per-hop decay factor: after `maskFallMs` worth of hops, a falling mask has covered about 63%
    // (1 - 1/e) of the way to its new value.
    maskFallCoef = (float) std::exp (-hopMs / (double) maskFallMs);
    impact.prepare (sampleRate);
    // `updateReach` depends on `sampleRate`, so it runs only after that is stored.
    updateReach();
}

void SpectralStage::reset()
{
    bandExpander.reset();
    stft.reset();
}

void SpectralStage::setParams (const Params& p)
{
    const bool protectionMoved = p.maskProtectBelowHz != current.maskProtectBelowHz;
    current = p;
    bandExpander.setParams (p.expander);
    if (protectionMoved)
        updateReach();
}

void SpectralStage::updateReach() noexcept
{
    const auto binHz = (float) (sampleRate / StftEngine::frameSize);

    // Truncates to whole bins: with a 46.875 Hz bin spacing, protecting below 200 Hz gives 4 bins
    // (4.27 rounded down).
    protectedBins = std::clamp ((int) (current.maskProtectBelowHz / binHz), 0, numBins);
    highBandStart = std::clamp ((int) (highBandStartHz / binHz), 0, numBins);

    reach.fill (1.0f);
    // Reach ramps linearly from 1 at `highBandStart` toward 1 - `highBandDepthCut` at the top bin;
    // since k stays below numBins, t stays below 1.
    const auto span = (float) (numBins - highBandStart);
    for (int k = highBandStart; k < numBins; ++k)
    {
        const float t = (float) (k - highBandStart) / span;
        reach[(size_t) k] = 1.0f - highBandDepthCut * std::min (t, 1.0f);
    }
    // Protected bins get reach 0 last, so they win over the ramp where the two overlap.
    std::fill (reach.begin(), reach.begin() + protectedBins, 0.0f);
}

void SpectralStage::process (float* const* channelData, int numChannels, int numSamples, MaskSource& masks,
                             float* const* removedBeside)
{
    // Never more channels than the STFT was prepared for.
    numChannels = std::min (numChannels, stft.channels);

    for (int done = 0; done < numSamples;)
    {
        // Stops at the next frame boundary, so a frame is processed as soon as it is complete,
        // even partway through a block.
        const int count = std::min (numSamples - done, stft.samplesUntilFrame());
        if (stft.exchange (channelData, numChannels, done, count, current.delta, removedBeside))
            processFrame (numChannels, masks);
        done += count;
    }
}

void SpectralStage::processFrame (int numChannels, MaskSource& masks)
{
    stft.analyse (numChannels);

    float* frameMasks[] = { maskBuffer.data(), pairMaskBuffer.data() };
    const bool masked = masks.masksFor (stft, numChannels, frameMasks);

    // Without masks the mask is passed as null, and `frameGains` then skips the mask stage.
    for (int c = 0; c < numChannels; ++c)
        frameGains (c, stft.magnitude[c], masked ? frameMasks[c] : nullptr, stft.gain[c]);

    stft.synthesise (numChannels);
}

void SpectralStage::frameGains (int c, const float* magnitude, float* mask, float* gain) noexcept
{
    // Gains start at unity, so without a mask the frame keeps the expander's result alone.
    std::fill (gain, gain + numBins, 1.0f);

    bandExpander.processFrame (magnitude, c, gain);
    impact.update (magnitude, c, sampleRate, current.detectorLowHz, current.detectorHighHz);

    if (mask != nullptr)
        applyMask (c, mask, gain);
}

void SpectralStage::applyMask (int c, float* mask, float* gain) noexcept
{
    std::fill (mask, mask + protectedBins, 1.0f);
    // Scales each bin's reduction by its reach: with reach 0.5 and mask 0.2 the result is 1 - 0.5
    // × 0.8 = 0.6. Bins below `highBandStart` keep the mask as it came.
    for (int k = std::max (highBandStart, protectedBins); k < numBins; ++k)
        mask[k] = 1.0f - reach[(size_t) k] * (1.0f - mask[k]);

    // A rising mask value is taken at once, a falling one smoothed, so bleed
    // between hits fades while a hit opens the mask without delay.
    float* smoothed = smoothedMask[(size_t) (c & 1)].data();
    const float fall = maskFallCoef;
    for (int k = 0; k < numBins; ++k)
    {
        const float m = mask[k] > 0.0f ? std::min (mask[k], 1.0f) : 0.0f; // NaN counts as 0
        const float previous = smoothed[k];
        // With fall 0.9, a bin at 1 whose mask drops to 0 moves to 0.9 on this frame.
        smoothed[k] = m > previous ? m : fall * previous + (1.0f - fall) * m;
    }

    // During an impact hold the smoothing above goes on but the attack passes unmasked.
    if (impact.holdLeft[c & 1] > 0)
        return;

    const float depth = current.depth;

    // Returns after the smoothing has been updated, so a later depth change starts from the
    // current state.
    if (depth == 0.0f)
        return; // every sm^0 is 1
    // pow (x, 1) is x and pow (x, 0.5) the square root up to float rounding;
    // the common depths skip the general power.
    const auto applyGains = [gain] (const float* g) noexcept
    {
        for (int k = 0; k < numBins; ++k)
        {
            const float limited = std::min (g[k], 1.0f);
            // The mask can only lower a gain, and never below `maskGainFloor`.
            gain[k] *= limited < maskGainFloor ? maskGainFloor : limited;
        }
    };

    if (depth == 1.0f)
    {
        applyGains (smoothed);
    }
    else if (depth == 0.5f)
    {
        // `mask` serves as scratch here; `smoothed` must stay untouched because it carries the
        // state to the next frame.
        for (int k = 0; k < numBins; ++k)
            mask[k] = std::sqrt (smoothed[k]);
        applyGains (mask);
    }
    else
    {
        // Any other depth takes the power from the fast exp2 and log2: within
        // 5e-7 of pow, relative, wherever it lies above the floor. The
        // smoothed mask never passes 1, and at 1 the kernel gives 1.
        std::copy (smoothed, smoothed + numBins, mask);
        // Works on a copy for the same reason: `smoothed` is state, not scratch.
        kernels->ringTargets (mask, numBins, depth, maskGainFloor);
        applyGains (mask);
    }
}
} // namespace zintra
