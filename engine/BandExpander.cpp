/*
 * Per STFT frame, measures each band's RMS, follows it with an envelope and a decaying peak, and
 * scales that band's bins in a shared gain array when the envelope drops below a threshold set
 * relative to the peak. prepare fixes the rate-dependent step sizes and calls setParams, which
 * turns the record into coefficients and rebuilds the band table that processFrame walks. Channel
 * state lives in two sets, chosen by channel & 1.
 */
#include "BandExpander.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
void BandExpander::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    // Times are counted in hops, not samples: every coefficient below is a per-frame factor.
    hopMs = 1000.0 * StftEngine::hopSize / newSampleRate;
    binHz = (float) (newSampleRate / StftEngine::frameSize);
    bins = StftEngine::numBins;
    reset();
    setParams (params);
}

void BandExpander::reset()
{
    for (auto& channel : bandState)
        for (auto& band : channel)
            band = {};
}

void BandExpander::setParams (const Params& p)
{
    params = p;

    attackCoef = (float) std::exp (-hopMs / 3.0);
    releaseCoef = (float) std::exp (-hopMs / std::max ((double) p.releaseMs, 10.0));
    peakDecay = (float) std::exp (-hopMs / 600.0);
    thresholdGain = std::pow (10.0f, p.thresholdDb / 20.0f);
    floorGain = std::pow (10.0f, -std::abs (p.floorDb) / 20.0f);

    bandCount = 0;
    if (bins < 2)
        return;

    const float nyquist = (float) (sampleRate * 0.5);
    float f = std::max (p.startHz, 100.0f);

    // Edges grow by 1.6: from 900 Hz the bands start at 900, 1440 and 2304 Hz and so on, and a
    // band that maps to no whole bin is dropped.
    while (f < nyquist && bandCount <= maxBands - 1)
    {
        const float next = std::min (f * 1.6f, nyquist);
        const int lo = (int) std::ceil (f / binHz);
        const int hi = std::min ((int) std::ceil (next / binHz), bins);

        if (hi > lo)
        {
            bandStart[bandCount] = lo;
            bandEnd[bandCount] = hi;
            ++bandCount;
        }

        if (next >= nyquist)
            break;
        f = next;
    }
}

void BandExpander::processFrame (const float* magnitudes, int channel, float* gain)
{
    if (params.amount <= 0.0001f || bandCount == 0)
        return;

    auto* state = bandState[channel & 1];

    for (int b = 0; b < bandCount; ++b)
    {
        const int lo = bandStart[b], hi = bandEnd[b];

        float sum = 0.0f;
        for (int k = lo; k < hi; ++k)
            sum += magnitudes[k] * magnitudes[k];
        const float rms = std::sqrt (sum / (float) std::max (hi - lo, 1));

        auto& band = state[b];
        const float a = rms > band.envelope ? attackCoef : releaseCoef;
        band.envelope = a * band.envelope + (1.0f - a) * rms;
        band.peak = rms > band.peak ? rms : band.peak * peakDecay;

        const float threshold = band.peak * thresholdGain;
        float g = 1.0f;
        if (threshold > 1e-9f && threshold > band.envelope)
            g = std::pow (std::max (band.envelope, 1e-9f) / threshold, params.ratio - 1.0f);
        g = std::max (std::min (g, 1.0f), floorGain);

        // An amount of 0.5 turns g = 0.25 into 0.625.
        const float m = 1.0f + (g - 1.0f) * params.amount;
        for (int k = lo; k < hi; ++k)
            gain[k] *= m;
    }
}
} // namespace zintra
