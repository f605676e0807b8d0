#include "PunchShaper.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float boostPerLog2 = 20.0f * 0.30102999566398120f / PunchShaper::fullBoostAtDb;

float coefFor (float ms, double sampleRate)
{
    return (float) std::exp (-1.0 / ((double) ms * 0.001 * sampleRate));
}
} // namespace

void PunchShaper::prepare (double sampleRate)
{
    fastAttack = coefFor (fastAttackMs, sampleRate);
    fastRelease = coefFor (fastReleaseMs, sampleRate);
    slowAttack = coefFor (slowAttackMs, sampleRate);
    slowRelease = coefFor (slowReleaseMs, sampleRate);
    gainSmoothing = coefFor (gainSmoothingMs, sampleRate);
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
        const float boost = amount, fa = fastAttack, fr = fastRelease, sa = slowAttack, sr = slowRelease, gs = gainSmoothing;
        float* x = io[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float a = std::abs (x[i]);
            const float cf = a <= s.fastEnv ? fr : fa;
            s.fastEnv = cf * s.fastEnv + (1.0f - cf) * a;
            const float cs = a <= s.slowEnv ? sr : sa;
            s.slowEnv = cs * s.slowEnv + (1.0f - cs) * a;

            // 20 log10(ratio) / 12 dB, with the cheaper log2; a ratio at or
            // below 1 would only be clipped to 0.
            const float ratio = (s.fastEnv + 1e-9f) / (s.slowEnv + 1e-9f);
            const float r = ratio <= 1.0f ? 0.0f : std::min (boostPerLog2 * std::log2 (ratio), 1.0f);
            s.gain = gs * s.gain + (1.0f - gs) * (1.0f + r * boost);
            x[i] *= s.gain;
        }
        // Non-finite input would otherwise keep the envelopes poisoned.
        if (! std::isfinite (s.fastEnv + s.slowEnv + s.gain))
            s = {};
        channels[(std::size_t) c] = s;
    }
}
