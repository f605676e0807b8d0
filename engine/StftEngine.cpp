#include "StftEngine.h"

#include "AdmissibleSample.h"
#include "SimdMath.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
constexpr int ringMask = StftEngine::frameSize - 1;

// Two complex bins, real and imaginary parts interleaved. Multiplying by
// these signs is exact, so a lane's result is the scalar code's to the bit.
using Lanes = simd::FloatLanes<4>;
constexpr Lanes conjugate { 1.0f, -1.0f, 1.0f, -1.0f };
constexpr Lanes minusPlus { -1.0f, 1.0f, -1.0f, 1.0f };
constexpr Lanes halfTimesMinusI { 0.5f, -0.5f, 0.5f, -0.5f };

void exchangeRun (float* __restrict x, float* __restrict in, float* __restrict out, int n, bool removed) noexcept
{
    if (removed)
        for (int i = 0; i < n; ++i)
        {
            const float old = in[i];
            in[i] = admissibleSample (x[i]);
            x[i] = old - out[i];
            out[i] = 0.0f;
        }
    else
        for (int i = 0; i < n; ++i)
        {
            in[i] = admissibleSample (x[i]);
            x[i] = out[i];
            out[i] = 0.0f;
        }
}

void exchangeRunBoth (float* __restrict x, float* __restrict removed, float* __restrict in, float* __restrict out,
                      int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const float old = in[i];
        in[i] = admissibleSample (x[i]);
        x[i] = out[i];
        removed[i] = old - out[i];
        out[i] = 0.0f;
    }
}
} // namespace

StftEngine::StftEngine() : fft (fftOrder), work ((size_t) frameSize), transform ((size_t) frameSize) {}

void StftEngine::prepare (int mainInputChannels)
{
    double windowEnergy = 0.0;
    for (int n = 0; n < frameSize; ++n)
    {
        const double hann = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * n / frameSize);
        window[n] = (float) std::sqrt (hann);
        windowEnergy += hann;
    }
    olaScale = (float) (hopSize / windowEnergy);

    // Whatever scaling the transform engine applies, forward then inverse
    // times fftScale is an identity.
    std::fill (work.begin(), work.end(), Complex {});
    work[3] = 1.0f;
    fft.perform (work.data(), transform.data(), false);
    fft.perform (transform.data(), work.data(), true);
    fftScale = 1.0f / work[3].real();

    channels = mainInputChannels >= 2 ? 2 : 1;
    reset();
}

void StftEngine::reset()
{
    writePos = 0;
    hopCount = 0;
    for (int c = 0; c < 2; ++c)
    {
        std::fill (std::begin (input[c]), std::end (input[c]), 0.0f);
        std::fill (std::begin (overlap[c]), std::end (overlap[c]), 0.0f);
    }
}

bool StftEngine::exchange (float* const* channelData, int numChannels, int start, int count, bool removed,
                           float* const* removedBeside) noexcept
{
    // At most a hop of samples, so the rings wrap at most once: two straight
    // runs, each a plain loop the compiler vectorises.
    const int firstRun = std::min (count, frameSize - writePos);
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channelData[c] + start;
        if (removedBeside != nullptr)
        {
            float* r = removedBeside[c] + start;
            exchangeRunBoth (x, r, input[c] + writePos, overlap[c] + writePos, firstRun);
            exchangeRunBoth (x + firstRun, r + firstRun, input[c], overlap[c], count - firstRun);
            continue;
        }
        exchangeRun (x, input[c] + writePos, overlap[c] + writePos, firstRun, removed);
        exchangeRun (x + firstRun, input[c], overlap[c], count - firstRun, removed);
    }

    writePos = (writePos + count) & ringMask;
    hopCount += count;
    if (hopCount < hopSize)
        return false;

    hopCount = 0;
    return true;
}

