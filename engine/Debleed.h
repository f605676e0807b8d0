#pragma once

#include <cstdint>

#include "DrumProfiles.h"
#include "TimeKernels.h"

namespace zintra
{
// Multiband downward expander for the bleed left between hits. Bands come
// from a complementary one-pole splitter, so at unity band gains the output
// is the input.
class Debleed
{
public:
    struct Params
    {
        float amount = 1.0f;
        float startHz = 1000.0f;
        float thresholdDb = 10.0f;
        float ratio = 3.0f;
        float floorDb = -18.0f;
        float riseMs = 1.0f;
        float fallMs = 90.0f;
        float rmsMs = 5.0f;
        float tailHoldMs = 25.0f;
        float tailTopMs = 160.0f;
        float tailBottomMs = 160.0f;
        float ratioSlope = 1.0f;
    };

    static constexpr int maxSplits = DebleedLanes::maxSplits;
    static constexpr float lowestSplitHz = 200.0f;
    static constexpr float peakDecaySeconds = 0.8f;

    // Levels are kept squared: the law compares and raises levels only, so
    // mean square and squared peak give the same gains without a square
    // root per sample and band.
    struct BandState
    {
        float meanSquare = 0.0f; // the band's RMS level, squared
        float peakSquare = 0.0f; // its slowly decaying peak, squared
        float gain = 1.0f;
    };

    void prepare (double newSampleRate, int channelCount);
    void reset();
    void setParams (const Params& newParams);
    void startTailProtection() noexcept;

    // tailStarts, when given, holds one entry per sample: a non-zero entry
    // restarts the tail protection on that sample.
    void process (float* const* io, int numChannels, int numSamples, const std::uint8_t* tailStarts = nullptr);

    int getNumSplits() const noexcept { return lanes.numSplits; }
    float getSplitCoef (int k) const noexcept { return lanes.splitCoef[k]; }
    int getTailCounter() const noexcept { return lanes.tailCounter; }
    // How far band k is held open, 0..1, on the sample that lies `elapsed`
    // samples after the protection started (negative: no protection).
    float tailFactor (int elapsed, int band) const noexcept { return lanes.tailFactor (elapsed, band); }
    BandState bandState (int channel, int band) const noexcept
    {
        const int lane = channel * DebleedLanes::lanesPerChannel + band;
        return { lanes.meanSquare[lane], lanes.peakSquare[lane], lanes.gain[lane] };
    }

    // Tests pin the baseline kernel to hold it against the widest.
    void selectKernel (SimdKernel kernel) noexcept { kernels = &timeKernels (kernel); }

private:
    void clearIfPoisoned (int channel) noexcept;

    Params params;
    double sampleRate = 48000.0;
    double derivedAtRate = 0.0; // the rate the derived values belong to; 0 before the first record
    int numChannels = 0;

    // Band states and laws, one lane per band and channel.
    DebleedLanes lanes;
    const TimeKernels* kernels = &timeKernels (SimdKernel::widest);
};

// The block's record from the "debleed" value (percent) and the source's
// profile row: more amount puts the threshold nearer the peak, steepens the
// ratio and deepens the floor.
Debleed::Params makeDebleedParams (float debleedPercent, const float (&row)[profile::numColumns]);
} // namespace zintra
