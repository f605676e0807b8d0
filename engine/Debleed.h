#pragma once

#include <array>
#include <cstdint>

#include "DrumProfiles.h"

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

    static constexpr int maxSplits = 6;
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

    int getNumSplits() const noexcept { return numSplits; }
    float getSplitCoef (int k) const noexcept { return splitCoef[(std::size_t) k]; }
    int getTailCounter() const noexcept { return tailCounter; }
    // How far band k is held open, 0..1, on the sample that lies `elapsed`
    // samples after the protection started (negative: no protection).
    float tailFactor (int elapsed, int band) const noexcept { return tailFactor (elapsed, laws[(std::size_t) band]); }
    const BandState& bandState (int channel, int band) const noexcept
    {
        return channels[(std::size_t) channel].bands[(std::size_t) band];
    }

private:
    struct ChannelState
    {
        std::array<float, maxSplits> splitState {};
        std::array<BandState, maxSplits> bands {};
    };

    // The band law depends only on the band's position and the record, so it
    // is worked out once per block.
    struct BandLaw
    {
        float thresholdSquare = 1.0f;  // of the threshold's distance below the peak
        float halfExponent = 0.0f;     // (ratio - 1) / 2, for squared levels
        float floor = 1.0f;
        float floorLevelSquare = 0.0f; // (level/threshold)^2 at or below which the law gives the floor
        float tailLength = 1.0f;
        int tailLengthSamples = 0;
    };

    float tailFactor (int elapsed, const BandLaw& law) const noexcept;
    void processChannel (ChannelState& state, float* samples, int numSamples, const std::uint8_t* tailStarts) noexcept;
    static void clearIfPoisoned (ChannelState& state) noexcept;

    Params params;
    double sampleRate = 48000.0;
    int numChannels = 0;

    int numSplits = 0;
    std::array<float, maxSplits> splitCoef {};
    std::array<BandLaw, maxSplits> laws {};
    float riseCoef = 0.0f, fallCoef = 0.0f, rmsCoef = 0.0f, peakSquareCoef = 0.0f;
    float thresholdFactor = 1.0f, floorFactor = 1.0f;
    int tailHoldSamples = 0, tailTopSamples = 0, tailBottomSamples = 0;

    std::array<ChannelState, 2> channels {};
    int tailCounter = 0;
};

// The block's record from the "debleed" value (percent) and the source's
// profile row: more amount puts the threshold nearer the peak, steepens the
// ratio and deepens the floor.
Debleed::Params makeDebleedParams (float debleedPercent, const float (&row)[profile::numColumns]);
} // namespace zintra