void StftEngine::analyse (int numChannels) noexcept
{
    const bool pair = numChannels > 1;
    const float* in0 = input[0];
    const float* in1 = input[pair ? 1 : 0];
    auto* w = work.data();

    // The ring's oldest sample sits at writePos; the frame starts there and
    // wraps once, so it is read in two straight runs.
    const int firstRun = frameSize - writePos;
    for (int n = 0; n < firstRun; ++n)
        w[n] = { in0[writePos + n] * window[n], pair ? in1[writePos + n] * window[n] : 0.0f };
    for (int n = firstRun; n < frameSize; ++n)
        w[n] = { in0[n - firstRun] * window[n], pair ? in1[n - firstRun] * window[n] : 0.0f };

    fft.perform (w, transform.data(), false);
    const auto* z = transform.data();

    if (pair)
    {
        // z = x0 + i x1, so X0[k] = (Z[k] + conj Z[N-k]) / 2 and
        // X1[k] = (Z[k] - conj Z[N-k]) / 2i; bin 0 pairs with itself.
        const auto splitPair = [this] (Complex a, Complex mirrored, int k)
        {
            const Complex b = std::conj (mirrored);
            const Complex sum = a + b, difference = a - b;
            spectrum[0][k] = { 0.5f * sum.real(), 0.5f * sum.imag() };
            spectrum[1][k] = { 0.5f * difference.imag(), -0.5f * difference.real() };
        };
        splitPair (z[0], z[0], 0);

        // Bins 1 to N/2 two at a time, each lane doing what splitPair does.
        using simd::load;
        const auto* zf = reinterpret_cast<const float*> (z);
        auto* s0 = reinterpret_cast<float*> (spectrum[0]);
        auto* s1 = reinterpret_cast<float*> (spectrum[1]);
        for (int k = 1; k < numBins; k += 2)
        {
            const Lanes a = load<4> (zf + 2 * k);
            const Lanes below = load<4> (zf + 2 * (frameSize - k - 1)); // bins N-k-1 and N-k
            const Lanes b = __builtin_shufflevector (below, below, 2, 3, 0, 1) * conjugate;
            const Lanes sum = a + b, difference = a - b;
            simd::store<4> (s0 + 2 * k, 0.5f * sum);
            simd::store<4> (s1 + 2 * k, __builtin_shufflevector (difference, difference, 1, 0, 3, 2) * halfTimesMinusI);
        }
    }
    else
    {
        std::copy (z, z + numBins, spectrum[0]);
    }

    for (int c = 0; c < (pair ? 2 : 1); ++c)
        for (int k = 0; k < numBins; ++k)
        {
            const float re = spectrum[c][k].real(), im = spectrum[c][k].imag();
            magnitude[c][k] = std::sqrt (re * re + im * im);
        }
}

void StftEngine::synthesise (int numChannels) noexcept
{
    const bool pair = numChannels > 1;
    auto* y = transform.data();

    // Each channel's spectrum mirrors into the negative frequencies, so its
    // inverse is real; the second channel rides on the imaginary part.
    // Bins 0 and N/2 have no mirror; the loop between them has no branch.
    const auto pack = [this, pair] (int k, Complex& positive, Complex& negative)
    {
        const Complex a = spectrum[0][k] * gain[0][k];
        const Complex b = pair ? spectrum[1][k] * gain[1][k] : Complex {};
        positive = { a.real() - b.imag(), a.imag() + b.real() };
        negative = { a.real() + b.imag(), b.real() - a.imag() };
    };
    Complex unused;
    pack (0, y[0], unused);
    pack (frameSize / 2, y[frameSize / 2], unused);
    pack (frameSize / 2 - 1, y[frameSize / 2 - 1], y[frameSize / 2 + 1]);

    // Bins 1 to N/2 - 2 two at a time, each lane doing what pack does; b's
    // parts crossed over give both the bin and its mirror.
    using simd::load;
    const auto* s0 = reinterpret_cast<const float*> (spectrum[0]);
    const auto* s1 = reinterpret_cast<const float*> (spectrum[1]);
    auto* yf = reinterpret_cast<float*> (y);
    for (int k = 1; k + 1 < frameSize / 2 - 1; k += 2)
    {
        const Lanes a = load<4> (s0 + 2 * k) * Lanes { gain[0][k], gain[0][k], gain[0][k + 1], gain[0][k + 1] };
        const Lanes b = pair ? load<4> (s1 + 2 * k) * Lanes { gain[1][k], gain[1][k], gain[1][k + 1], gain[1][k + 1] }
                             : Lanes {};
        const Lanes crossed = __builtin_shufflevector (b, b, 1, 0, 3, 2);
        simd::store<4> (yf + 2 * k, a + crossed * minusPlus);
        const Lanes mirror = a * conjugate + crossed;
        simd::store<4> (yf + 2 * (frameSize - k - 1), __builtin_shufflevector (mirror, mirror, 2, 3, 0, 1));
    }

    fft.perform (y, work.data(), true);

    const float scale = fftScale * olaScale;
    const auto* w = work.data();
    const int firstRun = frameSize - writePos;
    for (int c = 0; c < (pair ? 2 : 1); ++c)
    {
        float* out = overlap[c];
        const auto part = [c] (const Complex& v) { return c == 0 ? v.real() : v.imag(); };
        for (int n = 0; n < firstRun; ++n)
            out[writePos + n] += part (w[n]) * window[n] * scale;
        for (int n = firstRun; n < frameSize; ++n)
            out[n - firstRun] += part (w[n]) * window[n] * scale;
    }
}
} // namespace zintra
