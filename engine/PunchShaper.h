#pragma once

#include "EnvelopePair.h"
#include "TimeKernels.h"

#include <array>
#include <cstddef>

namespace zintra
{
// Raises the start of each hit by up to +6 dB: the boost follows how far a
// fast envelope runs ahead of a slow one.
class PunchShaper
{
public:
    struct Params
    {
        float punchPercent = 0.0f;
    };

    static constexpr float fastAttackMs = 0.3f;
    static constexpr float fastReleaseMs = 12.0f;
    static constexpr float slowAttackMs = 18.0f;
    static constexpr float slowReleaseMs = 160.0f;
    static constexpr float gainSmoothingMs = 1.5f;
    static constexpr float maxBoost = 0.9952624f; // 1 + maxBoost is +6 dB
    static constexpr float fullBoostAtDb = 12.0f;  // fast envelope this far above the slow one
    static constexpr float activeAbove = 0.0001f;

    using ChannelState = EnvelopePair;

    void prepare (double sampleRate);
    void reset();
    void setParams (const Params& params);
    // Leaves audio and state untouched while the amount is off, so the
    // smoothed gain resumes from where it stood.
    void process (float* const* io, int numChannels, int numSamples);

    const ChannelState& channelState (int channel) const noexcept { return channels[(std::size_t) channel]; }
    // Tests pin the baseline kernel to hold it against the widest.
    void selectKernel (SimdKernel kernel) noexcept { kernels = &timeKernels (kernel); }

private:
    EnvelopePair::Coefficients envelope;
    float amount = 0.0f;
    bool active = false;
    std::array<ChannelState, 2> channels {};
    const TimeKernels* kernels = &timeKernels (SimdKernel::widest);
};
} // namespace zintra
