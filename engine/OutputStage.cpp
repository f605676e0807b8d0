/*
 * Converts the output fader's dB setting to a linear gain, and carries each output level from one
 * block's magnitude to the next.
 */
#include "OutputStage.h"

#include <cmath>

namespace zintra
{
float outputGainFromDb (float db) noexcept
{
    if (db <= outputMuteAtOrBelowDb)
        return 0.0f;
    if (std::abs (db) < outputUnityWithinDb)
        return 1.0f;
    return std::pow (10.0f, db / 20.0f);
}

float nextOutputLevel (float level, float blockMagnitude) noexcept
{
    const float m = std::isfinite (blockMagnitude) ? blockMagnitude : 0.0f;
    const float l = std::isfinite (level) ? level : 0.0f;
    // Falling from 1 towards a silent block gives 0.82, then about 0.67.
    return m > l ? m : outputLevelFall * l + (1.0f - outputLevelFall) * m;
}
} // namespace zintra
