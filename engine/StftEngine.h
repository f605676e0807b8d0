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
    using Complex = juce::dsp::Complex<float>;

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
    // 1024 samples ago minus that resynthesis. Given `removedBeside`, the
    // resynthesis stays and what it took away goes there, from `start` too,
    // whatever `removed` says. Returns true when these samples complete a
    // hop, so a frame is due before the next sample.
    bool exchange (float* const* channelData, int numChannels, int start, int count, bool removed,
                   float* const* removedBeside = nullptr) noexcept;

    // Windows and transforms the latest frame of channels 0..numChannels-1:
    // spectrum[c] and magnitude[c] then hold their 513 bins.
    void analyse (int numChannels) noexcept;

    // Multiplies each channel's spectrum by its gain[c], transforms back and
    // adds the windowed result into the channel's overlap ring.
    void synthesise (int numChannels) noexcept;

    juce::dsp::FFT fft;
    // Both transforms run complex and out of place, two channels at once (one
    // as the real, the other as the imaginary part): on FFTW the framework's
    // real-only transforms allocate a buffer on every call, which the audio
    // thread must not do, and packing the channels keeps the cost of a real
    // transform per channel.
    std::vector<Complex> work, transform;
    Complex spectrum[2][numBins] {};
    float window[frameSize] {};
    float input[2][frameSize] {};
    float overlap[2][frameSize] {};
    float magnitude[2][numBins] {};
    float gain[2][numBins] {};
    int channels = 1;
    int writePos = 0;
    int hopCount = 0;
    float olaScale = 1.0f;
    float fftScale = 1.0f;
};
} // namespace zintra
