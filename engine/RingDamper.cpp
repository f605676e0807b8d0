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
    floorRatio = active ? std::pow (floorGain, 1.0f / exponent) : 0.0f;
}

void RingDamper::process (float* const* io, int numChannels, int numSamples)
{
    if (! active)
        return;

    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        // A local copy: stores to the audio may alias the members.
        auto s = channels[(std::size_t) c];
        const float floorG = floorGain, floorR = floorRatio, e = exponent, fa = fastAttack, fr = fastRelease, sa = slowAttack, sr = slowRelease, gs = gainSmoothing;
        float* x = io[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (x[i]);
            const float cf = a <= s.fastEnv ? fr : fa;
            s.fastEnv = cf * s.fastEnv + (1.0f - cf) * a;
            const float cs = a <= s.slowEnv ? sr : sa;
            s.slowEnv = cs * s.slowEnv + (1.0f - cs) * a;

            // Outside (floorRatio, 1) the power would only be clipped.
            const float ratio = (s.fastEnv + 1e-12f) / (s.slowEnv + 1e-12f);
            const float g = ratio >= 1.0f ? 1.0f : (ratio <= floorR ? floorG : std::max (std::pow (ratio, e), floorG));
            s.gain = gs * s.gain + (1.0f - gs) * g;
            x[i] *= s.gain;
        }
        // Non-finite input would otherwise keep the envelopes poisoned.
        if (! std::isfinite (s.fastEnv + s.slowEnv + s.gain))
            s = {};
        channels[(std::size_t) c] = s;
    }
}
