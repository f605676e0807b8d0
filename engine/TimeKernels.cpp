/*
 * Builds the time-domain kernels from one set of templates twice: four lanes for any processor
 * and, on x86-64 under GCC or Clang, eight lanes compiled for AVX2 and FMA, chosen at run time by
 * timeKernels. The de-bleed kernel splits each channel into bands, follows each band's mean square
 * and peak, maps the level against a peak-relative threshold to a gain, holds bands open after a
 * tail start and smooths the gain before summing the bands back. The other kernels compute gains
 * element by element, two of them as the target law inside EnvelopePair::shape.
 */
#include "TimeKernels.h"

#include "SimdMath.h"

#include <algorithm>
#include <iterator>

namespace zintra
{
// Gains restart at 1, levels, peaks and split states at 0; a tail counter of 0 means no tail runs
// until the next start flag.
void DebleedLanes::resetState() noexcept
{
    for (auto& channel : splitState)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    std::fill (std::begin (meanSquare), std::end (meanSquare), 0.0f);
    std::fill (std::begin (peakSquare), std::end (peakSquare), 0.0f);
    std::fill (std::begin (gain), std::end (gain), 1.0f);
    tailCounter = 0;
}

// The tail law in scalar form: a negative elapsed gives 0; otherwise q = hold - elapsed + band
// length gives 1 while q exceeds the length, then q / length down to 0. E.g. hold 100 and length
// 50: elapsed 100 gives 1, 125 gives 0.5, 150 gives 0.
float DebleedLanes::tailFactor (int elapsed, int band) const noexcept
{
    if (elapsed < 0)
        return 0.0f;
    const float length = tailLength[band];
    const int q = tailHoldSamples - elapsed + tailLengthSamples[band];
    if (q <= 0)
        return 0.0f;
    if ((float) q > length)
        return 1.0f;
    return (float) q / std::max (length, 1.0f);
}

namespace
{
using namespace simd;

constexpr float silenceSquare = 1e-9f * 1e-9f;
// Multiplying decibels by log2(10) / 20 lets exp2 give 10^(dB / 20).
constexpr float log2TenOver20 = 0.16609640474436813f;

// A chunk of samples goes through four passes, each over every band of every
// channel: the splitter, the level recursions, the law and the gain
// recursion. Only the law is long, and it has no state, so it runs without a
// chain from sample to sample; each recursion still runs sample after sample
// in its own order.
template <int W, int C>
ZINTRA_LANES_INLINE void debleedRun (DebleedLanes& L, float* const* io, int numSamples,
                                     const std::uint8_t* tailStarts) noexcept
{
    using F = FloatLanes<W>;
    constexpr int perChannel = DebleedLanes::lanesPerChannel;
    constexpr int lanes = C * perChannel;
    constexpr int vectors = lanes / W;
    constexpr int chunk = 32;
    // The same counts as array sizes.
    constexpr auto laneCount = (std::size_t) lanes, vectorCount = (std::size_t) vectors, channelCount = (std::size_t) C;
    const int n = L.numSplits;

    // The tail values are repeated in each channel's lanes so the tail law runs on whole vectors;
    // tailSlope is 1 / length with the length kept at least 1, so a zero length never divides by
    // zero.
    alignas (32) float tailLength[laneCount] {}, tailLengthSamples[laneCount] {}, tailSlope[laneCount] {};
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < n; ++k)
        {
            tailLength[c * perChannel + k] = L.tailLength[k];
            tailLengthSamples[c * perChannel + k] = (float) L.tailLengthSamples[k];
            tailSlope[c * perChannel + k] = 1.0f / std::max (L.tailLength[k], 1.0f);
        }

    // Level, peak and gain state live in locals for the whole call and go back to L only after the
    // last chunk.
    F meanSquare[vectorCount], peakSquare[vectorCount], gain[vectorCount];
    for (int v = 0; v < vectors; ++v)
    {
        meanSquare[v] = load<W> (L.meanSquare + v * W);
        peakSquare[v] = load<W> (L.peakSquare + v * W);
        gain[v] = load<W> (L.gain + v * W);
    }

