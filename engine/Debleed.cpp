#include "Debleed.h"

#include "EnvelopePair.h"

#include <algorithm>
#include <cmath>

namespace zintra
{
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float silenceLevel = 1e-9f;
constexpr float silenceSquare = silenceLevel * silenceLevel;

int msToSamples (float ms, double sampleRate) { return (int) ((double) ms * 0.001 * sampleRate); }
} // namespace

Debleed::Params makeDebleedParams (float debleedPercent, const float (&row)[profile::numColumns])
{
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
    numChannels = std::clamp (channelCount, 0, 2);
    setParams (params);
    reset();
}

void Debleed::reset()
{
    channels = {};
    tailCounter = 0;
}

void Debleed::setParams (const Params& newParams)
{
    params = newParams;
    const float nyquist = (float) sampleRate / 2.0f;

    numSplits = 0;
    for (float f = std::max (params.startHz, lowestSplitHz); f < 0.9f * nyquist && numSplits < maxSplits; f *= 2.0f)
        splitCoef[(std::size_t) numSplits++] = (float) std::exp (-twoPi * (double) f / sampleRate);

    riseCoef = zintra::onePoleCoefficient (std::max (params.riseMs, 0.05f), sampleRate);
    fallCoef = zintra::onePoleCoefficient (std::max (params.fallMs, 1.0f), sampleRate);
    rmsCoef = zintra::onePoleCoefficient (std::max (params.rmsMs, 0.5f), sampleRate);
    peakSquareCoef = (float) std::exp (-2.0 / ((double) peakDecaySeconds * sampleRate));
    thresholdFactor = std::pow (10.0f, -std::abs (params.thresholdDb) / 20.0f);
    floorFactor = std::pow (10.0f, -std::abs (params.floorDb) / 20.0f);
    tailHoldSamples = msToSamples (std::max (params.tailHoldMs, 0.0f), sampleRate);
    tailTopSamples = msToSamples (std::max (params.tailTopMs, 1.0f), sampleRate);
    tailBottomSamples = msToSamples (std::max (params.tailBottomMs, 1.0f), sampleRate);

    // The last band has the largest exponent: its threshold lies nearest the
    // peak, its ratio is the steepest and its floor the deepest.
    for (int k = 0; k < numSplits; ++k)
    {
        const float t = (float) (k + 1) / (float) numSplits;
        const float s = 1.0f + params.ratioSlope * t;
        auto& law = laws[(std::size_t) k];
        const float threshold = std::pow (thresholdFactor, 1.0f / s);
        const float ratioMinusOne = (params.ratio - 1.0f) * s;
        law.thresholdSquare = threshold * threshold;
        law.halfExponent = 0.5f * ratioMinusOne;
        law.floor = std::pow (floorFactor, s);
        const float floorLevel = ratioMinusOne > 0.0f ? std::pow (law.floor, 1.0f / ratioMinusOne) : 0.0f;
        law.floorLevelSquare = floorLevel * floorLevel;
        law.tailLength = (float) tailTopSamples * (1.0f - t) + (float) tailBottomSamples * t;
        law.tailLengthSamples = (int) law.tailLength;
    }
}

void Debleed::startTailProtection() noexcept
{
    tailCounter = std::max (tailTopSamples, tailBottomSamples) + tailHoldSamples;
}

float Debleed::tailFactor (int elapsed, const BandLaw& law) const noexcept
{
    if (elapsed < 0)
        return 0.0f;
    const int q = tailHoldSamples - elapsed + law.tailLengthSamples;
    if (q <= 0)
        return 0.0f;
    if ((float) q > law.tailLength)
        return 1.0f;
    return (float) q / std::max (law.tailLength, 1.0f);
}

void Debleed::clearIfPoisoned (ChannelState& s) noexcept
{
    // A NaN or infinity in the input would otherwise stay in the splitter and
    // the levels and silence the channel for good.
    float sum = 0.0f;
    for (int k = 0; k < maxSplits; ++k)
        sum += s.splitState[(std::size_t) k] + s.bands[(std::size_t) k].meanSquare + s.bands[(std::size_t) k].peakSquare
               + s.bands[(std::size_t) k].gain;
    if (! std::isfinite (sum))
        s = {};
}

