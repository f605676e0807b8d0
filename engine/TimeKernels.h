#pragma once

#include "EnvelopePair.h"

#include <cstdint>

namespace zintra
{
// The time-domain stages' wide loops come in two builds of one source: a
// baseline that any processor of the target runs (SSE2 on x86-64, NEON on
// arm64) and, on x86-64, one for AVX2 with fused multiply-adds, picked at run
// time so the plug-in itself never needs more than the baseline. Tests pin
// the baseline to check one against the other.
enum class SimdKernel
{
    baseline,
    widest
};

// The de-bleed expander's state and per-block constants, laid out as lanes:
// band k of channel c is lane c * lanesPerChannel + k, so one sample's band
// law runs over all bands of both channels at once. Unused lanes carry a zero
// band and a law that leaves them at unity.
struct DebleedLanes
{
    static constexpr int maxSplits = 6;
    static constexpr int lanesPerChannel = 8;
    static constexpr int maxLanes = 2 * lanesPerChannel;

    // Per block.
    int numSplits = 0;
    float splitCoef[maxSplits] {};
    float rmsCoef = 0.0f, peakSquareCoef = 0.0f, riseCoef = 0.0f, fallCoef = 0.0f, amount = 1.0f;
    int tailHoldSamples = 0;
    int fullTailSamples = 0;
    float tailLength[maxSplits] {};
    int tailLengthSamples[maxSplits] {};
    alignas (32) float thresholdSquare[maxLanes] {};
    alignas (32) float halfExponent[maxLanes] {};
    alignas (32) float floor[maxLanes] {};
    alignas (32) float floorLevelSquare[maxLanes] {};

    // Running state.
    float splitState[2][maxSplits] {};
    alignas (32) float meanSquare[maxLanes] {};
    alignas (32) float peakSquare[maxLanes] {};
    alignas (32) float gain[maxLanes] {};
    int tailCounter = 0;

    DebleedLanes() noexcept { resetState(); }
    void resetState() noexcept;
    // How far band k is held open, 0..1, `elapsed` samples after the
    // protection started (negative: no protection).
    float tailFactor (int elapsed, int band) const noexcept;
};

struct TimeKernels
{
    // Runs the expander on channelCount (1 or 2) channels in place; a
    // non-zero tailStarts[i] restarts the tail protection on sample i.
    void (*debleed) (DebleedLanes& lanes, float* const* io, int channelCount, int numSamples,
                     const std::uint8_t* tailStarts) noexcept;
    // gain[i] = 10^(db[i] / 20), exactly 1 at or above unityFromDb.
    void (*gainsFromDb) (const float* db, float* gain, int n, float unityFromDb) noexcept;
    // The punch shaper on channelCount (1 or 2) channels in place: envelopes,
    // the target gain 1 + boost * clamp(log2(ratio) * boostPerLog2, 0, 1)
    // from their ratio, and the smoothed gain.
    void (*punch) (EnvelopePair* states, float* const* io, int channelCount, int numSamples,
                   const EnvelopePair::Coefficients& k, float epsilon, float boostPerLog2, float boost) noexcept;
    // The ring damper likewise, with the target gain 1 above a ratio of 1,
    // else max(ratio^exponent, floor).
    void (*ring) (EnvelopePair* states, float* const* io, int channelCount, int numSamples,
                  const EnvelopePair::Coefficients& k, float epsilon, float exponent, float floor) noexcept;
    // The ring damper's law alone, in place over n ratios; the spectral stage
    // raises its masks to a power with it.
    void (*ringTargets) (float* ratioToTarget, int n, float exponent, float floor) noexcept;
};

const TimeKernels& timeKernels (SimdKernel kernel) noexcept;
} // namespace zintra
