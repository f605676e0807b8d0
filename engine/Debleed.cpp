/*
 * Maps a percent and a profile row to a parameter record, derives from it an octave-spaced band
 * splitter and per-band expansion laws, and runs them through a SIMD kernel chosen by default or
 * by selectKernel. setParams writes every law into both channels' lanes. process hands the lanes
 * to the kernel, then resets any channel whose state went non-finite. A tail counter, restarted by
 * startTailProtection or by per-sample marks, counts down even when no channel is filtered.
 */
#include "Debleed.h"

#include "EnvelopePair.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

namespace zintra
{
namespace
{
constexpr double twoPi = 6.283185307179586;

int msToSamples (float ms, double sampleRate) { return (int) ((double) ms * 0.001 * sampleRate); }
} // namespace

Debleed::Params makeDebleedParams (float debleedPercent, const float (&row)[profile::numColumns])
{
    // The percent is clamped: 50 gives d = 0.5, so threshold 13.5 dB, ratio 3.75, floor −16 dB and
    // slope 1.35, while 150 acts as 100.
    const float d = std::clamp (debleedPercent * 0.01f, 0.0f, 1.0f);
    Debleed::Params p;
    p.amount = 1.0f;
    p.startHz = row[profile::splitStartHz];
    p.thresholdDb = 22.0f - 17.0f * d;
    p.ratio = 1.5f + 4.5f * d;
    p.floorDb = -4.0f - 24.0f * d;
    p.riseMs = 1.0f;
    p.fallMs = 90.0f;
    p.rmsMs = 5.0f;
    p.tailHoldMs = 25.0f;
    p.tailTopMs = 160.0f;
    p.tailBottomMs = row[profile::tailProtectMs];
    p.ratioSlope = 0.5f + 1.7f * d;
    return p;
}

void Debleed::prepare (double newSampleRate, int channelCount)
{
    sampleRate = newSampleRate;
    // At most two channels are served, matching the two channels of lanes that setParams fills.
    numChannels = std::clamp (channelCount, 0, 2);
    setParams (params);
    reset();
}

void Debleed::reset() { lanes.resetState(); }

void Debleed::setParams (const Params& newParams)
{
    // The driver hands over a record every block, nearly always the one
    // before; its thirty-odd exponentials and powers only need redoing when
    // the record or the rate changes.
    static_assert (sizeof (Params) == 12 * sizeof (float), "a record of plain floats, compared bit for bit");
    if (derivedAtRate == sampleRate && std::memcmp (&newParams, &params, sizeof (Params)) == 0)
        return;
    // A derivedAtRate of 0 makes the first call compute, and prepare at a new rate recomputes even
    // for the same record.
    derivedAtRate = sampleRate;
    params = newParams;
    const float nyquist = (float) sampleRate / 2.0f;

    auto& L = lanes;
    int numSplits = 0;
    // At 48 kHz and startHz 1000 the splits fall at 1, 2, 4, 8 and 16 kHz, since 32 kHz passes 0.9
    // × Nyquist = 21.6 kHz; maxSplits can stop the list sooner.
    for (float f = std::max (params.startHz, lowestSplitHz); f < 0.9f * nyquist && numSplits < maxSplits; f *= 2.0f)
        L.splitCoef[numSplits++] = (float) std::exp (-twoPi * (double) f / sampleRate);
    L.numSplits = numSplits;

    const float thresholdFactor = std::pow (10.0f, -std::abs (params.thresholdDb) / 20.0f);
    const float floorFactor = std::pow (10.0f, -std::abs (params.floorDb) / 20.0f);
    const int tailTopSamples = msToSamples (std::max (params.tailTopMs, 1.0f), sampleRate);
    const int tailBottomSamples = msToSamples (std::max (params.tailBottomMs, 1.0f), sampleRate);

    L.riseCoef = zintra::onePoleCoefficient (std::max (params.riseMs, 0.05f), sampleRate);
    L.fallCoef = zintra::onePoleCoefficient (std::max (params.fallMs, 1.0f), sampleRate);
    L.rmsCoef = zintra::onePoleCoefficient (std::max (params.rmsMs, 0.5f), sampleRate);
    // The squared peak decays by the square of a one-pole factor with a 0.8 s time constant, hence
    // the 2.
    L.peakSquareCoef = (float) std::exp (-2.0 / ((double) peakDecaySeconds * sampleRate));
    L.amount = params.amount;
    L.tailHoldSamples = msToSamples (std::max (params.tailHoldMs, 0.0f), sampleRate);
    // msToSamples truncates: a 25 ms hold plus the longer 160 ms tail at 48 kHz gives 1200 + 7680
    // samples.
    L.fullTailSamples = L.tailHoldSamples + std::max (tailTopSamples, tailBottomSamples);

    // Lanes past the last band keep a zero threshold, which holds them at unity.
    std::fill (std::begin (L.thresholdSquare), std::end (L.thresholdSquare), 0.0f);
    std::fill (std::begin (L.halfExponent), std::end (L.halfExponent), 0.0f);
    std::fill (std::begin (L.floor), std::end (L.floor), 1.0f);
    std::fill (std::begin (L.floorLevelSquare), std::end (L.floorLevelSquare), 0.0f);

    // The last band has the largest exponent: its threshold lies nearest the
    // peak, its ratio is the steepest and its floor the deepest.
    for (int k = 0; k < numSplits; ++k)
    {
        const float t = (float) (k + 1) / (float) numSplits;
        const float s = 1.0f + params.ratioSlope * t;
        // t runs from 1/numSplits to 1 and s from just above 1 to 1 + ratioSlope; with thresholdDb
        // 10 (factor 0.316) and s = 2, the threshold is 0.562, about −5 dB.
        const float threshold = std::pow (thresholdFactor, 1.0f / s);
        const float ratioMinusOne = (params.ratio - 1.0f) * s;
        const float floor = std::pow (floorFactor, s);
        const float floorLevel = ratioMinusOne > 0.0f ? std::pow (floor, 1.0f / ratioMinusOne) : 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            const int lane = c * DebleedLanes::lanesPerChannel + k;
            L.thresholdSquare[lane] = threshold * threshold;
            // The exponent is halved because the level is kept squared: (x²)^(e/2) equals x^e.
            L.halfExponent[lane] = 0.5f * ratioMinusOne;
            L.floor[lane] = floor;
            L.floorLevelSquare[lane] = floorLevel * floorLevel;
        }
        // Tail length slides from the top value towards the bottom value, which the last band
        // reaches; 160 and 40 ms over four bands give the first band 130 ms.
        L.tailLength[k] = (float) tailTopSamples * (1.0f - t) + (float) tailBottomSamples * t;
        L.tailLengthSamples[k] = (int) L.tailLength[k];
    }
}

