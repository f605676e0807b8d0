#pragma once

#include "SimdMath.h"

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

    // Runs channels 0..C-1 through their envelopes and smoothed gains, one
    // lane of a vector per channel: both channels' recursions and divisions
    // take one instruction each, rounded as they would be one at a time. The
    // gain law has no state of its own, so it runs over a chunk of envelope
    // ratios at once between the two recursions: law (ratios, count) turns
    // each ratio (fast + epsilon) / (slow + epsilon) into its target gain in
    // place.
    template <typename Law>
    ZINTRA_LANES_INLINE static void shape (EnvelopePair* states, float* const* io, int numChannels, int numSamples,
                                           const Coefficients& k, float epsilon, Law&& law) noexcept
    {
        if (numChannels >= 2)
            shapeChannels<2> (states, io, numSamples, k, epsilon, law);
        else if (numChannels == 1)
            shapeChannels<1> (states, io, numSamples, k, epsilon, law);
    }

    template <int C, typename Law>
    ZINTRA_LANES_INLINE static void shapeChannels (EnvelopePair* states, float* const* io, int numSamples,
                                                   const Coefficients& k, float epsilon, Law&& law) noexcept
    {
        using F = simd::FloatLanes<4>;
        constexpr int chunk = 64;
        F fast {}, slow {}, gain {};
        for (int c = 0; c < C; ++c)
        {
            fast[c] = states[c].fastEnv;
            slow[c] = states[c].slowEnv;
            gain[c] = states[c].gain;
        }
        const F fastAttack = simd::splat<4> (k.fastAttack), fastRelease = simd::splat<4> (k.fastRelease);
        const F slowAttack = simd::splat<4> (k.slowAttack), slowRelease = simd::splat<4> (k.slowRelease);
        const float g = k.gainSmoothing;
        float targets[(std::size_t) C][(std::size_t) chunk];
        for (int start = 0; start < numSamples; start += chunk)
        {
            const int length = numSamples - start < chunk ? numSamples - start : chunk;
            for (int i = 0; i < length; ++i)
            {
                F magnitude {};
                for (int c = 0; c < C; ++c)
                    magnitude[c] = std::abs (io[c][start + i]);
                // Both ways are worked out before the choice, so the
                // comparison does not hold up the next sample's step.
                const F fastFalls = fastRelease * fast + (1.0f - fastRelease) * magnitude;
                const F fastRises = fastAttack * fast + (1.0f - fastAttack) * magnitude;
                fast = magnitude <= fast ? fastFalls : fastRises;
                const F slowFalls = slowRelease * slow + (1.0f - slowRelease) * magnitude;
                const F slowRises = slowAttack * slow + (1.0f - slowAttack) * magnitude;
                slow = magnitude <= slow ? slowFalls : slowRises;
                const F ratio = (fast + epsilon) / (slow + epsilon);
                for (int c = 0; c < C; ++c)
                    targets[c][i] = ratio[c];
            }
            for (int c = 0; c < C; ++c)
                law (targets[c], length);
            for (int i = 0; i < length; ++i)
            {
                F target {};
                for (int c = 0; c < C; ++c)
                    target[c] = targets[c][i];
                gain = g * gain + (1.0f - g) * target;
                for (int c = 0; c < C; ++c)
                    io[c][start + i] *= gain[c];
            }
        }
        for (int c = 0; c < C; ++c)
        {
            states[c] = { fast[c], slow[c], gain[c] };
            states[c].clearIfNotFinite();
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