    // Splits past the last run with a coefficient of 1 from zero: they stay
    // zero, hand the last band the whole remainder and give the bands after
    // it zero, so the chain has the same length for every drum source.
    constexpr int maxSplits = DebleedLanes::maxSplits;
    float split[channelCount][(std::size_t) maxSplits] {};
    float coefs[(std::size_t) maxSplits];
    for (int k = 0; k < maxSplits; ++k)
    {
        coefs[k] = k < n ? L.splitCoef[k] : 1.0f;
        for (int c = 0; c < C; ++c)
            if (k < n)
                split[c][k] = L.splitState[c][k];
    }

    const F rmsCoef = splat<W> (L.rmsCoef), peakDecay = splat<W> (L.peakSquareCoef);
    const F rise = splat<W> (L.riseCoef), fall = splat<W> (L.fallCoef), amount = splat<W> (L.amount);
    const F one = splat<W> (1.0f), zero = splat<W> (0.0f), silence = splat<W> (silenceSquare);
    const bool partialAmount = L.amount < 1.0f;
    const int fullTail = L.fullTailSamples;
    int counter = L.tailCounter;

    // Lanes past the last band stay zero.
    alignas (32) float band[chunk * laneCount] {};
    alignas (32) float levels[chunk * laneCount];
    alignas (32) float peaks[chunk * laneCount];
    alignas (32) float target[chunk * laneCount];
    float low[chunk][channelCount];
    int elapsed[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int length = std::min (chunk, numSamples - start);

        // The splitter is a chain from band to band; each step splits the
        // remainder in two, so low + all bands is the input exactly.
        for (int i = 0; i < length; ++i)
        {
            // A start flag on this sample restarts the counter at fullTail; elapsed then counts
            // samples since the start and is -1 once the counter runs out. E.g. fullTail 3: the
            // flagged sample gives 0, the next two give 1 and 2, then -1.
            if (tailStarts != nullptr && tailStarts[start + i] != 0)
                counter = fullTail;
            elapsed[i] = counter > 0 ? fullTail - counter-- : -1;

            for (int c = 0; c < C; ++c)
            {
                const float in = io[c][start + i];
                float* s = split[c];
                // Each split is a one-pole low-pass, s = c * s + (1 - c) * x; band k is the
                // remainder minus the next split's low-pass, and whatever remains after the last
                // split is the last band.
                s[0] = coefs[0] * s[0] + (1.0f - coefs[0]) * in;
                low[i][c] = s[0];
                float r = in - s[0];
                float* b = band + i * lanes + c * perChannel;
                for (int k = 0; k < maxSplits - 1; ++k)
                {
                    s[k + 1] = coefs[k + 1] * s[k + 1] + (1.0f - coefs[k + 1]) * r;
                    b[k] = r - s[k + 1];
                    r = s[k + 1];
                }
                b[maxSplits - 1] = r;
            }
        }

        for (int i = 0; i < length; ++i)
            for (int v = 0; v < vectors; ++v)
            {
                const int at = i * lanes + v * W;
                const F b = load<W> (band + at);
                // The peak jumps to the mean square whenever it is exceeded and otherwise decays
                // by the factor peakSquareCoef each sample.
                meanSquare[v] = rmsCoef * meanSquare[v] + (1.0f - rmsCoef) * b * b;
                peakSquare[v] = meanSquare[v] > peakSquare[v] ? meanSquare[v] : peakSquare[v] * peakDecay;
                store<W> (levels + at, meanSquare[v]);
                store<W> (peaks + at, peakSquare[v]);
            }

        for (int i = 0; i < length; ++i)
        {
            F level[vectorCount], threshold[vectorCount], g[vectorCount];
            IntLanes<W> below[vectorCount], needsPower {};
            for (int v = 0; v < vectors; ++v)
            {
                const int at = i * lanes + v * W;
                // Levels are lifted to the silence floor so log2 never sees zero; the threshold
                // follows the band's decaying peak scaled by thresholdSquare, and a threshold at
                // or below silence leaves the band at unity.
                level[v] = lanesMax<W> (load<W> (levels + at), silence);
                threshold[v] = load<W> (L.thresholdSquare + v * W) * load<W> (peaks + at);
                below[v] = (threshold[v] > silence) & (load<W> (levels + at) < threshold[v]);
                // Bleed far below the threshold lands on the floor, above it
                // the gain is unity; only the levels between need the power.
                const auto onFloor = level[v] <= load<W> (L.floorLevelSquare + v * W) * threshold[v];
                g[v] = below[v] ? load<W> (L.floor + v * W) : one;
                needsPower |= below[v] & ~onFloor;
            }
            // The power runs only when a lane of this sample lies between floor and threshold;
            // otherwise g already holds the floor or unity.
            if (anyLane<W> (needsPower))
                for (int v = 0; v < vectors; ++v)
                {
                    const F ratio = level[v] / (below[v] ? threshold[v] : one);
                    const F floor = load<W> (L.floor + v * W);
                    // ratio to the power halfExponent, as exp2 of halfExponent times log2 ratio,
                    // then clamped between the floor and 1; a ratio at or below floorLevelSquare
                    // goes to the floor directly. E.g. halfExponent 1 and ratio 0.25 give 0.25
                    // unless the floor is higher.
                    const F power = exp2Lanes<W> (load<W> (L.halfExponent + v * W) * log2Lanes<W> (ratio));
                    const F law = ratio <= load<W> (L.floorLevelSquare + v * W)
                                      ? floor
                                      : lanesMax<W> (lanesMin<W> (power, one), floor);
                    g[v] = below[v] ? law : one;
                }

            const bool tailRuns = elapsed[i] >= 0;
            const float sinceHold = (float) (L.tailHoldSamples - elapsed[i]);
            for (int v = 0; v < vectors; ++v)
            {
                F t = g[v];
                if (tailRuns)
                {
                    // Held fully open for the hold time, then handed back
                    // linearly over the band's own length.
                    const F len = load<W> (tailLength + v * W);
                    const F q = sinceHold + load<W> (tailLengthSamples + v * W);
                    // The same law as tailFactor for a running tail: p is 1 while q exceeds the
                    // length, then q / length; the gain moves towards 1 by p, so p = 1 opens the
                    // band fully and p = 0 leaves the law's gain.
                    const F p = q <= zero ? zero : (q > len ? one : q * load<W> (tailSlope + v * W));
                    t = t + p * (1.0f - t);
                }
                if (partialAmount)
                    t = 1.0f + (t - 1.0f) * amount;
                store<W> (target + i * lanes + v * W, t);
            }
        }

        for (int i = 0; i < length; ++i)
        {
            F weighted[vectorCount];
            for (int v = 0; v < vectors; ++v)
            {
                const int at = i * lanes + v * W;
                // Both ways are worked out before the choice, so the
                // comparison does not hold up the next sample's step.
                const F t = load<W> (target + at);
                const F falling = fall * gain[v] + (1.0f - fall) * t;
                const F rising = rise * gain[v] + (1.0f - rise) * t;
                // A one-pole each way, fallCoef when the target is at or below the gain: fall 0.9,
                // gain 1 and target 0.5 give 0.9 + 0.1 * 0.5 = 0.95.
                gain[v] = t <= gain[v] ? falling : rising;
                weighted[v] = load<W> (band + at) * gain[v];
            }
            // Lanes past the last band add zero.
            constexpr int perChannelVectors = vectors / C;
            for (int c = 0; c < C; ++c)
            {
                F sum = weighted[c * perChannelVectors];
                for (int v = 1; v < perChannelVectors; ++v)
                    sum += weighted[c * perChannelVectors + v];
                // The low split plus every band times its gain; with all gains 1 this is the low
                // split plus all bands, the input again.
                io[c][start + i] = low[i][c] + sumLanes<W> (sum);
            }
        }
    }

