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

    // Runs one channel through the envelopes and the smoothed gain. The gain
    // law has no state of its own, so it runs over a chunk of envelope ratios
    // at once between the two recursions: law (ratios, count) turns each
    // ratio (fast + epsilon) / (slow + epsilon) into its target gain in place.
    template <typename Law>
    void shape (float* x, int numSamples, const Coefficients& k, float epsilon, Law&& law) noexcept
    {
        constexpr int chunk = 64;
        float targets[chunk];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int length = numSamples - start < chunk ? numSamples - start : chunk;
            float* y = x + start;
            for (int i = 0; i < length; ++i)
            {
                follow (std::abs (y[i]), k);
                targets[i] = (fastEnv + epsilon) / (slowEnv + epsilon);
            }
            law (targets, length);
            for (int i = 0; i < length; ++i)
                y[i] *= smoothGain (targets[i], k);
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
