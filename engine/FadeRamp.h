#pragma once

namespace zintra
{
// A raised ramp: no corner at either end, so the fade adds no edge.
inline float rampGain (float x) noexcept
{
    return x * x * (3.0f - 2.0f * x);
}

// Steps a ramp position one sample towards its target and returns the gain
// for that sample, taken half way along the step, so a fade of n samples is
// never exactly 0 or 1 inside it and leaves no sample of silence.
inline float stepTowards (int& position, int target, int length) noexcept
{
    if (position == target)
        return position == 0 ? 0.0f : 1.0f;

    const float midpoint = (float) position + (target > position ? 0.5f : -0.5f);
    position += target > position ? 1 : -1;
    return rampGain (midpoint / (float) length);
}
} // namespace zintra
