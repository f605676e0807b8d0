#include "RingDamper.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
void RingDamper::prepare (double sampleRate)
{
    envelope = EnvelopePair::Coefficients::at (
        { fastAttackMs, fastReleaseMs, slowAttackMs, slowReleaseMs, gainSmoothingMs }, sampleRate);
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
        const float floorG = floorGain, floorR = floorRatio, e = exponent;
        const auto k = envelope;
        float* x = io[c];
        for (int i = 0; i < numSamples; ++i)
        {
            s.follow (std::abs (x[i]), k);

            // Outside (floorRatio, 1) the power would only be clipped.
            const float ratio = (s.fastEnv + 1e-12f) / (s.slowEnv + 1e-12f);
            const float g = ratio >= 1.0f ? 1.0f : (ratio <= floorR ? floorG : std::max (std::pow (ratio, e), floorG));
            x[i] *= s.smoothGain (g, k);
        }
        s.clearIfNotFinite();
        channels[(std::size_t) c] = s;
    }
}
} // namespace zintra