    for (int v = 0; v < vectors; ++v)
    {
        store<W> (L.meanSquare + v * W, meanSquare[v]);
        store<W> (L.peakSquare + v * W, peakSquare[v]);
        store<W> (L.gain + v * W, gain[v]);
    }
    // Only the first n splits go back; those past them were never loaded and restart from zero on
    // each call.
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < n; ++k)
            L.splitState[c][k] = split[c][k];
    L.tailCounter = counter;
}

template <int W>
ZINTRA_LANES_INLINE void debleedAny (DebleedLanes& L, float* const* io, int channelCount, int numSamples,
                                     const std::uint8_t* tailStarts) noexcept
{
    // Only the first two channels are processed for any count of two or more; one channel gets its
    // own build, so no lanes are spent on a second.
    if (channelCount >= 2)
        debleedRun<W, 2> (L, io, numSamples, tailStarts);
    else
        debleedRun<W, 1> (L, io, numSamples, tailStarts);
}

template <int W>
ZINTRA_LANES_INLINE void gainsFromDbAny (const float* db, float* gain, int n, float unityFromDb) noexcept
{
    using F = FloatLanes<W>;
    // Converts dB to linear gain, with every value at or above unityFromDb set to exactly 1: -6 dB
    // gives about 0.501.
    inBatches<W> (gain, db, n, [unityFromDb] (F d) __attribute__ ((always_inline)) {
        const F g = exp2Lanes<W> (d * log2TenOver20);
        return d < unityFromDb ? g : splat<W> (1.0f);
    });
}

