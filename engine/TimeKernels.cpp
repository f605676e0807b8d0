#include "TimeKernels.h"

#include "SimdMath.h"

#include <algorithm>
#include <iterator>

namespace zintra
{
void DebleedLanes::resetState() noexcept
{
    for (auto& channel : splitState)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    std::fill (std::begin (meanSquare), std::end (meanSquare), 0.0f);
    std::fill (std::begin (peakSquare), std::end (peakSquare), 0.0f);
    std::fill (std::begin (gain), std::end (gain), 1.0f);
    tailCounter = 0;
}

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
    const int n = L.numSplits;

    alignas (32) float tailLength[lanes] {}, tailLengthSamples[lanes] {}, tailSlope[lanes] {};
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < n; ++k)
        {
            tailLength[c * perChannel + k] = L.tailLength[k];
            tailLengthSamples[c * perChannel + k] = (float) L.tailLengthSamples[k];
            tailSlope[c * perChannel + k] = 1.0f / std::max (L.tailLength[k], 1.0f);
        }

    F meanSquare[vectors], peakSquare[vectors], gain[vectors];
    for (int v = 0; v < vectors; ++v)
    {
        meanSquare[v] = load<W> (L.meanSquare + v * W);
        peakSquare[v] = load<W> (L.peakSquare + v * W);
        gain[v] = load<W> (L.gain + v * W);
    }

    float split[C][DebleedLanes::maxSplits];
    float coefs[DebleedLanes::maxSplits];
    for (int k = 0; k < DebleedLanes::maxSplits; ++k)
    {
        coefs[k] = L.splitCoef[k];
        for (int c = 0; c < C; ++c)
            split[c][k] = L.splitState[c][k];
    }

    const F rmsCoef = splat<W> (L.rmsCoef), peakDecay = splat<W> (L.peakSquareCoef);
    const F rise = splat<W> (L.riseCoef), fall = splat<W> (L.fallCoef), amount = splat<W> (L.amount);
    const F one = splat<W> (1.0f), zero = splat<W> (0.0f), silence = splat<W> (silenceSquare);
    const bool partialAmount = L.amount < 1.0f;
    const int fullTail = L.fullTailSamples;
    int counter = L.tailCounter;

    // Lanes past the last band stay zero.
    alignas (32) float band[chunk * lanes] {};
    alignas (32) float level[chunk * lanes];
    alignas (32) float peak[chunk * lanes];
    alignas (32) float target[chunk * lanes];
    alignas (32) float weighted[lanes];
    float low[chunk][C];
    int elapsed[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int length = std::min (chunk, numSamples - start);

        // The splitter is a chain from band to band; each step splits the
        // remainder in two, so low + all bands is the input exactly.
        for (int i = 0; i < length; ++i)
        {
            if (tailStarts != nullptr && tailStarts[start + i] != 0)
                counter = fullTail;
            elapsed[i] = counter > 0 ? fullTail - counter-- : -1;

            for (int c = 0; c < C; ++c)
            {
                const float in = io[c][start + i];
                float* s = split[c];
                s[0] = coefs[0] * s[0] + (1.0f - coefs[0]) * in;
                low[i][c] = s[0];
                float r = in - s[0];
                float* b = band + i * lanes + c * perChannel;
                for (int k = 0; k < n - 1; ++k)
                {
                    s[k + 1] = coefs[k + 1] * s[k + 1] + (1.0f - coefs[k + 1]) * r;
                    b[k] = r - s[k + 1];
                    r = s[k + 1];
                }
                b[n - 1] = r;
            }
        }

        for (int i = 0; i < length; ++i)
            for (int v = 0; v < vectors; ++v)
            {
                const int at = i * lanes + v * W;
                const F b = load<W> (band + at);
                meanSquare[v] = rmsCoef * meanSquare[v] + (1.0f - rmsCoef) * b * b;
                peakSquare[v] = meanSquare[v] > peakSquare[v] ? meanSquare[v] : peakSquare[v] * peakDecay;
                store<W> (level + at, meanSquare[v]);
                store<W> (peak + at, peakSquare[v]);
            }

        for (int i = 0; i < length; ++i)
        {
            const bool tailRuns = elapsed[i] >= 0;
            const float sinceHold = (float) (L.tailHoldSamples - elapsed[i]);
            for (int v = 0; v < vectors; ++v)
            {
                const int at = i * lanes + v * W;
                const F ms = load<W> (level + at);
                const F threshold = load<W> (L.thresholdSquare + v * W) * load<W> (peak + at);
                const auto below = (threshold > silence) & (ms < threshold);
                // Bleed far below the threshold lands on the floor; the power
                // only decides between the floor and unity.
                const F ratio = lanesMax<W> (ms, silence) / (below ? threshold : one);
                const F floor = load<W> (L.floor + v * W);
                const auto onFloor = ratio <= load<W> (L.floorLevelSquare + v * W);
                F g = below ? floor : one;
                // Most of the time every band is either above its threshold
                // or down on its floor, and no power is needed.
                if (anyLane<W> (below & ~onFloor))
                {
                    const F power = exp2Lanes<W> (load<W> (L.halfExponent + v * W) * log2Lanes<W> (ratio));
                    const F law = onFloor ? floor : lanesMax<W> (lanesMin<W> (power, one), floor);
                    g = below ? law : one;
                }

                F t = g;
                if (tailRuns)
                {
                    // Held fully open for the hold time, then handed back
                    // linearly over the band's own length.
                    const F len = load<W> (tailLength + v * W);
                    const F q = sinceHold + load<W> (tailLengthSamples + v * W);
                    const F p = q <= zero ? zero : (q > len ? one : q * load<W> (tailSlope + v * W));
                    t = g + p * (1.0f - g);
                }
                if (partialAmount)
                    t = 1.0f + (t - 1.0f) * amount;
                store<W> (target + at, t);
            }
        }

        for (int i = 0; i < length; ++i)
        {
            for (int v = 0; v < vectors; ++v)
            {
                const int at = i * lanes + v * W;
                const F t = load<W> (target + at);
                const F c = t <= gain[v] ? fall : rise;
                gain[v] = c * gain[v] + (1.0f - c) * t;
                store<W> (weighted + v * W, load<W> (band + at) * gain[v]);
            }
            for (int c = 0; c < C; ++c)
            {
                float y = low[i][c];
                for (int k = 0; k < n; ++k)
                    y += weighted[c * perChannel + k];
                io[c][start + i] = y;
            }
        }
    }

    for (int v = 0; v < vectors; ++v)
    {
        store<W> (L.meanSquare + v * W, meanSquare[v]);
        store<W> (L.peakSquare + v * W, peakSquare[v]);
        store<W> (L.gain + v * W, gain[v]);
    }
    for (int c = 0; c < C; ++c)
        for (int k = 0; k < DebleedLanes::maxSplits; ++k)
            L.splitState[c][k] = split[c][k];
    L.tailCounter = counter;
}

