#pragma once

#include <cstdint>
#include <cstring>

// Lane-wise float arithmetic in GCC/Clang vector extensions: the same source
// becomes SSE2 or NEON in the baseline build and AVX2 inside a function that
// carries target("avx2,fma"), where the compiler also fuses multiply-adds.
// Everything here is forced inline, so the wide code stays inside the caller
// that carries the target.
#define ZINTRA_LANES_INLINE inline __attribute__ ((always_inline))

namespace zintra::simd
{
template <int W>
struct Lanes
{
    typedef float F __attribute__ ((vector_size (W * sizeof (float))));
    typedef std::int32_t I __attribute__ ((vector_size (W * sizeof (std::int32_t))));
};

template <int W> using FloatLanes = typename Lanes<W>::F;
template <int W> using IntLanes = typename Lanes<W>::I;

template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> load (const float* p) noexcept
{
    FloatLanes<W> v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

template <int W>
ZINTRA_LANES_INLINE void store (float* p, FloatLanes<W> v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> splat (float x) noexcept
{
    return FloatLanes<W> {} + x;
}

template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> lanesMin (FloatLanes<W> a, FloatLanes<W> b) noexcept
{
    return a < b ? a : b;
}

template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> lanesMax (FloatLanes<W> a, FloatLanes<W> b) noexcept
{
    return a > b ? a : b;
}

// Sum of the lanes, pairwise.
template <int W>
ZINTRA_LANES_INLINE float sumLanes (FloatLanes<W> v) noexcept
{
    if constexpr (W == 8)
        return sumLanes<4> (__builtin_shufflevector (v, v, 0, 1, 2, 3) + __builtin_shufflevector (v, v, 4, 5, 6, 7));
    else if constexpr (W == 4)
        return sumLanes<2> (__builtin_shufflevector (v, v, 0, 1) + __builtin_shufflevector (v, v, 2, 3));
    else
        return v[0] + v[1];
}

// Whether any lane of a comparison's result is true.
template <int W>
ZINTRA_LANES_INLINE bool anyLane (IntLanes<W> mask) noexcept
{
    std::int32_t any = 0;
    for (int i = 0; i < W; ++i)
        any |= mask[i];
    return any != 0;
}

// data[i] = body (from[i]) for n values, W at a time; what is left over goes
// through one padded batch, so every value sees the same lane arithmetic.
template <int W, typename Body>
ZINTRA_LANES_INLINE void inBatches (float* data, const float* from, int n, Body body) noexcept
{
    int i = 0;
    for (; i + W <= n; i += W)
        store<W> (data + i, body (load<W> (from + i)));
    if (i < n)
    {
        float rest[(std::size_t) W] {};
        std::memcpy (rest, from + i, (std::size_t) (n - i) * sizeof (float));
        store<W> (rest, body (load<W> (rest)));
        std::memcpy (data + i, rest, (std::size_t) (n - i) * sizeof (float));
    }
}

// Smallest normal float: the logarithm below treats anything smaller (zero
// and denormals, which the audio thread flushes anyway) as this.
constexpr float smallestNormal = 1.17549435e-38f;
constexpr float sqrtHalf = 0.70710678118654752f;
constexpr float log2e = 1.44269504088896341f;

// log2(x) for x > 0, from the exponent and a minimax polynomial of
// ln(1 + f) on [sqrt(1/2) - 1, sqrt(2) - 1] (Cephes logf's). The error is at
// most 1e-7 absolute for x in [0.5, 2] and 1e-7 relative to |log2 x| over the
// rest of the normal range (measured: 8e-8 and 7.4e-8), which the unit tests
// sweep. Inputs at or below zero give -126.
template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> log2Lanes (FloatLanes<W> x) noexcept
{
    using F = FloatLanes<W>;
    using I = IntLanes<W>;
    x = lanesMax<W> (x, splat<W> (smallestNormal));
    const I bits = (I) x;
    I exponent = (bits >> 23) - 127;
    F m = (F) ((bits & 0x007fffff) | 0x3f800000); // mantissa in [1, 2)
    // Centre the mantissa on 1: in [sqrt(1/2), sqrt(2)) the series is shortest.
    const I high = m > splat<W> (2.0f * sqrtHalf);
    m = high ? m * 0.5f : m;
    exponent -= high; // a true comparison is -1
    const F f = m - 1.0f;
    const F z = f * f;
    // Estrin's scheme: the same polynomial as pairs of terms combined by
    // powers of f, so its steps overlap instead of waiting on each other.
    const F z2 = z * z;
    const F q0 = 3.3333331174e-1f - 2.4999993993e-1f * f;
    const F q1 = 2.0000714765e-1f - 1.6668057665e-1f * f;
    const F q2 = 1.4249322787e-1f - 1.2420140846e-1f * f;
    const F q3 = 1.1676998740e-1f - 1.1514610310e-1f * f;
    const F p = (q0 + q1 * z) + (q2 + q3 * z) * z2 + 7.0376836292e-2f * (z2 * z2);
    const F ln = f + (p * z * f - 0.5f * z);
    return ln * log2e + __builtin_convertvector (exponent, F);
}

// 2^x, x clamped to [-126, 126], from the integer part and a minimax
// polynomial of 2^f on [-1/2, 1/2] (Cephes exp2f's). Relative error at most
// 2e-7 over the whole range (measured: 1.6e-7), which the unit tests sweep.
// A power x^y as exp2(y log2 x), the product's rounding included, then errs
// by about 2e-7 + 0.7 |y log2 x| 1.2e-7 relative: under 2e-6 down to the
// expander's deepest floor (-90 dB, |y log2 x| = 15).
template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> exp2Lanes (FloatLanes<W> x) noexcept
{
    using F = FloatLanes<W>;
    using I = IntLanes<W>;
    x = lanesMin<W> (lanesMax<W> (x, splat<W> (-126.0f)), splat<W> (126.0f));
    // Round to nearest from truncation: x + 0.5 is positive past -125.5 only,
    // so floor is truncation less one where truncation went up.
    const F shifted = x + 0.5f;
    I n = __builtin_convertvector (shifted, I);
    n += (I) (__builtin_convertvector (n, F) > shifted); // a true comparison is -1
    const F f = x - __builtin_convertvector (n, F);
    // Estrin's scheme, as for the logarithm.
    const F f2 = f * f;
    const F p = (1.0f + 6.931472028550421e-1f * f) + (2.402264791363012e-1f + 5.550332471162809e-2f * f) * f2
                + ((9.618437357674640e-3f + 1.339887440266574e-3f * f) + 1.535336188319500e-4f * f2) * (f2 * f2);
    return p * (F) ((n + 127) << 23);
}

// One-lane versions for the odd sample at the end of a batch.
inline float fastLog2 (float x) noexcept
{
    FloatLanes<4> v = splat<4> (x);
    return log2Lanes<4> (v)[0];
}

inline float fastExp2 (float x) noexcept
{
    FloatLanes<4> v = splat<4> (x);
    return exp2Lanes<4> (v)[0];
}
} // namespace zintra::simd