void Debleed::process (float* const* io, int channelCount, int numSamples, const std::uint8_t* tailStarts)
{
    if (! (params.amount > 0.0001f) || numSamples <= 0 || numSplits <= 0)
        return;

    // Channel by channel, each from the same tail counter: the channels share
    // nothing else, and one channel's state then stays in registers.
    const int served = std::min (channelCount, numChannels);
    const int counterAtStart = tailCounter;
    for (int c = 0; c < served; ++c)
    {
        tailCounter = counterAtStart;
        processChannel (channels[(std::size_t) c], io[c], numSamples, tailStarts);
    }
    if (served == 0)
        processChannel (channels[0], nullptr, numSamples, tailStarts);
}

void Debleed::processChannel (ChannelState& state, float* x, int numSamples, const std::uint8_t* tailStarts) noexcept
{
    // Local copies: stores to the audio may alias the members, which would
    // otherwise be reloaded on every sample.
    ChannelState ch = state;
    const auto bandLaws = laws;
    const auto coefs = splitCoef;
    const int n = numSplits;
    const float rms = rmsCoef, peakDecay = peakSquareCoef, rise = riseCoef, fall = fallCoef, amount = params.amount;
    const bool partialAmount = amount < 1.0f;
    const int fullTail = tailHoldSamples + std::max (tailTopSamples, tailBottomSamples);
    int counter = tailCounter;
    std::array<float, maxSplits> tail {};
    bool tailActive = false;

    for (int i = 0; i < numSamples; ++i)
    {
        if (tailStarts != nullptr && tailStarts[i] != 0)
            counter = fullTail;

        if (counter > 0)
        {
            const int elapsed = fullTail - counter;
            --counter;
            for (int k = 0; k < n; ++k)
                tail[(std::size_t) k] = tailFactor (elapsed, bandLaws[(std::size_t) k]);
            tailActive = true;
        }
        else if (tailActive)
        {
            tail.fill (0.0f);
            tailActive = false;
        }

        if (x == nullptr)
            continue;

        const float in = x[i];
        ch.splitState[0] = coefs[0] * ch.splitState[0] + (1.0f - coefs[0]) * in;
        float y = ch.splitState[0];
        float r = in - ch.splitState[0];

        for (int k = 0; k < n; ++k)
        {
            float b = r;
            if (k < n - 1)
            {
                auto& next = ch.splitState[(std::size_t) k + 1];
                const float coef = coefs[(std::size_t) k + 1];
                next = coef * next + (1.0f - coef) * r;
                b = r - next;
                r = next;
            }

            const auto& law = bandLaws[(std::size_t) k];
            auto& band = ch.bands[(std::size_t) k];
            band.meanSquare = rms * band.meanSquare + (1.0f - rms) * b * b;
            band.peakSquare = band.meanSquare > band.peakSquare ? band.meanSquare : band.peakSquare * peakDecay;

            float g = 1.0f;
            const float thresholdSquare = law.thresholdSquare * band.peakSquare;
            if (thresholdSquare > silenceSquare && band.meanSquare < thresholdSquare)
            {
                // Bleed far below the threshold lands on the floor; only
                // levels above that point need the power.
                const float levelSquare = std::max (band.meanSquare, silenceSquare) / thresholdSquare;
                g = levelSquare <= law.floorLevelSquare
                        ? law.floor
                        : std::max (std::min (std::pow (levelSquare, law.halfExponent), 1.0f), law.floor);
            }

            const float p = tail[(std::size_t) k];
            float target = g + p * (1.0f - g);
            if (partialAmount)
                target = 1.0f + (target - 1.0f) * amount;

            const float c = target <= band.gain ? fall : rise;
            band.gain = c * band.gain + (1.0f - c) * target;
            y += b * band.gain;
        }
        x[i] = y;
    }

    clearIfPoisoned (ch);
    state = ch;
    tailCounter = counter;
}
} // namespace zintra
