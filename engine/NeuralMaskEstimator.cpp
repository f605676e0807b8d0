/*
 * Reads a little-endian model blob into header fields and weight arrays, repacks them for
 * inference, and turns each frame's bin magnitudes into a per-bin mask. Per frame, infer sums
 * weighted squared magnitudes into band energies and turns them into log features relative to a
 * running mean. It passes them through a tanh layer, two GRU layers and a sigmoid output layer,
 * then spreads the band mask back over the bins through a fixed number of synthesis taps per bin.
 * Two channel streams share every weight read, and each keeps its own GRU states and mean.
 * computeMask and computeMasks write nothing unless the loaded model's bin count equals stageBins.
 */
#include "NeuralMaskEstimator.h"

#include "SimdMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace zintra
{
namespace
{
// The blob is little-endian whatever the host; assembling the bytes keeps the
// reader independent of the host's byte order and of alignment.
uint32_t readWord (const unsigned char* p) noexcept
{
    // Byte 0 is the lowest, so the bytes 01 00 00 00 read as 1 on any host.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

int32_t readInt (const unsigned char* p) noexcept
{
    const uint32_t word = readWord (p);
    int32_t value;
    // The bits are copied, not converted, so a word with its top bit set reads as a negative
    // two's-complement value.
    std::memcpy (&value, &word, sizeof value);
    return value;
}

float readFloat (const unsigned char* p) noexcept
{
    const uint32_t word = readWord (p);
    // The word's bits become the float's bits, so the blob holds IEEE 754 single-precision values
    // exactly as stored.
    float value;
    std::memcpy (&value, &word, sizeof value);
    return value;
}

using simd::FloatLanes;

// The logistic function from the fast exp2: within 1.5e-7 of the exact value
// over the range the gates reach (the unit tests sweep it).
template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> sigmoidLanes (FloatLanes<W> v) noexcept
{
    // e^-v is computed as 2^(-v * log2 e), so this is 1 / (1 + e^-v).
    return 1.0f / (1.0f + simd::exp2Lanes<W> (v * -simd::log2e));
}

// tanh within 1.5e-7 of the exact value (the unit tests sweep it). Near 0 the
// Taylor series up to x^15 (its remainder is below 0.1 ulp for |x| < 0.5);
// elsewhere 1 - 2 / (e^2|x| + 1), which no longer cancels badly there and
// rounds to 1 by itself once |x| passes 9.
template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> tanhLanes (FloatLanes<W> x) noexcept
{
    using F = FloatLanes<W>;
    using I = simd::IntLanes<W>;
    const I bits = (I) x;
    // Clearing the sign bit of the raw bits gives |x| without a branch; bits keeps the sign for
    // the far branch.
    const F ax = (F) (bits & 0x7fffffff);

    const F x2 = x * x;
    // p is evaluated by Horner's rule in x^2 from the series coefficients of x^3 upward, with
    // their signs flipped, so that x - x^3 * p matches tanh's alternating Taylor series, starting
    // x - x^3/3 + 2x^5/15.
    F p = 929569.0f / 638512875.0f + F {};
    p = p * x2 - 21844.0f / 6081075.0f;
    p = p * x2 + 1382.0f / 155925.0f;
    p = p * x2 - 62.0f / 2835.0f;
    p = p * x2 + 17.0f / 315.0f;
    p = p * x2 - 2.0f / 15.0f;
    p = p * x2 + 1.0f / 3.0f;
    const F series = x - x * x2 * p;

    // tanh|x| = 1 - 2 / (e^(2|x|) + 1); e.g. |x| = 1 gives 1 - 2 / 8.389 = 0.7616.
    const F magnitude = 1.0f - 2.0f / (simd::exp2Lanes<W> (ax * (2.0f * simd::log2e)) + 1.0f);
    // OR-ing in x's sign bit restores the sign, so x = -1 gives -0.7616.
    const F far = (F) ((I) magnitude | (bits & std::numeric_limits<std::int32_t>::min()));
    // Both forms are computed for every lane, and the comparison picks one per lane without a
    // branch.
    return ax < 0.5f ? series : far;
}

// One unit's new state from its gates' input and recurrent products.
template <int W>
ZINTRA_LANES_INLINE FloatLanes<W> gruUnit (FloatLanes<W> ar, FloatLanes<W> az, FloatLanes<W> an, FloatLanes<W> br,
                                           FloatLanes<W> bz, FloatLanes<W> bn, FloatLanes<W> hOld) noexcept
{
    const auto r = sigmoidLanes<W> (ar + br);
    const auto z = sigmoidLanes<W> (az + bz);
    // r scales bn, the recurrent product for the candidate, which already includes its recurrent
    // bias, before tanh is applied.
    const auto c = tanhLanes<W> (an + r * bn);
    // z mixes the candidate with the old state: z near 1 keeps hOld, and z near 0 takes c.
    return (1.0f - z) * c + z * hOld;
}

// A GRU layer's state h (H values) after one step, in place, from the input's
// and the old state's products a and b (3H values each, gate blocks r, z, n):
// unit i reads only its own old value, so none is overwritten too early. The
// units left after the last full batch go one at a time through lane 0.
template <int W>
ZINTRA_LANES_INLINE void gruGatesAny (const float* a, const float* b, float* h, int H) noexcept
{
    using simd::load;
    using simd::splat;
    int i = 0;
    // Full batches of W units load their r, z and n inputs at offsets i, H + i and 2H + i; e.g. H
    // = 20 with W = 8 runs units 0-15 here and units 16-19 below.
    for (; i + W <= H; i += W)
        simd::store<W> (h + i, gruUnit<W> (load<W> (a + i), load<W> (a + H + i), load<W> (a + 2 * H + i),
                                           load<W> (b + i), load<W> (b + H + i), load<W> (b + 2 * H + i),
                                           load<W> (h + i)));
    // Splatting a scalar into every lane and keeping lane 0 runs the tail through the same
    // arithmetic as the batches.
    for (; i < H; ++i)
        h[i] = gruUnit<W> (splat<W> (a[i]), splat<W> (a[H + i]), splat<W> (a[2 * H + i]), splat<W> (b[i]),
                           splat<W> (b[H + i]), splat<W> (b[2 * H + i]), splat<W> (h[i]))[0];
}

template <int W>
ZINTRA_LANES_INLINE void tanhAny (float* v, int n) noexcept
{
    simd::inBatches<W> (v, v, n, [] (FloatLanes<W> x) __attribute__ ((always_inline)) { return tanhLanes<W> (x); });
}

template <int W>
ZINTRA_LANES_INLINE void sigmoidAny (float* v, int n) noexcept
{
    simd::inBatches<W> (v, v, n, [] (FloatLanes<W> x) __attribute__ ((always_inline)) { return sigmoidLanes<W> (x); });
}

// Four-lane versions, which stay in use when the wide kernels are not chosen.
void gruGatesBaseline (const float* a, const float* b, float* h, int H) noexcept { gruGatesAny<4> (a, b, h, H); }
void tanhBaseline (float* v, int n) noexcept { tanhAny<4> (v, n); }
void sigmoidBaseline (float* v, int n) noexcept { sigmoidAny<4> (v, n); }

// Four adjacent rows of a column. GCC and Clang map it onto SSE or NEON; each
// lane does for its row the multiply and add the scalar loop would do.
typedef float Lanes __attribute__ ((vector_size (16)));
constexpr int lanes = 4;

inline Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    // memcpy accepts any alignment, which the loads need: column + g * lanes can start at any row
    // offset.
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

// out[n][r] = bias[r] + sum over c of W[r][c] * x[n][c] for N input vectors
// (the two channels' streams share the weights, which are read once for
// both), every row summed from its bias and then column by column, as the
// literal row loop would. Rows are taken in blocks whose running sums stay in
// registers.
template <int N>
void affineBaseline (const float* weightsByColumn, int rows, int cols, const float* bias, const float* const* x,
                     float* const* out) noexcept
{
    // Each block holds eight accumulator vectors whatever N is: N = 1 takes 8 groups, or 32 rows,
    // and N = 2 takes 4 groups, or 16 rows.
    constexpr int groups = 8 / N;
    constexpr int block = groups * lanes;
    constexpr auto vectorCount = (size_t) N, groupCount = (size_t) groups;
    int r0 = 0;

    for (; r0 + block <= rows; r0 += block)
    {
        Lanes acc[vectorCount][groupCount];
        for (int n = 0; n < N; ++n)
            for (int g = 0; g < groups; ++g)
                acc[n][g] = loadLanes (bias + r0 + g * lanes);

        // Column c of the block starts c * rows floats further on, because the weights are stored
        // column by column.
        const float* column = weightsByColumn + r0;
        for (int c = 0; c < cols; ++c, column += rows)
        {
            Lanes w[groupCount];
            for (int g = 0; g < groups; ++g)
                w[g] = loadLanes (column + g * lanes);

            // Each weight vector, loaded once, serves every stream; that is why two streams run in
            // one call.
            for (int n = 0; n < N; ++n)
            {
                const float v = x[n][c];
                // The input value is broadcast to all four lanes, so each lane multiplies its own
                // row's weight by the same x.
                const Lanes xc = { v, v, v, v };
                for (int g = 0; g < groups; ++g)
                    acc[n][g] += w[g] * xc;
            }
        }

        for (int n = 0; n < N; ++n)
            for (int g = 0; g < groups; ++g)
                storeLanes (out[n] + r0 + g * lanes, acc[n][g]);
    }

    // Rows left after the last full block go four at a time, then one at a time; e.g. rows = 75
    // with N = 1 does 64 rows in blocks, 8 here and 3 in the scalar loop.
    for (; r0 + lanes <= rows; r0 += lanes)
        for (int n = 0; n < N; ++n)
        {
            Lanes acc = loadLanes (bias + r0);
            const float* column = weightsByColumn + r0;
            for (int c = 0; c < cols; ++c, column += rows)
            {
                const float v = x[n][c];
                const Lanes xc = { v, v, v, v };
                acc += loadLanes (column) * xc;
            }
            storeLanes (out[n] + r0, acc);
        }

    // The scalar rows index the column-major weights as c * rows + r.
    for (int r = r0; r < rows; ++r)
        for (int n = 0; n < N; ++n)
        {
            float acc = bias[r];
            for (int c = 0; c < cols; ++c)
                acc += weightsByColumn[(size_t) c * (size_t) rows + (size_t) r] * x[n][c];
            out[n][r] = acc;
        }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// The wide kernels are compiled only for x86 under GCC or Clang; elsewhere selectKernel keeps the
// baselines. The namespaces are closed so that immintrin.h is included at global scope.
#define ZINTRA_WIDE_AFFINE 1
} // namespace
} // namespace zintra

#include <immintrin.h>

namespace zintra
{
namespace
{
// The same products eight rows per lane, the multiply and add fused, for
// processors with AVX2 and FMA; chosen at run time, so the build itself still
// runs on any x86-64 processor.
template <int N>
__attribute__ ((target ("avx2,fma"))) void affineWide (const float* weightsByColumn, int rows, int cols,
                                                       const float* bias, const float* const* x,
                                                       float* const* out) noexcept
{
    // Same block plan with 8-float vectors: N = 1 takes 64 rows per block and N = 2 takes 32. A
    // fused multiply-add rounds once per step, so the sums may differ from the baseline's in the
    // last bits.
    constexpr int width = 8;
    constexpr int groups = 8 / N;
    constexpr auto vectorCount = (size_t) N, groupCount = (size_t) groups;
    int r0 = 0;

    for (; r0 + groups * width <= rows; r0 += groups * width)
    {
        __m256 acc[vectorCount][groupCount];
        for (int n = 0; n < N; ++n)
            for (int g = 0; g < groups; ++g)
                acc[n][g] = _mm256_loadu_ps (bias + r0 + g * width);

        const float* column = weightsByColumn + r0;
        for (int c = 0; c < cols; ++c, column += rows)
        {
            __m256 w[groupCount];
            for (int g = 0; g < groups; ++g)
                w[g] = _mm256_loadu_ps (column + g * width);

            for (int n = 0; n < N; ++n)
            {
                const __m256 xc = _mm256_set1_ps (x[n][c]);
                for (int g = 0; g < groups; ++g)
                    acc[n][g] = _mm256_fmadd_ps (w[g], xc, acc[n][g]);
            }
        }

        for (int n = 0; n < N; ++n)
            for (int g = 0; g < groups; ++g)
                _mm256_storeu_ps (out[n] + r0 + g * width, acc[n][g]);
    }

    for (; r0 + width <= rows; r0 += width)
        for (int n = 0; n < N; ++n)
        {
            __m256 acc = _mm256_loadu_ps (bias + r0);
            const float* column = weightsByColumn + r0;
            for (int c = 0; c < cols; ++c, column += rows)
                acc = _mm256_fmadd_ps (_mm256_loadu_ps (column), _mm256_set1_ps (x[n][c]), acc);
            _mm256_storeu_ps (out[n] + r0, acc);
        }

    for (int r = r0; r < rows; ++r)
        for (int n = 0; n < N; ++n)
        {
            float acc = bias[r];
            for (int c = 0; c < cols; ++c)
                acc += weightsByColumn[(size_t) c * (size_t) rows + (size_t) r] * x[n][c];
            out[n][r] = acc;
        }
}

// The target attribute lets these use AVX2 and FMA instructions while the rest of the file does
// not; they may only run after the CPU check in selectKernel.
__attribute__ ((target ("avx2,fma"))) void gruGatesWide (const float* a, const float* b, float* h, int H) noexcept
{
    gruGatesAny<8> (a, b, h, H);
}
__attribute__ ((target ("avx2,fma"))) void tanhWide (float* v, int n) noexcept { tanhAny<8> (v, n); }
__attribute__ ((target ("avx2,fma"))) void sigmoidWide (float* v, int n) noexcept { sigmoidAny<8> (v, n); }
#endif
} // namespace

bool NeuralMaskEstimator::load (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    // The first word is the format version and must be 1; 28 bytes cover the header words read
    // next.
    if (bytes == nullptr || size < 28 || readInt (bytes) != 1)
        return false;

    // A failed check further on returns false with these fields already changed; loaded is set
    // only at the end.
    sampleRate = readInt (bytes + 4);
    fftSize = readInt (bytes + 8);
    hop = readInt (bytes + 12);
    bins = readInt (bytes + 16);
    bands = readInt (bytes + 20);
    hidden = readInt (bytes + 24);

    // meanDecay, at offset 28, is read only once the full headerBytes are present.
    if (size < (size_t) headerBytes)
        return false;

    meanDecay = readFloat (bytes + 28);

    // The array sizes are products of raw header values: a hostile header must
    // neither size a vector nor wrap a count around. Each product is bounded
    // by dividing the limit rather than multiplying the factors, which could
    // itself overflow (3 * H * H does for H near the 32-bit maximum).
    if (bins <= 0 || bands <= 0 || hidden <= 0)
        return false;

    // Widened to 64 bits so that 3 * H and the product checks cannot overflow; e.g. H = 64 needs 3
    // * 64 * 64 = 12288 floats per GRU matrix.
    const int64_t B = bins, K = bands, H = hidden;
    constexpr int64_t largestCount = std::numeric_limits<int32_t>::max();
    const auto productFits = [] (int64_t a, int64_t b) { return a <= largestCount / b; };
    if (! productFits (B, K) || ! productFits (H, K) || ! productFits (3 * H, H))
        return false;

    // The arrays follow the header back to back, with no padding, in the fixed order read below.
    size_t position = (size_t) headerBytes;

    const auto readArray = [&] (std::vector<float>& destination, int64_t count)
    {
        // Compared in whole floats, so that the byte count cannot wrap a
        // 32-bit size_t.
        if ((uint64_t) count > (uint64_t) ((size - position) / sizeof (float)))
            return false;
        const auto byteCount = (size_t) count * sizeof (float);

        destination.resize ((size_t) count);
        // Each float is assembled from its own four bytes, so the blob need not be aligned.
        for (size_t i = 0; i < (size_t) count; ++i)
            destination[i] = readFloat (bytes + position + 4 * i);

        position += byteCount;
        return true;
    };

    const auto readGru = [&] (GruLayer& layer)
    {
        return readArray (layer.inputWeights, 3 * H * H)
               && readArray (layer.recurrentWeights, 3 * H * H)
               && readArray (layer.inputBias, 3 * H)
               && readArray (layer.recurrentBias, 3 * H);
    };

    // The order is analysis K x B, synthesis B x K, input layer H x K and its bias, both GRU
    // layers, and output layer K x H and its bias; any bytes after the output bias are ignored.
    if (! (readArray (bandAnalysis, K * B)
           && readArray (bandSynthesis, B * K)
           && readArray (inputWeights, H * K)
           && readArray (inputBias, H)
           && readGru (gru1)
           && readGru (gru2)
           && readArray (outputWeights, K * H)
           && readArray (outputBias, K)))
        return false;

    // A new model starts every stream at zero state and unprimed, so its first frame seeds the
    // running mean.
    for (auto& stream : streams)
    {
        stream.h1.assign ((size_t) H, 0.0f);
        stream.h2.assign ((size_t) H, 0.0f);
        stream.bandEnergy.assign ((size_t) K, 0.0f);
        stream.features.assign ((size_t) K, 0.0f);
        stream.runningMean = 0.0f;
        stream.primed = false;
    }

    // Scratch space for two streams: H floats for the input layer, 3H for each gate product and K
    // for each band mask.
    for (auto* v : { &hiddenInput, &secondHiddenInput })
        v->assign ((size_t) H, 0.0f);
    for (auto* v : { &inputGates, &hiddenGates, &secondInputGates, &secondHiddenGates })
        v->assign ((size_t) (3 * H), 0.0f);
    for (auto* v : { &bandMask, &secondBandMask })
        v->assign ((size_t) K, 0.0f);

    // The weights are repacked only after every array has been read successfully.
    buildNetwork();
    loaded = true;
    return true;
}

void NeuralMaskEstimator::selectKernel (Kernel kernel) noexcept
{
    // The baselines are set first, so that on any build and any CPU every pointer ends up set.
    affine[0] = affineBaseline<1>;
    affine[1] = affineBaseline<2>;
    gruGates = gruGatesBaseline;
    tanhInPlace = tanhBaseline;
    sigmoidInPlace = sigmoidBaseline;
#ifdef ZINTRA_WIDE_AFFINE
    // Initializes the CPU feature data that __builtin_cpu_supports reads.
    __builtin_cpu_init();
    // Both AVX2 and FMA must be present, and only Kernel::widest asks for them.
    if (kernel == Kernel::widest && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
    {
        affine[0] = affineWide<1>;
        affine[1] = affineWide<2>;
        gruGates = gruGatesWide;
        tanhInPlace = tanhWide;
        sigmoidInPlace = sigmoidWide;
    }
#else
    (void) kernel;
#endif
}

void NeuralMaskEstimator::buildNetwork()
{
    const int B = bins, K = bands, H = hidden;

    // Transposes a row-major rows x cols matrix so that column c's rows lie together at c * rows,
    // as the affine kernels read them.
    const auto byColumn = [] (const std::vector<float>& rowMajor, int rows, int cols)
    {
        ByColumn m;
        m.rows = rows;
        m.cols = cols;
        m.weights.resize (rowMajor.size());
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                m.weights[(size_t) c * (size_t) rows + (size_t) r] = rowMajor[(size_t) r * (size_t) cols + (size_t) c];
        return m;
    };

    // Each row's span runs from its first nonzero weight to one past its last; an all-zero row
    // gives the empty span {cols, cols}.
    const auto spans = [] (const std::vector<float>& rowMajor, int rows, int cols)
    {
        std::vector<Span> result ((size_t) rows);
        for (int r = 0; r < rows; ++r)
        {
            const float* row = rowMajor.data() + (size_t) r * (size_t) cols;
            int first = 0, end = cols;
            while (first < cols && row[first] == 0.0f)
                ++first;
            while (end > first && row[end - 1] == 0.0f)
                --end;
            result[(size_t) r] = { first, end };
        }
        return result;
    };

    const auto pack = [&] (const GruLayer& layer)
    {
        PackedGru packed;
        packed.input = byColumn (layer.inputWeights, 3 * H, H);
        packed.recurrent = byColumn (layer.recurrentWeights, 3 * H, H);
        packed.inputBias = layer.inputBias;
        packed.recurrentBias = layer.recurrentBias;
        return packed;
    };

    net.bins = B;
    net.bands = K;
    net.hidden = H;
    net.meanDecay = meanDecay;
    net.analysis = bandAnalysis;
    net.analysisSpans = spans (bandAnalysis, K, B);

    // Every bin gets as many taps as the widest synthesis span, padded, so infer runs a
    // fixed-length loop per bin; e.g. with taps = 3, a bin whose row is nonzero only at bands 5
    // and 6 gets bands 5, 6, 5 with weights w5, w6, 0.
    const auto synthesisSpans = spans (bandSynthesis, B, K);
    int taps = 0;
    for (const auto& span : synthesisSpans)
        taps = std::max (taps, span.end - span.first);
    net.synthesisTaps = taps;
    net.synthesisWeights.assign ((size_t) B * (size_t) taps, 0.0f);
    net.synthesisBands.assign ((size_t) B * (size_t) taps, 0);
    for (int k = 0; k < B; ++k)
    {
        const auto span = synthesisSpans[(size_t) k];
        const auto tap = (size_t) k * (size_t) taps;
        for (int t = 0; t < taps; ++t)
        {
            // A padding tap reads the span's first band (or band 0) with
            // weight 0: the band mask is finite, so it adds nothing.
            const bool inSpan = span.first + t < span.end;
            // For an empty span {K, K}, min gives K - 1, so padding always indexes inside the band
            // mask.
            net.synthesisBands[tap + (size_t) t] = inSpan ? span.first + t : std::min (span.first, K - 1);
            net.synthesisWeights[tap + (size_t) t] = inSpan ? bandSynthesis[(size_t) k * (size_t) K + (size_t) (span.first + t)] : 0.0f;
        }
    }
    net.input = byColumn (inputWeights, H, K);
    net.output = byColumn (outputWeights, K, H);
    net.inputBias = inputBias;
    net.outputBias = outputBias;
    net.gru1 = pack (gru1);
    net.gru2 = pack (gru2);

    // A kernel set already chosen, by selectKernel or by an earlier load, is kept across reloads.
    if (affine[0] == nullptr)
        selectKernel (Kernel::widest);
}

// Maps a raw layer to its packed copy by address; any layer other than gru1 or gru2, or a call
// before a successful load, gives null.
const NeuralMaskEstimator::PackedGru* NeuralMaskEstimator::packedFor (const GruLayer& layer) const
{
    if (! loaded)
        return nullptr;
    if (&layer == &gru1)
        return &net.gru1;
    if (&layer == &gru2)
        return &net.gru2;
    return nullptr;
}

void NeuralMaskEstimator::gru (const GruLayer& layer, const std::vector<float>& x, std::vector<float>& h)
{
    const auto* packed = packedFor (layer);
    const auto H = (size_t) net.hidden;

    // Returns with h unchanged when the layer is unknown, nothing is loaded, or either vector is
    // shorter than H.
    if (packed == nullptr || H == 0 || x.size() < H || h.size() < H)
        return;

    const float* xs[] = { x.data() };
    float* hs[] = { h.data() };
    gruSteps (*packed, 1, xs, hs);
}

NeuralMaskEstimator::Scratch NeuralMaskEstimator::scratch (int stream) noexcept
{
    // Any stream other than 0 gets the second set of buffers.
    if (stream == 0)
        return { hiddenInput.data(), inputGates.data(), hiddenGates.data(), bandMask.data() };
    return { secondHiddenInput.data(), secondInputGates.data(), secondHiddenGates.data(), secondBandMask.data() };
}

void NeuralMaskEstimator::gruSteps (const PackedGru& layer, int numStreams, const float* const* x, float* const* h)
{
    const int H = net.hidden;
    float* gi[] = { scratch (0).inputGates, scratch (1).inputGates };
    float* gh[] = { scratch (0).hiddenGates, scratch (1).hiddenGates };
    // With one stream the second slot repeats stream 0's pointer, and the one-stream kernel reads
    // only the first slot.
    const float* hOld[] = { h[0], numStreams > 1 ? h[1] : h[0] };

    // affine[0] serves one stream and affine[1] two, so numStreams must be 1 or 2.
    const auto kernel = affine[numStreams - 1];
    // Both products are taken before gruGates writes h, so the recurrent product sees the old
    // state even though h is updated in place.
    kernel (layer.input.weights.data(), 3 * H, H, layer.inputBias.data(), x, gi);
    kernel (layer.recurrent.weights.data(), 3 * H, H, layer.recurrentBias.data(), hOld, gh);

    for (int n = 0; n < numStreams; ++n)
        gruGates (gi[n], gh[n], h[n], H);
}

void NeuralMaskEstimator::bandEnergies (int numStreams, const float* const* magnitudes, MaskStream* const* s) noexcept
{
    // Two streams' sums run side by side, each still in bin order: the
    // processor overlaps their two chains of additions.
    const auto sums = [this, magnitudes, s] (auto count)
    {
        // The stream count is a compile-time constant, so energy is a fixed-size array.
        constexpr int N = decltype (count)::value;
        for (int b = 0; b < net.bands; ++b)
        {
            const auto span = net.analysisSpans[(size_t) b];
            // The row stride is stageBins, which equals the model's bin count because computeMask
            // and computeMasks return early otherwise.
            const float* row = net.analysis.data() + (size_t) b * stageBins;
            float energy[(size_t) N] {};
            // Only the row's nonzero span is visited; bins outside it have weight 0.
            for (int k = span.first; k < span.end; ++k)
                for (int n = 0; n < N; ++n)
                    energy[n] += row[k] * (magnitudes[n][k] * magnitudes[n][k]);
            for (int n = 0; n < N; ++n)
                s[n]->bandEnergy[(size_t) b] = energy[n];
        }
    };
    if (numStreams == 2)
        sums (std::integral_constant<int, 2> {});
    else
        sums (std::integral_constant<int, 1> {});
}

void NeuralMaskEstimator::computeFeatures (MaskStream& s)
{
    const int K = net.bands;

    float total = 0.0f;
    for (int b = 0; b < K; ++b)
        total += s.bandEnergy[(size_t) b];

    const float frameMean = total / (float) K;
    // On the first frame after a load or reset, the running mean is seeded with this frame's mean
    // rather than starting from 0.
    float previous = frameMean;
    if (s.primed)
        previous = s.runningMean;
    s.primed = true;

    const float decay = net.meanDecay;
    // One-pole smoothing: a decay of 0.9 moves the mean a tenth of the way toward this frame's
    // mean.
    s.runningMean = previous * decay + frameMean * (1.0f - decay);
    // The floor keeps log10 finite on silence.
    const float level = std::log10 (std::max (s.runningMean, 1e-10f));

    for (int b = 0; b < K; ++b)
    {
        // Features are log energy relative to the running level, at a quarter per decade: a band
        // 100 times the running mean gives 2 * 0.25 = 0.5, and the clamp at -3 or 3 is reached 12
        // decades away.
        const float v = (std::log10 (s.bandEnergy[(size_t) b] + 1e-10f) - level) * 0.25f;
        s.features[(size_t) b] = v < -3.0f ? -3.0f : std::min (v, 3.0f);
    }
}

void NeuralMaskEstimator::infer (int numStreams, const float* const* magnitudes, const int* streamIndex,
                                 float* const* masks)
{
    const int K = net.bands, H = net.hidden;
    // streamIndex picks each stream's persistent state with & 1; with one stream, both entries
    // point to the same state.
    MaskStream* s[] = { &streams[(size_t) (streamIndex[0] & 1)],
                        &streams[(size_t) (streamIndex[numStreams - 1] & 1)] };

    const float* features[2] {};
    float* hiddenIn[2] {};
    float* h1[2] {};
    float* h2[2] {};
    float* bandOut[2] {};
    // Band energies are computed for all streams first, then each stream's features, because the
    // input layer takes every stream's features in one kernel call.
    bandEnergies (numStreams, magnitudes, s);
    for (int n = 0; n < numStreams; ++n)
    {
        computeFeatures (*s[n]);
        features[n] = s[n]->features.data();
        hiddenIn[n] = scratch (n).hiddenInput;
        h1[n] = s[n]->h1.data();
        h2[n] = s[n]->h2.data();
        bandOut[n] = scratch (n).bandMask;
    }

    const auto kernel = affine[numStreams - 1];
    // The input layer output goes through tanh; the two GRU layers' states h1 and h2 persist in
    // each stream; the output layer then gives one sigmoid mask value per band.
    kernel (net.input.weights.data(), H, K, net.inputBias.data(), features, hiddenIn);
    for (int n = 0; n < numStreams; ++n)
        tanhInPlace (hiddenIn[n], H);

    gruSteps (net.gru1, numStreams, hiddenIn, h1);
    // gru2 takes gru1's freshly updated state as its input.
    gruSteps (net.gru2, numStreams, h1, h2);

    kernel (net.output.weights.data(), K, H, net.outputBias.data(), h2, bandOut);

    for (int n = 0; n < numStreams; ++n)
    {
        float* bandMaskOut = bandOut[n];
        sigmoidInPlace (bandMaskOut, K);

        float* mask = masks[n];
        const float* weight = net.synthesisWeights.data();
        const int* band = net.synthesisBands.data();
        const int taps = net.synthesisTaps;
        // The two-tap case is unrolled; the leading 0.0f + keeps the sum in the same order as the
        // general loop, so both give the same result.
        if (taps == 2)
            for (int k = 0; k < stageBins; ++k, weight += 2, band += 2)
                mask[k] = (0.0f + weight[0] * bandMaskOut[band[0]]) + weight[1] * bandMaskOut[band[1]];
        else
            for (int k = 0; k < stageBins; ++k, weight += taps, band += taps)
            {
                float value = 0.0f;
                for (int t = 0; t < taps; ++t)
                    value += weight[t] * bandMaskOut[band[t]];
                mask[k] = value;
            }
    }
}

void NeuralMaskEstimator::computeMask (const float* magnitudes, int stream, float* mask)
{
    // A model with another bin count writes nothing, and mask keeps its previous contents.
    if (net.bins != stageBins)
        return;

    const int index[] = { stream };
    infer (1, &magnitudes, index, &mask);
}

void NeuralMaskEstimator::computeMasks (const float* magnitudes0, const float* magnitudes1, float* mask0, float* mask1)
{
    if (net.bins != stageBins)
        return;

    const float* magnitudes[] = { magnitudes0, magnitudes1 };
    // Channels 0 and 1 use their own states, and each weight read is shared between them.
    const int index[] = { 0, 1 };
    float* masks[] = { mask0, mask1 };
    infer (2, magnitudes, index, masks);
}

void NeuralMaskEstimator::resetStreams()
{
    // Only the recurrent states and running mean are cleared; the energies and features are
    // rewritten every frame.
    for (auto& stream : streams)
    {
        std::fill (stream.h1.begin(), stream.h1.end(), 0.0f);
        std::fill (stream.h2.begin(), stream.h2.end(), 0.0f);
        stream.runningMean = 0.0f;
        // Unprimed, the next frame seeds the running mean afresh.
        stream.primed = false;
    }
}
} // namespace zintra
