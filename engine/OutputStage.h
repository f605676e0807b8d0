#pragma once

namespace zintra
{
// The output fader ramps linearly over this time whenever its target moves.
inline constexpr double outputGainRampSeconds = 0.02;
inline constexpr float outputMuteAtOrBelowDb = -59.95f;
// Within this of 0 dB the fader counts as unity, so a settled ramp lets the
// output stage skip its multiply.
inline constexpr float outputUnityWithinDb = 0.05f;
// Per-block fall of the output levels towards the block's magnitude.
inline constexpr float outputLevelFall = 0.82f;

// Linear gain for an "outputgain" value in dB: silence at the bottom of the
// range, exactly 1 near 0 dB.
float outputGainFromDb (float db) noexcept;

// A level jumps up to a louder block at once and falls towards a quieter one.
// A non-finite magnitude counts as silence so one bad block cannot stick.
float nextOutputLevel (float level, float blockMagnitude) noexcept;
} // namespace zintra
