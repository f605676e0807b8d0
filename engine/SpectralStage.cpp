#include "ZintraProcessor.h"

#include "DrumProfiles.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int numBins = zintra::StftEngine::numBins;
constexpr float maskGainFloor = 0.19952623f; // -14 dB: however deep the mask, a frame keeps this much
constexpr float highBandStartHz = 10000.0f;  // above it the mask's depth is reduced towards Nyquist
constexpr float highBandDepthCut = 0.67f;
} // namespace

void ZintraProcessor::prepareSpectralPath (double sampleRate)
{
    spectralSampleRate = sampleRate;
    stft.prepare (mainInputBusChannels());

    for (auto& estimator : estimators)
        estimator.resetStreams();

    bandExpander.prepare (sampleRate);

    maskBuffer.assign ((size_t) numBins, 1.0f);
    pairMaskBuffer.assign ((size_t) numBins, 1.0f);
    for (auto& smoothed : smoothedMask)
        smoothed.assign ((size_t) numBins, 1.0f);

    const double hopMs = 256000.0 / sampleRate;
    maskFallCoef = (float) std::exp (-hopMs / 10.0);
    impact.prepare (sampleRate);
}

void ZintraProcessor::resetSpectralPath (int source)
{
    estimators[(size_t) profile::clampSource (source)].resetStreams();
    bandExpander.reset();
    stft.reset();
}

void ZintraProcessor::setSpectralParams (int source, float depth, bool live, bool delta)
{
    spectralSource = profile::clampSource (source);
    spectralDepth = depth;
    spectralDelta = delta;

    const bool modelInUse = estimators[(size_t) spectralSource].loaded && ! live;

    zintra::BandExpander::Params p;
    p.amount = modelInUse ? 0.0f : depth;
    p.thresholdDb = -12.0f;
    p.ratio = 3.0f;
    p.floorDb = -24.0f;
    p.releaseMs = 120.0f;
    p.startHz = profile::row (spectralSource)[profile::splitStartHz];
    bandExpander.setParams (p);
}

void ZintraProcessor::processSpectralStage (float* const* channelData, int numChannels, int numSamples)
{
    numChannels = std::min (numChannels, stft.channels);

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (numSamples - done, stft.samplesUntilFrame());
        if (stft.exchange (channelData, numChannels, done, count, spectralDelta))
            processSpectralFrame (numChannels);
        done += count;
    }
}

void ZintraProcessor::processSpectralFrame (int numChannels)
{
    auto& estimator = estimators[(size_t) spectralSource];
    const auto& row = profile::row (spectralSource);

    stft.analyse (numChannels);

    for (int c = 0; c < numChannels; ++c)
    {
        float* gain = stft.gain[c];
        std::fill (gain, gain + numBins, 1.0f);

        bandExpander.processFrame (stft.magnitude[c], c, gain);
        impact.update (stft.magnitude[c], c, spectralSampleRate, row[profile::detectorLowHz], row[profile::detectorHighHz]);
    }

    if (estimator.loaded && maskBuffer.size() == (size_t) numBins && pairMaskBuffer.size() == (size_t) numBins)
    {
        float* masks[] = { maskBuffer.data(), pairMaskBuffer.data() };

        // Only a model built for the stage's 513 bins runs; another one masks nothing.
        if (estimator.bins != numBins)
            for (int c = 0; c < numChannels; ++c)
                std::fill (masks[c], masks[c] + numBins, 1.0f);
        else if (numChannels == 2)
            estimator.computeMasks (stft.magnitude[0], stft.magnitude[1], masks[0], masks[1]);
        else
            estimator.computeMask (stft.magnitude[0], 0, masks[0]);

        for (int c = 0; c < numChannels; ++c)
            applyMask (c, masks[c]);
    }

    stft.synthesise (numChannels);
}

void ZintraProcessor::applyMask (int c, float* mask)
{
    const auto binHz = (float) (spectralSampleRate / 1024.0);

    const int protectedBins = (int) (profile::row (spectralSource)[profile::maskProtectBelowHz] / binHz);
    if (protectedBins > 0)
        std::fill (mask, mask + std::min (protectedBins, numBins), 1.0f);

    const int highStart = (int) (highBandStartHz / binHz);
    if (highStart <= numBins - 1)
    {
        const int s0 = std::max (highStart, 0);
        const auto span = (float) (numBins - s0);
        for (int k = s0; k < numBins; ++k)
        {
            const float t = (float) (k - s0) / span;
            const float keep = 1.0f - highBandDepthCut * std::min (t, 1.0f);
            mask[k] = 1.0f - keep * (1.0f - mask[k]);
        }
    }

    // A rising mask value is taken at once, a falling one smoothed, so bleed
    // between hits fades while a hit opens the mask without delay.
    float* smoothed = smoothedMask[(size_t) (c & 1)].data();
    const float fall = maskFallCoef;
    for (int k = 0; k < numBins; ++k)
    {
        const float m = mask[k] > 0.0f ? std::min (mask[k], 1.0f) : 0.0f; // NaN counts as 0
        const float previous = smoothed[k];
        smoothed[k] = m > previous ? m : fall * previous + (1.0f - fall) * m;
    }

    // During an impact hold the smoothing above goes on but the attack passes unmasked.
    if (impact.holdLeft[c & 1] > 0)
        return;

    const float depth = spectralDepth;
    float* gain = stft.gain[c];

    if (depth == 0.0f)
        return; // every sm^0 is 1

    // pow (x, 1) is x and pow (x, 0.5) the square root up to float rounding;
    // the common depths skip the general power, and their loops vectorise.
    const auto applyGain = [gain] (int k, float g) noexcept
    {
        g = std::min (g, 1.0f);
        gain[k] *= g < maskGainFloor ? maskGainFloor : g;
    };

    if (depth == 1.0f)
        for (int k = 0; k < numBins; ++k)
            applyGain (k, smoothed[k]);
    else if (depth == 0.5f)
        for (int k = 0; k < numBins; ++k)
            applyGain (k, std::sqrt (smoothed[k]));
    else
        for (int k = 0; k < numBins; ++k)
            applyGain (k, std::pow (smoothed[k], depth));
}
