/*
 * Tracks, per channel and per STFT frame, how sharply the level rises in a body band and in a
 * fixed 3-9 kHz band, and starts hold and cooldown frame counts when both rise together. prepare
 * turns the hop length into follower coefficients and frame counts and clears all per-channel
 * state. update is then called once per frame for each channel, in frame order, because the
 * followers carry over from frame to frame.
 */
#include "ImpactDetector.h"

#include "StftEngine.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
float bandLevel (const float* magnitudes, float binHz, float lowHz, float highHz)
{
    // lo is at least bin 1, which skips DC, and hi is at least lo + 1, so the mean never divides
    // by zero; e.g. 50 Hz bins with 140-1200 Hz give bins 2 to 23, 22 bins.
    const int lo = std::min (std::max ((int) (lowHz / binHz), 1), StftEngine::numBins - 1);
    const int h = (int) (highHz / binHz);
    const int hi = h > lo ? std::min (h, StftEngine::numBins) : lo + 1;

    float sum = 0.0f;
    for (int k = lo; k < hi; ++k)
        sum += magnitudes[k] * magnitudes[k];
    return std::sqrt (sum / (float) (hi - lo));
}

// Level rise of this frame over the slow follower's previous value, in dB.
float follow (float level, float& fast, float& slow, float fastCoef, float slowCoef)
{
    // fast jumps straight up to a higher level and decays otherwise; the rise is measured against
    // slow before slow takes in this frame, so a hit does not dilute itself.
    fast = fast < level ? level : fastCoef * fast + (1.0f - fastCoef) * level;
    const float ratio = fast / std::max (slow, 1e-9f);
    // Floored at -60 dB. After silence slow is near 0, so the first sound reads as a large rise.
    const float jump = ratio > 0.0f ? std::max (20.0f * std::log10 (ratio), -60.0f) : -60.0f;
    slow = slowCoef * slow + (1.0f - slowCoef) * level;
    return jump;
}
} // namespace

void ImpactDetector::prepare (double sampleRate)
{
    const double hopMs = 1000.0 * StftEngine::hopSize / sampleRate;
    fastCoef = (float) std::exp (-hopMs / 2.0);
    slowCoef = (float) std::exp (-hopMs / 60.0);
    // E.g. were a hop 4 ms, hold would be (int) 3 = 3 frames and cooldown (int) 11.25 = 11; each
    // is at least 1.
    holdFrames = std::max ((int) (12.0 / hopMs), 1);
    cooldownFrames = std::max ((int) (45.0 / hopMs), 1);
    jumpThresholdDb = 5.0f;

    for (int c = 0; c < 2; ++c)
    {
        bodyFast[c] = bodySlow[c] = hatFast[c] = hatSlow[c] = 0.0f;
        holdLeft[c] = cooldownLeft[c] = 0;
    }
}

void ImpactDetector::update (const float* magnitudes, int channel, double sampleRate, float bodyLowHz, float bodyHighHz)
{
    const int c = channel & 1;
    const auto binHz = (float) (sampleRate / StftEngine::frameSize);

    const float bodyJump = follow (bandLevel (magnitudes, binHz, bodyLowHz, bodyHighHz),
                                   bodyFast[c], bodySlow[c], fastCoef, slowCoef);
    const float hatJump = follow (bandLevel (magnitudes, binHz, 3000.0f, 9000.0f),
                                  hatFast[c], hatSlow[c], fastCoef, slowCoef);
    // Taking the smaller rise means both bands must pass the threshold in the same frame.
    const float jump = std::min (bodyJump, hatJump);

    // Cooldown counts down before the test, so with cooldownFrames N a new hit can register N
    // frames after the last one.
    if (cooldownLeft[c] > 0)
        --cooldownLeft[c];

    if (jump > jumpThresholdDb && cooldownLeft[c] == 0)
    {
        cooldownLeft[c] = cooldownFrames;
        holdLeft[c] = holdFrames;
    }
    else if (holdLeft[c] > 0)
    {
        --holdLeft[c];
    }
}
} // namespace zintra
