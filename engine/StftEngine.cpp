#include "StftEngine.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
constexpr int ringMask = StftEngine::frameSize - 1;

// A sample that is not finite would poison every recurrent and smoothed state
// downstream for good, so it enters the rings as 0; a finite one is limited so
// that its squared magnitudes cannot overflow.
inline float admissible (float x) noexcept
{
    constexpr float limit = 1.0e12f;
    if (! std::isfinite (x))
        return 0.0f;
    return std::min (std::max (x, -limit), limit);
}
} // namespace

StftEngine::StftEngine() : fft (fftOrder), work ((size_t) frameSize), spectrum ((size_t) frameSize) {}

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
    std::fill (work.begin(), work.end(), juce::dsp::Complex<float> {});
    work[3] = 1.0f;
    fft.perform (work.data(), spectrum.data(), false);
    fft.perform (spectrum.data(), work.data(), true);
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
            in[pos] = admissible (x[i]);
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

void StftEngine::analyse (int c) noexcept
{
    const float* in = input[c];
    auto* w = work.data();

    // The ring's oldest sample sits at writePos; unroll the wrap into two runs.
    const int firstRun = frameSize - writePos;
    for (int n = 0; n < firstRun; ++n)
        w[n] = { in[writePos + n] * window[n], 0.0f };
    for (int n = firstRun; n < frameSize; ++n)
        w[n] = { in[n - firstRun] * window[n], 0.0f };

    fft.perform (w, spectrum.data(), false);

    float* mag = magnitude[c];
    for (int k = 0; k < numBins; ++k)
        mag[k] = std::hypot (spectrum[(size_t) k].real(), spectrum[(size_t) k].imag());
}

void StftEngine::synthesise (int c) noexcept
{
    auto* X = spectrum.data();
    for (int k = 0; k < numBins; ++k)
        X[k] *= gain[k];

    // The negative frequencies mirror the positive ones, so the inverse is real.
    for (int k = numBins; k < frameSize; ++k)
        X[k] = std::conj (X[frameSize - k]);

    fft.perform (X, work.data(), true);

    const float scale = fftScale * olaScale;
    const auto* w = work.data();
    float* out = overlap[c];
    const int firstRun = frameSize - writePos;
    for (int n = 0; n < firstRun; ++n)
        out[writePos + n] += w[n].real() * window[n] * scale;
    for (int n = firstRun; n < frameSize; ++n)
        out[n - firstRun] += w[n].real() * window[n] * scale;
}
} // namespace zintra
