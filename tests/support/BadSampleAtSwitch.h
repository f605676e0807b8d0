#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

// A bad input sample (not finite, or far beyond anything a microphone
// gives) that arrives around a switch. Wherever a processing instance plays
// it, it must be the admitted sample: silence for one that is not finite, the
// admission limit for a huge one. Only a steady bypass passes the input on as
// it came. Header-only, so that the host test program, which compiles its
// own copy of the framework, can use it too.
namespace zintra::test
{
enum class SwitchAround { liveOff, liveOn, sourceChange, bypassOn, bypassOff };

inline const char* nameOf (SwitchAround s)
{
    switch (s)
    {
        case SwitchAround::liveOff: return "LiveOff";
        case SwitchAround::liveOn: return "LiveOn";
        case SwitchAround::sourceChange: return "SourceChange";
        case SwitchAround::bypassOn: return "BypassOn";
        case SwitchAround::bypassOff: return "BypassOff";
    }
    return "";
}

struct BadValue
{
    const char* name;
    float value, admitted;
};

inline const BadValue badValuesAtSwitch[] = {
    { "+Inf", std::numeric_limits<float>::infinity(), 0.0f },
    { "-Inf", -std::numeric_limits<float>::infinity(), 0.0f },
    { "NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f },
    { "1e30", 1.0e30f, 1.0e12f }, // the admission limit
};

// From 1100 samples before the switch to 1100 after it, in steps short
// enough to land several times in each 10 ms fade and in full precision's
// refill of 1024 samples, whichever of them the switch has.
inline std::vector<int> badSampleOffsets (int step)
{
    std::vector<int> offsets;
    for (int offset = -1100; offset < 1100; offset += step)
        offsets.push_back (offset);
    offsets.push_back (1100);
    return offsets;
}

// Where a steady bypass plays the input as it came: before a switch that
// leaves bypass, and after a switch into it once its fade is over.
inline bool inSteadyBypass (SwitchAround what, int sample, int seam, int ramp)
{
    if (what == SwitchAround::bypassOff)
        return sample < seam;
    if (what == SwitchAround::bypassOn)
        return sample >= seam + ramp;
    return false;
}

struct Breach
{
    int at = -1, channel = 0;
    const char* what = "";
};

// The first sample where the output of the run with the bad sample breaks
// the rule against the run with the admitted sample in its place: outside a
// steady bypass no sample is anything but finite and the two runs are the
// same, bit for bit; from `settledFrom` on they are the same everywhere.
inline Breach firstBreach (const juce::AudioBuffer<float>& out, const juce::AudioBuffer<float>& admitted,
                           SwitchAround what, int seam, int ramp, int settledFrom)
{
    for (int i = 0; i < out.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
        {
            const bool steadyBypass = inSteadyBypass (what, i, seam, ramp);
            if (! steadyBypass && ! std::isfinite (out.getSample (c, i)))
                return { i, c, "a sample that is not finite" };
            if ((! steadyBypass || i >= settledFrom)
                && std::memcmp (out.getReadPointer (c, i), admitted.getReadPointer (c, i), sizeof (float)) != 0)
                return { i, c, "a sample other than with the admitted sample" };
        }
    return {};
}
} // namespace zintra::test
