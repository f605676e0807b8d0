#pragma once

#include <cmath>

namespace zintra
{
// Coefficient of a per-sample one-pole smoother with a time constant of `ms`.
inline float onePoleCoefficient (float ms, double sampleRate)
{
    return (float) std::exp (-1.0 / ((double) ms * 0.001 * sampleRate));
}

// A fast and a slow peak envelope of one signal, and a smoothed gain: how the
// punch shaper and the ring damper tell the start of a hit from its tail.
struct EnvelopePair
{
    struct Times
    {
        float fastAttackMs, fastReleaseMs, slowAttackMs, slowReleaseMs, gainSmoothingMs;
    };

    struct Coefficients
    {
        float fastAttack = 0.0f, fastRelease = 0.0f, slowAttack = 0.0f, slowRelease = 0.0f, gainSmoothing = 0.0f;

        static Coefficients at (const Times& t, double sampleRate)
        {
            return { onePoleCoefficient (t.fastAttackMs, sampleRate), onePoleCoefficient (t.fastReleaseMs, sampleRate),
                     onePoleCoefficient (t.slowAttackMs, sampleRate), onePoleCoefficient (t.slowReleaseMs, sampleRate),
                     onePoleCoefficient (t.gainSmoothingMs, sampleRate) };
        }
    };

    float fastEnv = 0.0f;
    float slowEnv = 0.0f;
    float gain = 1.0f;

    void follow (float magnitude, const Coefficients& k) noexcept
    {
        const float cf = magnitude <= fastEnv ? k.fastRelease : k.fastAttack;
        fastEnv = cf * fastEnv + (1.0f - cf) * magnitude;
        const float cs = magnitude <= slowEnv ? k.slowRelease : k.slowAttack;
        slowEnv = cs * slowEnv + (1.0f - cs) * magnitude;
    }

    float smoothGain (float target, const Coefficients& k) noexcept
    {
        gain = k.gainSmoothing * gain + (1.0f - k.gainSmoothing) * target;
        return gain;
    }

    // Runs channels 0..C-1 through their envelopes and smoothed gains, side
    // by side, so one channel's recursions run while the other's wait. The
    // gain law has no state of its own, so it runs over a chunk of envelope
    // ratios at once between the two recursions: law (ratios, count) turns
    // each ratio (fast + epsilon) / (slow + epsilon) into its target gain in
    // place.
    template <typename Law>
    static void shape (EnvelopePair* states, float* const* io, int numChannels, int numSamples,
                       const Coefficients& k, float epsilon, Law&& law) noexcept
    {
        if (numChannels >= 2)
            shapeChannels<2> (states, io, numSamples, k, epsilon, law);
        else if (numChannels == 1)
            shapeChannels<1> (states, io, numSamples, k, epsilon, law);
    }

    template <int C, typename Law>
    static void shapeChannels (EnvelopePair* states, float* const* io, int numSamples, const Coefficients& k,
                               float epsilon, Law&& law) noexcept
    {
        constexpr int chunk = 64;
        // Local copies: stores to the audio may alias the states.
        EnvelopePair s[(std::size_t) C];
        for (int c = 0; c < C; ++c)
            s[c] = states[c];
        float targets[(std::size_t) C][(std::size_t) chunk];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int length = numSamples - start < chunk ? numSamples - start : chunk;
            for (int i = 0; i < length; ++i)
                for (int c = 0; c < C; ++c)
                {
                    s[c].follow (std::abs (io[c][start + i]), k);
                    targets[c][i] = (s[c].fastEnv + epsilon) / (s[c].slowEnv + epsilon);
                }
            for (int c = 0; c < C; ++c)
                law (targets[c], length);
            for (int i = 0; i < length; ++i)
                for (int c = 0; c < C; ++c)
                    io[c][start + i] *= s[c].smoothGain (targets[c][i], k);
        }
        for (int c = 0; c < C; ++c)
        {
            s[c].clearIfNotFinite();
            states[c] = s[c];
        }
    }

    // Non-finite input would otherwise keep the envelopes poisoned for good.
    void clearIfNotFinite() noexcept
    {
        if (! std::isfinite (fastEnv + slowEnv + gain))
            *this = {};
    }
};
} // namespace zintra
