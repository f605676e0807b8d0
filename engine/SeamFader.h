#pragma once

namespace zintra
{
// Keeps every switch of the processor's output free of clicks, gaps and
// replayed audio. The output is a mix of two signals that line up in time:
// the chain's ("wet") and the input delayed by the latency ("dry"). Bypass
// moves the mix between them over a short ramp. A restart of the chain
// waits until the mix has left it, and the chain is heard again only once
// it has refilled its delay. A change of the delay itself cannot be
// crossfaded (the two sides are different moments of the input), so the
// output fades out, the delay jumps, and the output fades back in.
//
// The owner asks, before each stretch of samples, whether a switch is due
// (restart the chain, take the new delay), runs its chain for at most as
// many samples as this allows, and lets `mix` turn the chain's output into
// what is heard.
class SeamFader
{
public:
    // Long enough that a ramp's own spectrum stays below about 100 Hz, so a
    // fade over a hi-hat adds no click of its own; short enough to sound
    // like a switch, and well inside a drum's attack-to-decay.
    static constexpr double rampSeconds = 0.01;

    // What a block asks for.
    struct Wish
    {
        bool wet = true;          // false while bypassed
        int delay = 0;            // what the dry signal is delayed by, in samples
        bool chainChange = false; // the chain must restart (another drum source or mode)
    };

    static int rampSamplesAt (double sampleRate) noexcept;

    // Forgets what was heard; the next block starts where it wishes, with no
    // fade, as nothing was heard before it.
    void prepare (double sampleRate) noexcept;
    bool hasStarted() const noexcept { return started; }
    void start (const Wish& wish) noexcept;

    // Whether the owner must switch before the next sample: restart the
    // chain when the wish says so, then call `switched`.
    bool switchDue (const Wish& wish) const noexcept;
    // `refillSamples`: how long a restarted chain needs before its output is
    // the input's (its latency); 0 when the chain was not restarted.
    void switched (const Wish& wish, int refillSamples) noexcept;

    // How many of the next `numSamples` samples may run before a switch.
    int samplesBeforeSwitch (const Wish& wish, int numSamples) const noexcept;

    // The dry signal's delay in effect.
    int delay() const noexcept { return heardDelay; }
    int rampLength() const noexcept { return rampSamples; }

    // Turns the chain's output `wet` into what is heard, in place, from the
    // dry signal delayed by `delay()`. Every dry sample that a processing
    // instance plays (in a fade or while its chain refills) is admitted as
    // the chain's input is; only a steady bypass plays them as they came.
    void mix (float* const* wet, const float* const* dry, int numChannels, int numSamples, const Wish& wish) noexcept;

private:
    int rampSamples = 480;
    // Positions on the ramps, 0..rampSamples: the share of the chain's
    // output, and the level of the whole output.
    int wetShare = 0, level = 0;
    int heardDelay = 0;
    int refillLeft = 0;
    bool started = false;

    int wetTarget (const Wish& wish) const noexcept;
    int levelTarget (const Wish& wish) const noexcept;
};
} // namespace zintra