template <int W>
ZINTRA_LANES_INLINE void punchTargetsAny (float* ratio, int n, float boostPerLog2, float boost) noexcept
{
    using F = FloatLanes<W>;
    inBatches<W> (ratio, ratio, n, [boostPerLog2, boost] (F x) __attribute__ ((always_inline)) {
        // A ratio above 1 raises the target by boost times min(boostPerLog2 * log2 ratio, 1); at
        // or below 1 it is exactly 1. E.g. boostPerLog2 0.5, boost 0.2 and ratio 4 give 1.2.
        const F r = lanesMin<W> (boostPerLog2 * log2Lanes<W> (x), splat<W> (1.0f));
        return 1.0f + (x <= 1.0f ? splat<W> (0.0f) : r) * boost;
    });
}

template <int W>
ZINTRA_LANES_INLINE void ringTargetsAny (float* ratio, int n, float exponent, float floor) noexcept
{
    using F = FloatLanes<W>;
    inBatches<W> (ratio, ratio, n, [exponent, floor] (F x) __attribute__ ((always_inline)) {
        // While the fast envelope leads, the gain is unity and needs no power.
        const auto falling = x < 1.0f;
        if (! anyLane<W> (falling))
            return splat<W> (1.0f);
        // Below 1 the gain is ratio to the power exponent, never under the floor: exponent 2,
        // ratio 0.5 and floor 0.1 give 0.25.
        const F g = lanesMax<W> (exp2Lanes<W> (exponent * log2Lanes<W> (x)), splat<W> (floor));
        return falling ? g : splat<W> (1.0f);
    });
}

template <int W>
ZINTRA_LANES_INLINE void punchAny (EnvelopePair* states, float* const* io, int channelCount, int numSamples,
                                   const EnvelopePair::Coefficients& k, float epsilon, float boostPerLog2,
                                   float boost) noexcept
{
    // EnvelopePair::shape follows the envelopes; this kernel only supplies the target law, inlined
    // so each lane width builds its own loop.
    EnvelopePair::shape (states, io, channelCount, numSamples, k, epsilon, [=] (float* ratios, int n)
                         __attribute__ ((always_inline)) { punchTargetsAny<W> (ratios, n, boostPerLog2, boost); });
}

