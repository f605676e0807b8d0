#include "SeamFader.h"

#include "AdmissibleSample.h"
#include "FadeRamp.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
int SeamFader::rampSamplesAt (double sampleRate) noexcept
{
    return std::max (1, (int) std::lround (rampSeconds * sampleRate));
}

void SeamFader::prepare (double sampleRate) noexcept
{
    rampSamples = rampSamplesAt (sampleRate);
    started = false;
}

void SeamFader::start (const Wish& wish) noexcept
{
    heardDelay = wish.delay;
    level = rampSamples;
    wetShare = wish.wet ? rampSamples : 0;
    refillLeft = 0;
    started = true;
}

int SeamFader::wetTarget (const Wish& wish) const noexcept
{
    return wish.wet && ! wish.chainChange && refillLeft == 0 ? rampSamples : 0;
}

int SeamFader::levelTarget (const Wish& wish) const noexcept
{
    return wish.delay == heardDelay ? rampSamples : 0;
}

bool SeamFader::switchDue (const Wish& wish) const noexcept
{
    if (wish.delay != heardDelay)
        return level == 0;
    return wish.chainChange && wetShare == 0;
}

void SeamFader::switched (const Wish& wish, int refillSamples) noexcept
{
    // A jump of the delay happens in silence, so the mix may jump too.
    const bool silent = level == 0;
    heardDelay = wish.delay;
    refillLeft = std::max (refillLeft, refillSamples);
    if (silent)
        wetShare = wish.wet && refillLeft == 0 ? rampSamples : 0;
}

int SeamFader::samplesBeforeSwitch (const Wish& wish, int numSamples) const noexcept
{
    if (wish.delay != heardDelay)
        return std::min (numSamples, level);
    if (wish.chainChange)
        return std::min (numSamples, wetShare);
    return numSamples;
}

void SeamFader::mix (float* const* wet, const float* const* dry, int numChannels, int numSamples,
                     const Wish& wish) noexcept
{
    const bool levelSteady = level == rampSamples && levelTarget (wish) == rampSamples;
    const bool wetStaysTarget = wish.chainChange || ! wish.wet || refillLeft >= numSamples;

    // The two steady states leave the samples exactly as the chain or the
    // input has them.
    if (levelSteady && refillLeft == 0 && wetShare == rampSamples && wetTarget (wish) == rampSamples)
        return;

    if (levelSteady && wetShare == 0 && wetStaysTarget)
    {
        // Bypassed, the input passes as it came. Processing, the input is
        // heard only while the restarted chain refills, and must come out as
        // the chain would take it in.
        for (int c = 0; c < numChannels; ++c)
        {
            if (wish.wet)
                std::transform (dry[c], dry[c] + numSamples, wet[c], admissibleSample);
            else
                std::copy_n (dry[c], numSamples, wet[c]);
        }
        refillLeft = std::max (0, refillLeft - numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const float wetGain = stepTowards (wetShare, wetTarget (wish), rampSamples);
        const float outGain = stepTowards (level, levelTarget (wish), rampSamples);
        refillLeft = std::max (0, refillLeft - 1);

        for (int c = 0; c < numChannels; ++c)
        {
            if (outGain == 1.0f && wetGain == 1.0f)
                continue;
            if (outGain == 1.0f && wetGain == 0.0f)
            {
                wet[c][i] = wish.wet ? admissibleSample (dry[c][i]) : dry[c][i];
                continue;
            }
            // Inside a fade the input is mixed with the chain's output, which
            // only ever sees admissible samples: neither may leak the other's
            // bad values, bypassed or not.
            const float d = admissibleSample (dry[c][i]);
            wet[c][i] = outGain * (wetGain * wet[c][i] + (1.0f - wetGain) * d);
        }
    }
}
} // namespace zintra