template <int W>
ZINTRA_LANES_INLINE void debleedAny (DebleedLanes& L, float* const* io, int channelCount, int numSamples,
                                     const std::uint8_t* tailStarts) noexcept
{
    if (channelCount >= 2)
        debleedRun<W, 2> (L, io, numSamples, tailStarts);
    else
        debleedRun<W, 1> (L, io, numSamples, tailStarts);
}

// Batches of W with a one-lane pass over what is left.
template <int W, typename Body>
ZINTRA_LANES_INLINE void inBatches (float* data, const float* from, int n, Body body) noexcept
{
    int i = 0;
    for (; i + W <= n; i += W)
        store<W> (data + i, body (load<W> (from + i)));
    if (i < n)
    {
        alignas (32) float rest[W] {};
        std::copy (from + i, from + n, rest);
        store<W> (rest, body (load<W> (rest)));
        std::copy (rest, rest + (n - i), data + i);
    }
}

template <int W>
ZINTRA_LANES_INLINE void gainsFromDbAny (const float* db, float* gain, int n, float unityFromDb) noexcept
{
    using F = FloatLanes<W>;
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
        const F r = lanesMin<W> (boostPerLog2 * log2Lanes<W> (x), splat<W> (1.0f));
        return 1.0f + (x <= 1.0f ? splat<W> (0.0f) : r) * boost;
    });
}

template <int W>
ZINTRA_LANES_INLINE void ringTargetsAny (float* ratio, int n, float exponent, float floor) noexcept
{
    using F = FloatLanes<W>;
    inBatches<W> (ratio, ratio, n, [exponent, floor] (F x) __attribute__ ((always_inline)) {
        const F g = lanesMax<W> (exp2Lanes<W> (exponent * log2Lanes<W> (x)), splat<W> (floor));
        return x >= 1.0f ? splat<W> (1.0f) : g;
    });
}

void debleedBaseline (DebleedLanes& L, float* const* io, int channels, int n, const std::uint8_t* t) noexcept
{
    debleedAny<4> (L, io, channels, n, t);
}
void gainsFromDbBaseline (const float* db, float* gain, int n, float unity) noexcept { gainsFromDbAny<4> (db, gain, n, unity); }
void punchTargetsBaseline (float* r, int n, float perLog2, float boost) noexcept { punchTargetsAny<4> (r, n, perLog2, boost); }
void ringTargetsBaseline (float* r, int n, float e, float floor) noexcept { ringTargetsAny<4> (r, n, e, floor); }

constexpr TimeKernels baselineKernels { debleedBaseline, gainsFromDbBaseline, punchTargetsBaseline, ringTargetsBaseline };

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZINTRA_WIDE_TIME_KERNELS 1
#define ZINTRA_WIDE __attribute__ ((target ("avx2,fma")))
ZINTRA_WIDE void debleedWide (DebleedLanes& L, float* const* io, int channels, int n, const std::uint8_t* t) noexcept
{
    debleedAny<8> (L, io, channels, n, t);
}
ZINTRA_WIDE void gainsFromDbWide (const float* db, float* gain, int n, float unity) noexcept { gainsFromDbAny<8> (db, gain, n, unity); }
ZINTRA_WIDE void punchTargetsWide (float* r, int n, float perLog2, float boost) noexcept { punchTargetsAny<8> (r, n, perLog2, boost); }
ZINTRA_WIDE void ringTargetsWide (float* r, int n, float e, float floor) noexcept { ringTargetsAny<8> (r, n, e, floor); }

constexpr TimeKernels wideKernels { debleedWide, gainsFromDbWide, punchTargetsWide, ringTargetsWide };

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
    static const bool wideAvailable = processorHasAvx2Fma();
    if (kernel == SimdKernel::widest && wideAvailable)
        return wideKernels;
#else
    (void) kernel;
#endif
    return baselineKernels;
}
} // namespace zintra
