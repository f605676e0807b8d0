#include "Gate.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
constexpr float snapTolerance = 0.01f;
constexpr float defaultToleranceDb = 8.0f;
constexpr float defaultHoldMs = 30.0f;
// "gateattack" at or below this counts as automatic attack.
constexpr float automaticAttackUpToMs = 0.025f;
constexpr float automaticAttackMs = 0.5f;
constexpr float transientMarginDb = 6.0f;
constexpr double twoPi = 6.283185307179586;

float snapTo (float value, float target) noexcept
{
    return std::abs (value - target) < snapTolerance ? target : value;
}

float dbToGain (float db) noexcept { return std::pow (10.0f, db / 20.0f); }

bool sameRecord (const GateParams& a, const GateParams& b) noexcept
{
    return a.enabled == b.enabled && a.thresholdDb == b.thresholdDb && a.toleranceDb == b.toleranceDb
           && a.rangeDb == b.rangeDb && a.attackMs == b.attackMs && a.holdMs == b.holdMs && a.releaseMs == b.releaseMs
           && a.lookaheadMs == b.lookaheadMs && a.transientDecayMs == b.transientDecayMs
           && a.transientMarginDb == b.transientMarginDb && a.lowCutHz == b.lowCutHz && a.highCutHz == b.highCutHz
           && a.manualAttack == b.manualAttack && a.customBand == b.customBand;
}

} // namespace

GateParams makeGateParams (const GateControls& c, const float (&row)[profile::numColumns])
{
    GateParams p;
    p.enabled = true;
    p.thresholdDb = c.threshold + row[profile::thresholdOffsetDb];
    if (c.ghost > 0.5f)
        p.thresholdDb += Gate::ghostOffsetDb;
    p.toleranceDb = snapTo (c.gateTolerance, defaultToleranceDb);
    p.rangeDb = c.reduction;
    p.manualAttack = c.gateAttack > automaticAttackUpToMs;
    p.attackMs = p.manualAttack ? c.gateAttack : automaticAttackMs;
    p.holdMs = snapTo (c.gateHold, defaultHoldMs);
    p.releaseMs = c.sustain;
    p.lookaheadMs = (c.live <= 0.5f && c.gateLookahead >= 0.5f) ? row[profile::lookaheadMs] : 0.0f;
    p.transientDecayMs = p.manualAttack ? 0.0f : row[profile::transientDecayMs];
    p.transientMarginDb = transientMarginDb;
    p.lowCutHz = snapTo (c.lowCutHz, row[profile::detectorLowHz]);
    p.highCutHz = snapTo (c.highCutHz, row[profile::detectorHighHz]);
    p.customBand = p.lowCutHz != row[profile::detectorLowHz] || p.highCutHz != row[profile::detectorHighHz];
    return p;
}

void Gate::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    setParams (params);
    reset();
}

void Gate::reset()
{
    channels = {};
    for (auto& ring : gainRing)
        ring.fill (1.0f);
    markRing.fill (0);
    appliedMarks.fill (0);
    nextMark = 0;
    writePosition = 0;
}