void Debleed::startTailProtection() noexcept { lanes.tailCounter = lanes.fullTailSamples; }

void Debleed::clearIfPoisoned (int channel) noexcept
{
    // A NaN or infinity in the input would otherwise stay in the splitter and
    // the levels and silence the channel for good.
    auto& L = lanes;
    const int first = channel * DebleedLanes::lanesPerChannel;
    float sum = 0.0f;
    for (int k = 0; k < maxSplits; ++k)
        sum += L.splitState[channel][k] + L.meanSquare[first + k] + L.peakSquare[first + k] + L.gain[first + k];
    if (std::isfinite (sum))
        return;
    for (int k = 0; k < maxSplits; ++k)
    {
        L.splitState[channel][k] = 0.0f;
        L.meanSquare[first + k] = 0.0f;
        L.peakSquare[first + k] = 0.0f;
        L.gain[first + k] = 1.0f;
    }
}

void Debleed::process (float* const* io, int channelCount, int numSamples, const std::uint8_t* tailStarts)
{
    // The negated test also returns when amount is NaN.
    if (! (params.amount > 0.0001f) || numSamples <= 0 || lanes.numSplits <= 0)
        return;

    const int served = std::min (channelCount, numChannels);
    if (served > 0)
    {
        kernels->debleed (lanes, io, served, numSamples, tailStarts);
        for (int c = 0; c < served; ++c)
            clearIfPoisoned (c);
        return;
    }

    // No channel to filter: the protection still runs its course.
    for (int i = 0; i < numSamples; ++i)
    {
        // A mark restarts the count before that sample's decrement.
        if (tailStarts != nullptr && tailStarts[i] != 0)
            lanes.tailCounter = lanes.fullTailSamples;
        if (lanes.tailCounter > 0)
            --lanes.tailCounter;
    }
}
} // namespace zintra
