#include "RingDamper.h"

#include <algorithm>
#include <cmath>

namespace
{
float coefFor (float ms, double sampleRate)
{
    return (float) std::exp (-1.0 / ((double) ms * 0.001 * sampleRate));
}
} // namespace

void RingDamper::prepare (double sampleRate)
{
    fastAttack = coefFor (fastAttackMs, sampleRate);
    fastRelease = coefFor (fastReleaseMs, sampleRate);
    slowAttack = coefFor (slowAttackMs, sampleRate);
    slowRelease = coefFor (slowReleaseMs, sampleRate);
    gainSmoothing = coefFor (gainSmoothingMs, sampleRate);
    reset();
}

void RingDamper::reset() { channels = {}; }

void RingDamper::setParams (const Params& params)
{
    const float s = std::clamp (params.strength, 0.0f, 1.0f);
    active = s > activeAbove;
    floorGain = std::pow (10.0f, -maxDepthDb * s / 20.0f);
    exponent = exponentAtFullStrength * s;
}

void RingDamper::process (float* const* io, int numChannels, int numSamples)
{
    if (! active)
        return;

    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        auto& s = channels[(std::size_t) c];
        float* x = io[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (x[i]);
            const float cf = a <= s.fastEnv ? fastRelease : fastAttack;
            s.fastEnv = cf * s.fastEnv + (1.0f - cf) * a;
            const float cs = a <= s.slowEnv ? slowRelease : slowAttack;
            s.slowEnv = cs * s.slowEnv + (1.0f - cs) * a;

            const float ratio = (s.fastEnv + 1e-12f) / (s.slowEnv + 1e-12f);
            const float g = std::max (std::pow (std::min (1.0f, ratio), exponent), floorGain);
            s.gain = gainSmoothing * s.gain + (1.0f - gainSmoothing) * g;
            x[i] *= s.gain;
        }
        // Non-finite input would otherwise keep the envelopes poisoned.
        if (! std::isfinite (s.fastEnv + s.slowEnv + s.gain))
            s = {};
    }
}