void Gate::setParams (const GateParams& newParams)
{
    // The driver hands over a record every block, nearly always the one
    // before: with short blocks, redoing its exponentials and powers each time
    // would be a cost of its own.
    if (derivedAtRate == sampleRate && sameRecord (newParams, params))
        return;
    derivedAtRate = sampleRate;
    params = newParams;
    const auto rate = (float) sampleRate;
    const float nyquist = rate / 2.0f;

    const float low = std::min (0.9f * nyquist, std::max (params.lowCutHz, 20.0f));
    // The profile's default band keeps the low-pass at least half an octave
    // above the high-pass; a user-set band may be as narrow as the user likes.
    const float highFloor = params.customBand ? 20.0f : 1.5f * low;
    const float high = std::min (0.95f * nyquist, std::max (params.highCutHz, highFloor));
    lowCoef = (float) std::exp (-twoPi * (double) low / sampleRate);
    highCoef = (float) std::exp (-twoPi * (double) high / sampleRate);
    rmsCoef = std::exp (-1.0f / (rmsWindowMs * 0.001f * rate));

    openThreshold = dbToGain (params.thresholdDb);
    closeThreshold = dbToGain (params.thresholdDb - std::abs (params.toleranceDb));
    transientThreshold = dbToGain (params.thresholdDb + std::abs (params.transientMarginDb));
    transientCoef = params.transientDecayMs > 0.0f
                        ? std::exp (-1.0f / (params.transientDecayMs * 0.001f * rate))
                        : 0.0f;

    const float depth = std::abs (params.rangeDb);
    const float shortestAttackMs = params.manualAttack ? 0.05f : 1.0f;
    attackDbPerMs = std::max (depth, 0.05f) / std::max (params.attackMs, shortestAttackMs);
    releaseDbPerMs = std::min (std::max (depth, 0.05f), maxReleaseDepthDb) / std::max (params.releaseMs, 1.0f);

    holdSamples = (int) (std::max (params.holdMs, 0.0f) * 0.001f * rate);
    lookaheadSamples = (int) std::min (params.lookaheadMs * 0.001f * rate, (float) maxLookaheadSamples);
}

void Gate::clearMarks (int numSamples)
{
    channels[0].openedThisBlock = false;
    channels[1].openedThisBlock = false;
    constexpr int mask = ringSize - 1;
    for (int i = 0; i < std::min (numSamples, ringSize); ++i)
        markRing[(std::size_t) ((writePosition + i) & mask)] = 0;
}

void Gate::clearIfPoisoned (ChannelState& s) noexcept
{
    // A NaN or infinity in the input would otherwise stay in the filters
    // and hold the gate shut for good.
    if (! std::isfinite (s.lowState + s.bandState + s.envelope + s.transientPeak))
    {
        s.lowState = s.bandState = s.envelope = s.transientPeak = 0.0f;
    }
}

template <int C>
void Gate::runDetectors (const float* const* input, int numSamples)
{
    // Local copies: the ring stores may alias the members, which would
    // otherwise be reloaded on every sample. Both channels go through the
    // same loop, so that one channel's square root waits while the other's
    // filters run.
    std::array<ChannelState, (std::size_t) C> s;
    for (int c = 0; c < C; ++c)
        s[(std::size_t) c] = channels[(std::size_t) c];
    const float lowC = lowCoef, highC = highCoef, rmsC = rmsCoef, transientC = transientCoef;
    const float openAt = openThreshold, closeBelow = closeThreshold, transientAt = transientThreshold;
    const int hold = holdSamples;
    const float msPerSample = 1000.0f / (float) sampleRate;
    const float attackStep = attackDbPerMs * msPerSample;
    const float releaseStep = releaseDbPerMs * msPerSample;
    const float fastReleaseStep = (fastReleaseFactor * releaseDbPerMs) * msPerSample;
    const float floorDb = -std::abs (params.rangeDb);
    const bool transientOn = params.transientDecayMs > 0.0f;
    constexpr int mask = ringSize - 1;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto slot = (std::size_t) ((writePosition + i) & mask);
        for (int c = 0; c < C; ++c)
        {
            auto& st = s[(std::size_t) c];
            const float x = input[c][i];
            st.lowState = st.lowState * lowC + (1.0f - lowC) * x;
            st.bandState = st.bandState * highC + (1.0f - highC) * (x - st.lowState);
            st.envelope = std::sqrt (rmsC * st.envelope * st.envelope + (1.0f - rmsC) * st.bandState * st.bandState);

            bool trigger = false;
            if (transientOn)
            {
                const float a = std::abs (st.bandState);
                st.transientPeak = a > st.transientPeak ? a : st.transientPeak * transientC;
                trigger = st.transientPeak > transientAt;
            }

            const bool aboveOpen = st.envelope > openAt;
            if (aboveOpen || trigger)
            {
                if (! st.open)
                {
                    st.openedThisBlock = true;
                    markRing[slot] = 1;
                }
                st.open = true;
                st.holdCounter = hold;
                if (! aboveOpen)
                    st.gainDb = 0.0f; // a transient opens fully, skipping the attack ramp
            }
            else
            {
                if (st.holdCounter > 0)
                    --st.holdCounter;
                else if (st.envelope < closeBelow)
                    st.open = false;
            }

            if (st.open)
            {
                st.gainDb += attackStep;
                if (st.gainDb >= 0.0f)
                    st.gainDb = 0.0f;
            }
            else
            {
                const float step = st.gainDb > fastReleaseBelowDb ? releaseStep : fastReleaseStep;
                st.gainDb = std::max (st.gainDb - step, floorDb);
            }

            // The ring holds decibels until the whole block is detected; the
            // conversion then runs over many samples at once.
            gainRing[(std::size_t) c][slot] = st.gainDb;
        }
    }

    for (int c = 0; c < C; ++c)
    {
        clearIfPoisoned (s[(std::size_t) c]);
        channels[(std::size_t) c] = s[(std::size_t) c];
        convertToGains (c, numSamples);
    }
}

