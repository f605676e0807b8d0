#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace zintra
{
// Short-time Fourier analysis and overlap-add resynthesis with a fixed
// geometry: 1024-sample frames every 256 samples, periodic square-root Hann
// window for both, 513 bins. With all gains 1 the output is the input delayed
// by exactly `latency` samples.
class StftEngine
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int frameSize = 1 << fftOrder;
    static constexpr int hopSize = 256;
    static constexpr int numBins = frameSize / 2 + 1;
    static constexpr int latency = frameSize;

    StftEngine();

    void prepare (int mainInputChannels);
    void reset();

    int samplesUntilFrame() const noexcept { return hopSize - hopCount; }

    // Moves `count` samples (at most samplesUntilFrame()) of `numChannels`
    // channels through the rings, in place from `start`: each sample leaves as
    // the resynthesis of 1024 samples ago, or with `removed` as the input of
    // 1024 samples ago minus that resynthesis. Returns true when these samples
    // complete a hop, so a frame is due before the next sample.
    bool exchange (float* const* channelData, int numChannels, int start, int count, bool removed) noexcept;

    // Windows channel c's latest frame, transforms it and fills magnitude[c].
    void analyse (int c) noexcept;

    // Multiplies the analysed spectrum by `gain`, transforms back and adds the
    // windowed result into channel c's overlap ring.
    void synthesise (int c) noexcept;

    juce::dsp::FFT fft;
    // Time frame and spectrum of the channel in hand, 1024 complex values
    // each. The transforms run complex and out of place: the framework's
    // real-only transforms on FFTW allocate a buffer on every call, which the
    // audio thread must not do.
    std::vector<juce::dsp::Complex<float>> work, spectrum;
    float window[frameSize] {};
    float input[2][frameSize] {};
    float overlap[2][frameSize] {};
    float magnitude[2][numBins] {};
    float gain[numBins] {};
    int channels = 1;
    int writePos = 0;
    int hopCount = 0;
    float olaScale = 1.0f;
    float fftScale = 1.0f;
};
} // namespace zintra
