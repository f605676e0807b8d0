#pragma once

#include "StftEngine.h"

namespace zintra
{
// Per-frame downward expander on up to sixteen spectral bands spaced by a
// factor of 1.6 from `startHz` up to Nyquist: a band is lowered while its
// level stays well below its own recent peak. The spectral stage's only
// processing for a drum source without a model.
class BandExpander
{
public:
    struct Params
    {
        float amount = 0.0f;       // share of the computed gain that is applied, 0..1
        float thresholdDb = -12.0f; // relative to the band's peak
        float ratio = 3.0f;
        float floorDb = -24.0f;
        float releaseMs = 120.0f;
        float startHz = 900.0f;    // lower edge of the first band
    };

    static constexpr int maxBands = 16;

    void prepare (double newSampleRate);
    void reset();
    void setParams (const Params& p);

    // Multiplies the bins of every band in `gain` (513 values) by that band's
    // gain for this frame of `channel`.
    void processFrame (const float* magnitudes, int channel, float* gain);

    struct BandState
    {
        float envelope = 0.0f;
        float peak = 0.0f;
    };

    Params params;
    BandState bandState[2][maxBands] {};
    int bandStart[maxBands] {};
    int bandEnd[maxBands] {};
    double sampleRate = 48000.0;
    double hopMs = 1000.0 * StftEngine::hopSize / 48000.0;
    float binHz = 48000.0f / StftEngine::frameSize;
    int bins = StftEngine::numBins;
    int bandCount = 0;
    float attackCoef = 0.2f, releaseCoef = 0.95f, peakDecay = 0.99f;
    float thresholdGain = 0.25f, floorGain = 0.063f;
};
} // namespace zintra
