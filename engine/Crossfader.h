#pragma once

namespace zintra
{
// Moves the output from one signal to another over the same raised ramp as
// every other switch (`SeamFader::rampSeconds`), for switches whose two
// sides line up in time and can be computed side by side for as long as the
// fade lasts. Between fades the owner computes only the side it is settled
// on.
class Crossfader
{
public:
    void prepare (double sampleRate) noexcept;

    // Settles on a side at once, for when nothing of the other was heard.
    void jumpTo (bool second) noexcept;

    // Whether the output is all of the given side and stays so: the owner
    // needs the other side only when this is false.
    bool settledOn (bool second) const noexcept { return position == (second ? rampSamples : 0); }

    // Mixes `second` into `first`, in place, stepping one sample at a time
    // towards the side asked for.
    void mix (float* const* first, const float* const* second, int numChannels, int numSamples,
              bool towardsSecond) noexcept;

private:
    int rampSamples = 480;
    int position = 0; // 0..rampSamples: the share of the second side
};
} // namespace zintra