template <int W>
ZINTRA_LANES_INLINE void ringAny (EnvelopePair* states, float* const* io, int channelCount, int numSamples,
                                  const EnvelopePair::Coefficients& k, float epsilon, float exponent,
                                  float floor) noexcept
{
    EnvelopePair::shape (states, io, channelCount, numSamples, k, epsilon, [=] (float* ratios, int n)
                         __attribute__ ((always_inline)) { ringTargetsAny<W> (ratios, n, exponent, floor); });
}

void debleedBaseline (DebleedLanes& L, float* const* io, int channels, int n, const std::uint8_t* t) noexcept
{
    debleedAny<4> (L, io, channels, n, t);
}
void gainsFromDbBaseline (const float* db, float* gain, int n, float unity) noexcept { gainsFromDbAny<4> (db, gain, n, unity); }
void punchBaseline (EnvelopePair* s, float* const* io, int channels, int n, const EnvelopePair::Coefficients& k,
                    float epsilon, float perLog2, float boost) noexcept
{
    punchAny<4> (s, io, channels, n, k, epsilon, perLog2, boost);
}
void ringBaseline (EnvelopePair* s, float* const* io, int channels, int n, const EnvelopePair::Coefficients& k,
                   float epsilon, float e, float floor) noexcept
{
    ringAny<4> (s, io, channels, n, k, epsilon, e, floor);
}
void ringTargetsBaseline (float* r, int n, float e, float floor) noexcept { ringTargetsAny<4> (r, n, e, floor); }

constexpr TimeKernels baselineKernels { debleedBaseline, gainsFromDbBaseline, punchBaseline, ringBaseline,
                                        ringTargetsBaseline };

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZINTRA_WIDE_TIME_KERNELS 1
// Only these wrappers are compiled for AVX2 and FMA, so the rest of the file runs on any x86-64
// processor; timeKernels hands them out only after the processor check.
#define ZINTRA_WIDE __attribute__ ((target ("avx2,fma")))
ZINTRA_WIDE void debleedWide (DebleedLanes& L, float* const* io, int channels, int n, const std::uint8_t* t) noexcept
{
    debleedAny<8> (L, io, channels, n, t);
}
ZINTRA_WIDE void gainsFromDbWide (const float* db, float* gain, int n, float unity) noexcept { gainsFromDbAny<8> (db, gain, n, unity); }
ZINTRA_WIDE void punchWide (EnvelopePair* s, float* const* io, int channels, int n, const EnvelopePair::Coefficients& k,
                            float epsilon, float perLog2, float boost) noexcept
{
    punchAny<8> (s, io, channels, n, k, epsilon, perLog2, boost);
}
ZINTRA_WIDE void ringWide (EnvelopePair* s, float* const* io, int channels, int n, const EnvelopePair::Coefficients& k,
                           float epsilon, float e, float floor) noexcept
{
    ringAny<8> (s, io, channels, n, k, epsilon, e, floor);
}
ZINTRA_WIDE void ringTargetsWide (float* r, int n, float e, float floor) noexcept { ringTargetsAny<8> (r, n, e, floor); }

constexpr TimeKernels wideKernels { debleedWide, gainsFromDbWide, punchWide, ringWide, ringTargetsWide };

bool processorHasAvx2Fma() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}
#endif
} // namespace

const TimeKernels& timeKernels (SimdKernel kernel) noexcept
{
#ifdef ZINTRA_WIDE_TIME_KERNELS
    // The check runs once, on the first call, under C++'s rules for static locals; later calls
    // only compare. Without the wide build every request gets the baseline.
    static const bool wideAvailable = processorHasAvx2Fma();
    if (kernel == SimdKernel::widest && wideAvailable)
        return wideKernels;
#else
    (void) kernel;
#endif
    return baselineKernels;
}
} // namespace zintra
