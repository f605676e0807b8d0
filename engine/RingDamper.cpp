/*
 * Turns a strength in [0, 1] into a gain floor and an exponent, and leaves each sample's work to
 * the selected kernel's `ring`, which also keeps per-channel envelope state. `prepare` derives the
 * envelope coefficients for the rate and clears both channels.
 */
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
    // At full strength the floor is 10^(-5.11/20), about 0.555; at strength 0.5 it is about 0.745.
    floorGain = std::pow (10.0f, -maxDepthDb * s / 20.0f);
    exponent = exponentAtFullStrength * s;
}

void RingDamper::process (float* const* io, int numChannels, int numSamples)
{
    if (! active)
        return;

    kernels->ring (channels.data(), io, numChannels, numSamples, envelope, 1e-12f, exponent, floorGain);
}
} // namespace zintra
