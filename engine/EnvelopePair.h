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

    // Non-finite input would otherwise keep the envelopes poisoned for good.
    void clearIfNotFinite() noexcept
    {
        if (! std::isfinite (fastEnv + slowEnv + gain))
            *this = {};
    }
};
} // namespace zintra
