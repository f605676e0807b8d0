/*
 * Ramps the output between two signals one sample at a time, with the ramp length taken from
 * SeamFader at the prepared rate.
 */
#include "Crossfader.h"

#include "FadeRamp.h"
#include "SeamFader.h"

namespace zintra
{
void Crossfader::prepare (double sampleRate) noexcept
{
    rampSamples = SeamFader::rampSamplesAt (sampleRate);
    position = 0;
}

void Crossfader::jumpTo (bool second) noexcept
{
    position = second ? rampSamples : 0;
}

void Crossfader::mix (float* const* first, const float* const* second, int numChannels, int numSamples,
                      bool towardsSecond) noexcept
{
    const int target = towardsSecond ? rampSamples : 0;
    for (int i = 0; i < numSamples; ++i)
    {
        // All channels of a sample share one share, and position carries over between calls, so a
        // fade can span blocks.
        const float share = stepTowards (position, target, rampSamples);
        for (int c = 0; c < numChannels; ++c)
            first[c][i] = (1.0f - share) * first[c][i] + share * second[c][i];
    }
}
} // namespace zintra
