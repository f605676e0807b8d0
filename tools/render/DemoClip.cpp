/*
 * Synthesises a four-bar close-mic drum clip from simple voice functions that add noise and
 * decaying sine or noise envelopes into a mono buffer. makeClip lays out a fixed sixteenth-note
 * pattern and sends the chosen drum to the target stem. Everything else goes into the bleed stem
 * at the bleed gain, and the target hits' start samples are recorded. The track is then the sum of
 * both stems, and all three buffers are scaled by one gain so that target + bleed = track still
 * holds. Every voice draws from the same juce::Random, so a given seed always yields the same
 * clip.
 */
#include "DemoClip.h"

#include <cmath>

namespace zintra::demo
{
namespace
{
constexpr double twoPi = 6.283185307179586;

using Voice = void (*) (float* out, int length, double sampleRate, float velocity, juce::Random& random);

// Pitch falls from 158 Hz at the onset toward 48 Hz with a 35 ms time constant. Phase is
// accumulated sample by sample because the frequency changes over time.
void kick (float* out, int length, double sr, float velocity, juce::Random& random)
{
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sr;
        const double frequency = 48.0 + 110.0 * std::exp (-t / 0.035);
        phase += twoPi * frequency / sr;
        const double body = std::sin (phase) * std::exp (-t / 0.28);
        // A 3 ms noise burst gives the beater's attack on top of the 280 ms body.
        const double click = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-t / 0.003) * 0.4;
        out[i] += velocity * (float) (0.9 * body + click);
    }
}

void snare (float* out, int length, double sr, float velocity, juce::Random& random)
{
    float lowPass = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sr;
        const double tone = 0.5 * std::sin (twoPi * 185.0 * t) + 0.3 * std::sin (twoPi * 330.0 * t);
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        // One-pole low-pass of the noise; subtracting 0.6 of it below tilts the wires toward high
        // frequencies.
        lowPass += 0.35f * (noise - lowPass);
        const double wires = (noise - 0.6f * lowPass) * std::exp (-t / 0.12);
        out[i] += velocity * (float) (tone * std::exp (-t / 0.07) + 0.7 * wires);
    }
}

// The first difference of white noise removes the low end. Only the decay time separates a closed
// hat (35 ms) from a crash (1.2 s).
void hat (float* out, int length, double sr, float velocity, juce::Random& random, double decay)
{
    float previous = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sr;
        const float noise = random.nextFloat() * 2.0f - 1.0f;
        const float bright = noise - previous; // crude high-pass: hats live above a few kHz
        previous = noise;
        out[i] += velocity * 0.5f * bright * (float) std::exp (-t / decay);
    }
}

void closedHat (float* out, int length, double sr, float velocity, juce::Random& random)
{
    hat (out, length, sr, velocity, random, 0.035);
}

void crash (float* out, int length, double sr, float velocity, juce::Random& random)
{
    hat (out, length, sr, velocity, random, 1.2);
}

void addHit (juce::AudioBuffer<float>& buffer, Voice voice, int start, double seconds, double sr,
             float velocity, juce::Random& random)
{
    // Hits near the end are cut at the buffer's end. A start past the end gives length ≤ 0 and
    // adds nothing. Voices add into the buffer, so overlapping hits sum.
    const int length = std::min ((int) (seconds * sr), buffer.getNumSamples() - start);
    if (length > 0)
        voice (buffer.getWritePointer (0, start), length, sr, velocity, random);
}
} // namespace

Clip makeClip (double sampleRate, Target target, float bleedDb, juce::uint32 seed)
{
    constexpr int bars = 4;
    constexpr double bpm = 100.0;
    const double sixteenth = 60.0 / bpm / 4.0;
    // The 64 sixteenths plus 8 more leave 1.2 s for the last decays. At 100 BPM a sixteenth is
    // 0.15 s, so 72 × 0.15 = 10.8 s, which is 518400 samples at 48 kHz.
    const int length = (int) std::ceil ((bars * 16 + 8) * sixteenth * sampleRate);

    juce::Random random ((juce::int64) seed);
    Clip clip;
    clip.target.setSize (1, length);
    clip.bleed.setSize (1, length);
    clip.target.clear();
    clip.bleed.clear();

    const float bleedGain = juce::Decibels::decibelsToGain (bleedDb);
    // Converts a sixteenth-note step to the nearest sample index.
    const auto at = [&] (int step) { return (int) std::lround (step * sixteenth * sampleRate); };

    for (int step = 0; step < bars * 16; ++step)
    {
        const int inBar = step % 16;
        // Kick on steps 0, 8 and 10 of each bar, plus step 14 in the last bar. Snare backbeats on
        // 4 and 12, with ghost notes on 7 and 15.
        const bool kickHit = inBar == 0 || inBar == 8 || inBar == 10 || (inBar == 14 && step / 16 == 3);
        const bool snareHit = inBar == 4 || inBar == 12;
        const bool ghost = inBar == 7 || inBar == 15;
        // Drawn every step, even when nothing plays, so the random sequence stays aligned with the
        // pattern.
        const float humanise = 0.85f + 0.15f * random.nextFloat();

        auto& kickBuffer = target == Target::kick ? clip.target : clip.bleed;
        auto& snareBuffer = target == Target::snare ? clip.target : clip.bleed;
        const float kickGain = target == Target::kick ? 1.0f : bleedGain;
        const float snareGain = target == Target::snare ? 1.0f : bleedGain;

        if (kickHit)
            addHit (kickBuffer, kick, at (step), 0.9, sampleRate, kickGain * humanise, random);
        if (snareHit || ghost)
            addHit (snareBuffer, snare, at (step), 0.6, sampleRate, snareGain * humanise * (ghost ? 0.2f : 0.9f), random);
        // Only the target drum's hits are listed, including snare ghost notes, since these mark
        // where measurement windows start.
        if ((target == Target::kick && (kickHit)) || (target == Target::snare && (snareHit || ghost)))
            clip.hitStarts.push_back (at (step));

        // Hi-hats on every eighth note and crashes on the first beat of bars 1 and 3 always go to
        // the bleed.
        if (step % 2 == 0)
            addHit (clip.bleed, closedHat, at (step), 0.2, sampleRate, bleedGain * humanise * 0.6f, random);
        if (inBar == 0 && step / 16 % 2 == 0)
            addHit (clip.bleed, crash, at (step), 2.5, sampleRate, bleedGain * 0.8f, random);
    }

    clip.track.makeCopyOf (clip.target);
    clip.track.addFrom (0, 0, clip.bleed, 0, 0, length);

    const float peak = clip.track.getMagnitude (0, 0, length);
    if (peak > 0.0f)
    {
        // One gain for all three buffers brings the track's peak to trackPeakDb. For example, a
        // peak of 0.5 gives about 0.891 / 0.5 ≈ 1.78.
        const float gain = juce::Decibels::decibelsToGain (trackPeakDb) / peak;
        for (auto* buffer : { &clip.track, &clip.target, &clip.bleed })
            buffer->applyGain (gain);
    }
    return clip;
}
} // namespace zintra::demo
