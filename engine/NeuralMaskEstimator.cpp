#include "NeuralMaskEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zintra
{
namespace
{
// The blob is little-endian whatever the host; assembling the bytes keeps the
// reader independent of the host's byte order and of alignment.
uint32_t readWord (const unsigned char* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

int32_t readInt (const unsigned char* p) noexcept
{
    const uint32_t word = readWord (p);
    int32_t value;
    std::memcpy (&value, &word, sizeof value);
    return value;
}

float readFloat (const unsigned char* p) noexcept
{
    const uint32_t word = readWord (p);
    float value;
    std::memcpy (&value, &word, sizeof value);
    return value;
}

inline float sigmoid (float v) noexcept
{
    return 1.0f / (1.0f + std::exp (-v));
}

// tanh within 1.6 ulp of the exact value (std::tanh: within 2), about twice as
// fast as the C library's, whose expm1 path dominated inference. Near 0 the
// Taylor series up to x^15 (its remainder is below 0.1 ulp for |x| < 0.5);
// elsewhere 1 - 2 / (e^2|x| + 1), which no longer cancels badly there.
inline float tanhApprox (float x) noexcept
{
    const float ax = std::fabs (x);
    if (ax < 0.5f)
    {
        const float x2 = x * x;
        float p = 929569.0f / 638512875.0f;
        p = p * x2 - 21844.0f / 6081075.0f;
        p = p * x2 + 1382.0f / 155925.0f;
        p = p * x2 - 62.0f / 2835.0f;
        p = p * x2 + 17.0f / 315.0f;
        p = p * x2 - 2.0f / 15.0f;
        p = p * x2 + 1.0f / 3.0f;
        return x - x * x2 * p;
    }
    const float r = ax < 9.0f ? 1.0f - 2.0f / (std::exp (2.0f * ax) + 1.0f) : 1.0f;
    return std::copysign (r, x);
}

// Four adjacent rows of a column. GCC and Clang map it onto SSE or NEON; each
// lane does for its row the multiply and add the scalar loop would do.
typedef float Lanes __attribute__ ((vector_size (16)));
constexpr int lanes = 4;

inline Lanes loadLanes (const float* p) noexcept
{
    Lanes v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

inline void storeLanes (float* p, Lanes v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

// out[r] = bias[r] + sum over c of W[r][c] * x[c], every row summed from its
// bias and then column by column, as the literal row loop would. Rows are
// taken thirty-two at a time so their running sums stay in registers.
void affineBaseline (const float* weightsByColumn, int rows, int cols, const float* bias, const float* x, float* out) noexcept
{
    constexpr int groups = 8;
    constexpr int block = groups * lanes;
    int r0 = 0;

    for (; r0 + block <= rows; r0 += block)
    {
        Lanes acc[groups];
        for (int g = 0; g < groups; ++g)
            acc[g] = loadLanes (bias + r0 + g * lanes);

        const float* column = weightsByColumn + r0;
        for (int c = 0; c < cols; ++c, column += rows)
        {
            const Lanes xc = { x[c], x[c], x[c], x[c] };
            for (int g = 0; g < groups; ++g)
                acc[g] += loadLanes (column + g * lanes) * xc;
        }

        for (int g = 0; g < groups; ++g)
            storeLanes (out + r0 + g * lanes, acc[g]);
    }

    for (; r0 + lanes <= rows; r0 += lanes)
    {
        Lanes acc = loadLanes (bias + r0);
        const float* column = weightsByColumn + r0;
        for (int c = 0; c < cols; ++c, column += rows)
        {
            const Lanes xc = { x[c], x[c], x[c], x[c] };
            acc += loadLanes (column) * xc;
        }
        storeLanes (out + r0, acc);
    }

    for (int r = r0; r < rows; ++r)
    {
        float acc = bias[r];
        for (int c = 0; c < cols; ++c)
            acc += weightsByColumn[(size_t) c * (size_t) rows + (size_t) r] * x[c];
        out[r] = acc;
    }
}

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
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
__attribute__ ((target ("avx2,fma"))) void affineWide (const float* weightsByColumn, int rows, int cols,
                                                       const float* bias, const float* x, float* out) noexcept
{
    constexpr int width = 8;
    constexpr int groups = 8;
    int r0 = 0;

    for (; r0 + groups * width <= rows; r0 += groups * width)
    {
        __m256 acc[groups];
        for (int g = 0; g < groups; ++g)
            acc[g] = _mm256_loadu_ps (bias + r0 + g * width);

        const float* column = weightsByColumn + r0;
        for (int c = 0; c < cols; ++c, column += rows)
        {
            const __m256 xc = _mm256_set1_ps (x[c]);
            for (int g = 0; g < groups; ++g)
                acc[g] = _mm256_fmadd_ps (_mm256_loadu_ps (column + g * width), xc, acc[g]);
        }

        for (int g = 0; g < groups; ++g)
            _mm256_storeu_ps (out + r0 + g * width, acc[g]);
    }

    for (; r0 + width <= rows; r0 += width)
    {
        __m256 acc = _mm256_loadu_ps (bias + r0);
        const float* column = weightsByColumn + r0;
        for (int c = 0; c < cols; ++c, column += rows)
            acc = _mm256_fmadd_ps (_mm256_loadu_ps (column), _mm256_set1_ps (x[c]), acc);
        _mm256_storeu_ps (out + r0, acc);
    }

    for (int r = r0; r < rows; ++r)
    {
        float acc = bias[r];
        for (int c = 0; c < cols; ++c)
            acc += weightsByColumn[(size_t) c * (size_t) rows + (size_t) r] * x[c];
        out[r] = acc;
    }
}
#endif
} // namespace

bool NeuralMaskEstimator::load (const void* data, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*> (data);

    if (bytes == nullptr || size < 28 || readInt (bytes) != 1)
        return false;

    sampleRate = readInt (bytes + 4);
    fftSize = readInt (bytes + 8);
    hop = readInt (bytes + 12);
    bins = readInt (bytes + 16);
    bands = readInt (bytes + 20);
    hidden = readInt (bytes + 24);

    if (size < (size_t) headerBytes)
        return false;

    meanDecay = readFloat (bytes + 28);

    // The array sizes are products of raw header values: a hostile header must
    // neither size a vector nor wrap a count around.
    if (bins <= 0 || bands <= 0 || hidden <= 0)
        return false;

    const int64_t B = bins, K = bands, H = hidden;
    const int64_t largestCount = std::max ({ B * K, 3 * H * H, H * K });
    if (largestCount > std::numeric_limits<int32_t>::max())
        return false;

    size_t position = (size_t) headerBytes;

    const auto readArray = [&] (std::vector<float>& destination, int64_t count)
    {
        const auto byteCount = (size_t) count * sizeof (float);
        if (byteCount > size - position)
            return false;

        destination.resize ((size_t) count);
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

    if (! (readArray (bandAnalysis, K * B)
           && readArray (bandSynthesis, B * K)
           && readArray (inputWeights, H * K)
           && readArray (inputBias, H)
           && readGru (gru1)
           && readGru (gru2)
           && readArray (outputWeights, K * H)
           && readArray (outputBias, K)))
        return false;

    for (auto& stream : streams)
    {
        stream.h1.assign ((size_t) H, 0.0f);
        stream.h2.assign ((size_t) H, 0.0f);
        stream.bandEnergy.assign ((size_t) K, 0.0f);
        stream.features.assign ((size_t) K, 0.0f);
        stream.runningMean = 0.0f;
        stream.primed = false;
    }

    hiddenInput.assign ((size_t) H, 0.0f);
    hiddenNext.assign ((size_t) H, 0.0f);
    inputGates.assign ((size_t) (3 * H), 0.0f);
    hiddenGates.assign ((size_t) (3 * H), 0.0f);
    bandMask.assign ((size_t) K, 0.0f);

    buildNetwork();
    loaded = true;
    return true;
}

void NeuralMaskEstimator::selectKernel (Kernel kernel) noexcept
{
    affine = affineBaseline;
#ifdef ZINTRA_WIDE_AFFINE
    __builtin_cpu_init();
    if (kernel == Kernel::widest && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        affine = affineWide;
#else
    (void) kernel;
#endif
}

void NeuralMaskEstimator::buildNetwork()
{
    const int B = bins, K = bands, H = hidden;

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
    net.synthesis = bandSynthesis;
    net.analysisSpans = spans (bandAnalysis, K, B);
    net.synthesisSpans = spans (bandSynthesis, B, K);
    net.input = byColumn (inputWeights, H, K);
    net.output = byColumn (outputWeights, K, H);
    net.inputBias = inputBias;
    net.outputBias = outputBias;
    net.gru1 = pack (gru1);
    net.gru2 = pack (gru2);

    if (affine == nullptr)
        selectKernel (Kernel::widest);
}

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

    if (packed == nullptr || H == 0 || x.size() < H || h.size() < H)
        return;

    gruStep (*packed, x.data(), h.data());
}

void NeuralMaskEstimator::gruStep (const PackedGru& layer, const float* x, float* h)
{
    const int H = net.hidden;
    float* gi = inputGates.data();
    float* gh = hiddenGates.data();

    affine (layer.input.weights.data(), 3 * H, H, layer.inputBias.data(), x, gi);
    affine (layer.recurrent.weights.data(), 3 * H, H, layer.recurrentBias.data(), h, gh);

    for (int i = 0; i < H; ++i)
    {
        const float r = sigmoid (gi[i] + gh[i]);
        const float z = sigmoid (gi[H + i] + gh[H + i]);
        const float n = tanhApprox (gi[2 * H + i] + r * gh[2 * H + i]);
        hiddenNext[(size_t) i] = (1.0f - z) * n + z * h[i];
    }

    // Every unit above read the old state, so it is replaced only now.
    std::copy (hiddenNext.begin(), hiddenNext.end(), h);
}

void NeuralMaskEstimator::computeMask (const float* magnitudes, int stream, float* mask)
{
    if (net.bins != stageBins)
        return;

    auto& s = streams[(size_t) (stream & 1)];
    const int K = net.bands, H = net.hidden;

    float total = 0.0f;
    for (int b = 0; b < K; ++b)
    {
        const auto span = net.analysisSpans[(size_t) b];
        const float* row = net.analysis.data() + (size_t) b * stageBins;
        float energy = 0.0f;
        for (int k = span.first; k < span.end; ++k)
            energy += row[k] * (magnitudes[k] * magnitudes[k]);
        s.bandEnergy[(size_t) b] = energy;
        total += energy;
    }

    const float frameMean = total / (float) K;
    float previous = frameMean;
    if (s.primed)
        previous = s.runningMean;
    s.primed = true;

    const float decay = net.meanDecay;
    s.runningMean = previous * decay + frameMean * (1.0f - decay);
    const float level = std::log10 (std::max (s.runningMean, 1e-10f));

    for (int b = 0; b < K; ++b)
    {
        const float v = (std::log10 (s.bandEnergy[(size_t) b] + 1e-10f) - level) * 0.25f;
        s.features[(size_t) b] = v < -3.0f ? -3.0f : std::min (v, 3.0f);
    }

    affine (net.input.weights.data(), H, K, net.inputBias.data(), s.features.data(), hiddenInput.data());
    for (auto& v : hiddenInput)
        v = tanhApprox (v);

    gruStep (net.gru1, hiddenInput.data(), s.h1.data());
    gruStep (net.gru2, s.h1.data(), s.h2.data());

    affine (net.output.weights.data(), K, H, net.outputBias.data(), s.h2.data(), bandMask.data());
    for (auto& v : bandMask)
        v = sigmoid (v);

    for (int k = 0; k < stageBins; ++k)
    {
        const auto span = net.synthesisSpans[(size_t) k];
        const float* row = net.synthesis.data() + (size_t) k * (size_t) K;
        float value = 0.0f;
        for (int b = span.first; b < span.end; ++b)
            value += row[b] * bandMask[(size_t) b];
        mask[k] = value;
    }
}

void NeuralMaskEstimator::resetStreams()
{
    for (auto& stream : streams)
    {
        std::fill (stream.h1.begin(), stream.h1.end(), 0.0f);
        std::fill (stream.h2.begin(), stream.h2.end(), 0.0f);
        stream.runningMean = 0.0f;
        stream.primed = false;
    }
}
} // namespace zintra
