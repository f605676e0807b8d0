#pragma once

namespace zintra
{
// Watches each channel's frames for a hit: a sudden rise of more than 5 dB in
// the drum's body band and, at the same time, in the 3-9 kHz band. A hit holds
// the neural mask off for about 12 ms, so the attack passes unmasked, and the
// detector re-arms after about 45 ms.
struct ImpactDetector
{
    float bodyFast[2] {}, bodySlow[2] {};
    float hatFast[2] {}, hatSlow[2] {};
    int holdLeft[2] {};
    int cooldownLeft[2] {};
    float fastCoef = 0.0f, slowCoef = 0.0f;
    int holdFrames = 1, cooldownFrames = 1;
    float jumpThresholdDb = 5.0f;

    void prepare (double sampleRate);
    void update (const float* magnitudes, int channel, double sampleRate, float bodyLowHz, float bodyHighHz);
};
} // namespace zintra
