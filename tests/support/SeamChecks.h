#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

// What every switch of the output is checked for, in the processor's tests
// and through the built plug-ins alike. Header-only, so that the host test
// program, which compiles its own copy of the framework, can use it too.
namespace zintra::test
{
// The longest run of exact zeros in one channel, from `from` on.
inline int longestZeroRun (const juce::AudioBuffer<float>& b, int channel, int from)
{
    int longest = 0, run = 0;
    for (int i = from; i < b.getNumSamples(); ++i)
    {
        run = b.getSample (channel, i) == 0.0f ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}

// Identifies 16 consecutive samples by their bits.
inline std::uint64_t stretchKey (const float* x)
{
    std::uint64_t key = 1469598103934665603ull;
    for (int k = 0; k < 16; ++k)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + k, sizeof bits);
        key = (key ^ bits) * 1099511628211ull;
    }
    return key;
}

// The first stretch of at least 64 samples of the output (channel 0), from
// `from`, that equals the input exactly at a lag other than the allowed
// ones; `at` is -1 if there is none. The input must not repeat itself (a
// faint noise floor sees to that), or a lag could be found for the wrong
// copy.
struct Replay
{
    int at = -1, lag = 0;
};

inline Replay findReplay (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int from,
                          std::initializer_list<int> allowedLags)
{
    const int n = input.getNumSamples();
    std::unordered_map<std::uint64_t, int> where;
    const float* x = input.getReadPointer (0);
    const float* y = output.getReadPointer (0);
    for (int k = 0; k + 16 <= n; ++k)
        where.emplace (stretchKey (x + k), k);

    for (int i = from; i + 64 <= n; ++i)
    {
        const auto found = where.find (stretchKey (y + i));
        if (found == where.end())
            continue;
        const int k = found->second;
        const int lag = i - k;
        if (std::find (allowedLags.begin(), allowedLags.end(), lag) != allowedLags.end() || k + 64 > n)
            continue;
        if (std::equal (y + i, y + i + 64, x + k))
            return { i, lag };
    }
    return {};
}

// Power above 4 kHz (two second-order high-passes), per sample, channel 0.
inline std::vector<double> highBandPower (const juce::AudioBuffer<float>& b, double rate)
{
    juce::IIRFilter first, second;
    const auto coefficients = juce::IIRCoefficients::makeHighPass (rate, 4000.0);
    first.setCoefficients (coefficients);
    second.setCoefficients (coefficients);
    std::vector<double> power ((size_t) b.getNumSamples());
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        const float y = second.processSingleSampleRaw (first.processSingleSampleRaw (b.getSample (0, i)));
        power[(size_t) i] = (double) y * y;
    }
    return power;
}

// The sum of `length` values from `from`, of the signal delayed by `shift`.
inline double windowSum (const std::vector<double>& power, int from, int length, int shift = 0)
{
    double sum = 0.0;
    for (int i = from; i < from + length; ++i)
    {
        const int j = i - shift;
        if (j >= 0 && j < (int) power.size())
            sum += power[(size_t) j];
    }
    return sum;
}

// The energy of out - reference against the reference's, from `from` on,
// both channels, in dB.
inline double residualDb (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& reference, int from)
{
    double error = 0.0, signal = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < out.getNumSamples(); ++i)
        {
            const double d = (double) out.getSample (c, i) - reference.getSample (c, i);
            error += d * d;
            signal += (double) reference.getSample (c, i) * reference.getSample (c, i);
        }
    return 10.0 * std::log10 ((error + 1.0e-30) / signal);
}
} // namespace zintra::test
