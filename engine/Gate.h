#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "DrumProfiles.h"
#include "TimeKernels.h"

namespace zintra
{
// One block's gate settings. The defaults are what the gate runs with until
// the block driver hands it its first record.
struct GateParams
{
    bool enabled = true;
    float thresholdDb = -38.0f;
    float toleranceDb = 6.0f;
    float rangeDb = -18.0f;
    float attackMs = 0.5f;
    float holdMs = 30.0f;
    float releaseMs = 120.0f;
    float lookaheadMs = 6.0f;
    float transientDecayMs = 0.0f;
    float transientMarginDb = 6.0f;
    float lowCutHz = 140.0f;
    float highCutHz = 1200.0f;
    bool manualAttack = false;
    bool customBand = false;
};

// Raw host values (real units) that the gate's record is built from.
struct GateControls
{
    float threshold = -30.0f;
    float ghost = 0.0f;
    float reduction = -18.0f;
    float sustain = 800.0f;
    float gateTolerance = 8.0f;
    float gateAttack = 0.0f;
    float gateHold = 30.0f;
    float gateLookahead = 1.0f; // only looked at when live is off
    float live = 0.0f;
    float lowCutHz = 140.0f;  // the selected source's "gatelow_" value
    float highCutHz = 1200.0f; // the selected source's "gatehigh_" value
};

// Builds the record for one block. Values within a hair of their defaults
// snap to them, so that a knob left at a default after a host round trip
// (which may leave 7.999 or 30.004) behaves exactly as the default.
GateParams makeGateParams (const GateControls& controls, const float (&row)[profile::numColumns]);

// Time-domain gate: detection writes one gain per sample into a ring, and
// apply reads the ring back with the block's latency and the lookahead, so a
// spectral stage can sit between the two.
class Gate
{
public:
    static constexpr int ringSize = 4096;
    static constexpr int maxLookaheadSamples = 1024;
    // A block longer than this is detected and applied in pieces: in full
    // precision a whole block of up to 3072 + lookahead samples fits the ring.
    static constexpr int maxPieceSamples = 1024;
    static constexpr float rmsWindowMs = 4.0f;
    static constexpr float ghostOffsetDb = -14.0f;
    static constexpr float fastReleaseBelowDb = -30.0f;
    static constexpr float fastReleaseFactor = 8.0f;
    static constexpr float maxReleaseDepthDb = 30.0f;
    static constexpr float unityBelowDb = -0.001f;

    struct ChannelState
    {
        float lowState = 0.0f;
        float bandState = 0.0f;
        float envelope = 0.0f;
        float transientPeak = 0.0f;
        float gainDb = 0.0f;
        int holdCounter = 0;
        bool open = false;
        bool openedThisBlock = false;
    };

    void prepare (double newSampleRate);
    void reset();
    void setParams (const GateParams& newParams);

    void detect (const float* const* input, int numChannels, int numSamples);
    void detectShared (const float* sidechainMono, int numChannels, int numSamples);
    // `alongside`, when given, is a second signal lined up with `io` that
    // takes the same gains.
    void apply (float* const* io, int numChannels, int numSamples, int latencySamples,
                float* const* alongside = nullptr);

    float envelope() const noexcept { return channels[0].envelope; }
    bool openedThisBlock() const noexcept { return channels[0].openedThisBlock || channels[1].openedThisBlock; }
    // One entry per sample of the last apply: 1 where it began to open the
    // gate for a hit, on either channel. The marks wait in a ring with the
    // gains, so the de-bleed expander's tail protection starts with the
    // gate's opening, on the very sample, whatever the host's block length.
    const std::uint8_t* appliedOpeningMarks() const noexcept { return appliedMarks.data(); }

    const GateParams& getParams() const noexcept { return params; }
    const ChannelState& channelState (int channel) const noexcept { return channels[(std::size_t) channel]; }
    int getHoldSamples() const noexcept { return holdSamples; }
    int getLookaheadSamples() const noexcept { return lookaheadSamples; }
    std::int64_t getWritePosition() const noexcept { return writePosition; }
    float getOpenThreshold() const noexcept { return openThreshold; }
    float getCloseThreshold() const noexcept { return closeThreshold; }
    float getTransientThreshold() const noexcept { return transientThreshold; }

    // Tests pin the baseline kernel to hold it against the widest.
    void selectKernel (SimdKernel kernel) noexcept { kernels = &timeKernels (kernel); }

private:
    template <int C>
    void runDetectors (const float* const* input, int numSamples);
    void convertToGains (int ring, int numSamples) noexcept;
    void clearMarks (int numSamples);
    static void clearIfPoisoned (ChannelState& state) noexcept;

    double sampleRate = 48000.0;
    double derivedAtRate = 0.0; // the rate the derived values belong to; 0 before the first record
    GateParams params;

    float lowCoef = 0.0f, highCoef = 0.0f, rmsCoef = 0.0f;
    float openThreshold = 0.0f, closeThreshold = 0.0f, transientThreshold = 0.0f;
    float transientCoef = 0.0f;
    float attackDbPerMs = 0.0f, releaseDbPerMs = 0.0f;
    int holdSamples = 0, lookaheadSamples = 0;

    std::array<ChannelState, 2> channels {};
    std::array<std::array<float, ringSize>, 2> gainRing {};
    std::array<std::uint8_t, ringSize> markRing {};
    std::array<std::uint8_t, ringSize> appliedMarks {};
    std::int64_t writePosition = 0;
    std::int64_t nextMark = 0; // ring position of the first mark apply has not handed on
    const TimeKernels* kernels = &timeKernels (SimdKernel::widest);
};
} // namespace zintra