void Gate::convertToGains (int ring, int numSamples) noexcept
{
    constexpr int mask = ringSize - 1;
    const int start = (int) (writePosition & mask);
    const int first = std::min (numSamples, ringSize - start);
    float* gains = gainRing[(std::size_t) ring].data();
    kernels->gainsFromDb (gains + start, gains + start, first, unityBelowDb);
    if (numSamples > first)
        kernels->gainsFromDb (gains, gains, numSamples - first, unityBelowDb);
}

void Gate::detect (const float* const* input, int numChannels, int numSamples)
{
    clearMarks (numSamples);
    if (numChannels >= 2)
        runDetectors<2> (input, numSamples);
    else if (numChannels == 1)
        runDetectors<1> (input, numSamples);
}

void Gate::detectShared (const float* sidechainMono, int numChannels, int numSamples)
{
    clearMarks (numSamples);
    const int n = std::min (numChannels, 2);
    runDetectors<1> (&sidechainMono, numSamples);
    // Channel 1 continues from the shared state should the next block
    // detect on the track again.
    if (n == 2)
    {
        channels[1] = channels[0];
        constexpr int mask = ringSize - 1;
        for (int i = 0; i < numSamples; ++i)
        {
            const auto slot = (std::size_t) ((writePosition + i) & mask);
            gainRing[1][slot] = gainRing[0][slot];
        }
    }
}

void Gate::apply (float* const* io, int numChannels, int numSamples, int latencySamples, float* const* alongside)
{
    constexpr int mask = ringSize - 1;
    const std::int64_t first = writePosition - latencySamples + lookaheadSamples;

    // The marks come out with the gains, so the expander's tail protection
    // starts where the gate starts to open: the onset of a hit comes a little
    // before its detection, and an expander still closed there would cut the
    // attack. A change of the lookahead moves the read position; a mark it
    // would skip comes on the first sample, and none comes twice.
    const int marked = std::min (numSamples, ringSize);
    for (int i = 0; i < marked; ++i)
    {
        const std::int64_t idx = first + i;
        appliedMarks[(std::size_t) i] = idx >= 0 && idx >= nextMark ? markRing[(std::size_t) (idx & mask)]
                                                                    : std::uint8_t { 0 };
    }
    if (marked > 0)
        for (std::int64_t idx = std::max<std::int64_t> (nextMark, 0); idx < first; ++idx)
            appliedMarks[0] |= markRing[(std::size_t) (idx & mask)];
    nextMark = std::max (nextMark, first + marked);

    if (params.enabled && numSamples > 0)
    {
        const int n = std::min (numChannels, 2);
        for (int c = 0; c < n; ++c)
        {
            const auto& ring = gainRing[(std::size_t) c];
            const auto applyGains = [&] (float* x)
            {
                for (int i = 0; i < numSamples; ++i)
                {
                    const std::int64_t idx = first + i;
                    if (idx >= 0)
                        x[i] *= ring[(std::size_t) (idx & mask)];
                }
            };
            applyGains (io[c]);
            if (alongside != nullptr)
                applyGains (alongside[c]);
        }
    }
    writePosition += numSamples;
}
} // namespace zintra
