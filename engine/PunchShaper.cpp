#include "PunchShaper.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
// The boost's share, 20 log10(ratio) / 12 dB, with the cheaper log2; a ratio
// at or below 1 would only be clipped to 0.
constexpr float boostPerLog2 = 20.0f * 0.30102999566398120f / PunchShaper::fullBoostAtDb;
} // namespace

void PunchShaper::prepare (double sampleRate)
{
    envelope = EnvelopePair::Coefficients::at (
        { fastAttackMs, fastReleaseMs, slowAttackMs, slowReleaseMs, gainSmoothingMs }, sampleRate);
    reset();
}

void PunchShaper::reset() { channels = {}; }

void PunchShaper::setParams (const Params& params)
{
    const float p = std::clamp (params.punchPercent * 0.01f, 0.0f, 1.0f);
    active = p > activeAbove;
    amount = p * maxBoost;
}

void PunchShaper::process (float* const* io, int numChannels, int numSamples)
{
    if (! active)
        return;

    kernels->punch (channels.data(), io, numChannels, numSamples, envelope, 1e-9f, boostPerLog2, amount);
}
} // namespace zintra
