#include "PunchShaper.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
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

    for (int c = 0; c < std::min (numChannels, 2); ++c)
    {
        // A local copy: stores to the audio may alias the members.
        auto s = channels[(std::size_t) c];
        const float boost = amount;
        const auto k = envelope;
        float* x = io[c];
        for (int i = 0; i < numSamples; ++i)
        {
            s.follow (std::abs (x[i]), k);

            // 20 log10(ratio) / 12 dB, with the cheaper log2; a ratio at or
            // below 1 would only be clipped to 0.
            const float ratio = (s.fastEnv + 1e-9f) / (s.slowEnv + 1e-9f);
            const float r = ratio <= 1.0f ? 0.0f : std::min (boostPerLog2 * std::log2 (ratio), 1.0f);
            x[i] *= s.smoothGain (1.0f + r * boost, k);
        }
        s.clearIfNotFinite();
        channels[(std::size_t) c] = s;
    }
}
} // namespace zintra
