#pragma once

#include "EnvelopePair.h"
#include "TimeKernels.h"

#include <array>
#include <cstddef>

namespace zintra
{
// Lowers the ringing tail of a hit by up to 5.11 dB while a fast envelope
// sinks below a slow one. Its strength is the profile's ring-damp value,
// which only the snare sets.
class RingDamper
{
public:
    struct Params
    {
        float strength = 0.0f;
    };

    static constexpr float fastAttackMs = 0.666f;
    static constexpr float fastReleaseMs = 36.42f;
    static constexpr float slowAttackMs = 0.492f;
    static constexpr float slowReleaseMs = 195.66f;
    static constexpr float gainSmoothingMs = 0.091f;
    static constexpr float maxDepthDb = 5.11f;
    static constexpr float exponentAtFullStrength = 0.1333f;
    static constexpr float activeAbove = 0.0001f;

    using ChannelState = EnvelopePair;

    void prepare (double sampleRate);
    void reset();
    void setParams (const Params& params);
    void process (float* const* io, int numChannels, int numSamples);

    const ChannelState& channelState (int channel) const noexcept { return channels[(std::size_t) channel]; }
    // Tests pin the baseline kernel to hold it against the widest.
    void selectKernel (SimdKernel kernel) noexcept { kernels = &timeKernels (kernel); }

private:
    EnvelopePair::Coefficients envelope;
    float floorGain = 1.0f, exponent = 0.0f;
    bool active = false;
    std::array<ChannelState, 2> channels {};
    const TimeKernels* kernels = &timeKernels (SimdKernel::widest);
};
} // namespace zintra
