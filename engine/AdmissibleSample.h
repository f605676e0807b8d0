#pragma once

#include <algorithm>
#include <cmath>

namespace zintra
{
// A sample that is not finite would poison every recurrent, filtered and
// smoothed state downstream for good, so it enters as silence; a finite one
// is limited so that its squared magnitudes, and the gains after them,
// cannot overflow.
inline float admissibleSample (float x) noexcept
{
    constexpr float limit = 1.0e12f;
    if (! std::isfinite (x))
        return 0.0f;
    return std::min (std::max (x, -limit), limit);
}

inline void admitOnlyAdmissibleSamples (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            channels[c][i] = admissibleSample (channels[c][i]);
}
} // namespace zintra
