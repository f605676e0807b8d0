#include "StftEngine.h"

#include "AdmissibleSample.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
constexpr int ringMask = StftEngine::frameSize - 1;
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

bool StftEngine::exchange (float* const* channelData, int numChannels, int start, int count, bool removed) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channelData[c] + start;
        float* in = input[c];
        float* out = overlap[c];
        int pos = writePos;

        for (int i = 0; i < count; ++i, pos = (pos + 1) & ringMask)
        {
            const float old = in[pos];
            in[pos] = admissibleSample (x[i]);
            const float y = out[pos];
            out[pos] = 0.0f;
            x[i] = removed ? old - y : y;
        }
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
        // X1[k] = (Z[k] - conj Z[N-k]) / 2i.
        for (int k = 0; k < numBins; ++k)
        {
            const Complex a = z[k], b = std::conj (z[(frameSize - k) & ringMask]);
            const Complex sum = a + b, difference = a - b;
            spectrum[0][k] = { 0.5f * sum.real(), 0.5f * sum.imag() };
            spectrum[1][k] = { 0.5f * difference.imag(), -0.5f * difference.real() };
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
    for (int k = 0; k < numBins; ++k)
    {
        const Complex a = spectrum[0][k] * gain[0][k];
        const Complex b = pair ? spectrum[1][k] * gain[1][k] : Complex {};
        y[k] = { a.real() - b.imag(), a.imag() + b.real() };
        if (k > 0 && k < frameSize / 2)
            y[frameSize - k] = { a.real() + b.imag(), b.real() - a.imag() };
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
