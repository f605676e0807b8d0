/*
 * Measures how much drum bleed the plug-in removes, by running the target-plus-bleed mix through a
 * fresh processor one hop at a time and recording the spectral gains it holds after each block. It
 * then replays those per-frame gains through a separate StftEngine on each stem alone. This shows
 * what survived of the target and of the bleed separately, in and between the 100 ms windows after
 * hits. The SI-SDR gain instead compares the processor's own in-place output with the target.
 */
#include "BleedMeasure.h"

#include "StftEngine.h"
#include "processor/ZintraProcessor.h"

#include <cmath>

namespace zintra::render
{
namespace
{
constexpr int hop = StftEngine::hopSize;
constexpr int latency = StftEngine::latency;

// Sums the squares of only those samples whose mask entry equals `wanted`. Calling it once with
// true and once with false therefore splits a signal's energy into two parts that add up to the
// whole. The mask must hold at least numSamples entries.
double energy (const float* x, const std::vector<bool>& inWindow, int numSamples, bool wanted)
{
    double sum = 0.0;
    for (int i = 0; i < numSamples; ++i)
        if (inWindow[(size_t) i] == wanted)
            sum += (double) x[i] * (double) x[i];
    return sum;
}

// Scale-invariant SDR: projects the estimate onto the reference and compares the projection's
// energy with the residual's energy. For example, an estimate of exactly 2 × reference gives scale
// 2 and zero error, which is clamped to 1e-30, so the result is very large rather than infinite.
double siSdr (const float* estimate, const float* reference, int numSamples)
{
    double dot = 0.0, referenceEnergy = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        dot += (double) estimate[i] * reference[i];
        referenceEnergy += (double) reference[i] * reference[i];
    }
    // The 1e-30 floor keeps a silent reference from dividing by zero; the scale is then 0.
    const double scale = dot / std::max (referenceEnergy, 1e-30);
    double kept = 0.0, error = 0.0;
    for (int i = 0; i < numSamples; ++i)
    {
        const double projected = scale * reference[i];
        kept += projected * projected;
        error += (estimate[i] - projected) * (estimate[i] - projected);
    }
    return 10.0 * std::log10 (std::max (kept, 1e-30) / std::max (error, 1e-30));
}
} // namespace

// Replays recorded per-frame gains on one stem. The stem is zero-padded to paddedLength and then
// fed in place, one hop at a time, through a fresh mono StftEngine. Gains are written and a frame
// analysed and resynthesised only when exchange reports one. The stem must be no longer than
// paddedLength. The result is delayed by the engine's latency.
std::vector<float> applySpectralGains (const juce::AudioBuffer<float>& stem,
                                       const std::vector<std::vector<float>>& gains, int paddedLength)
{
    StftEngine stft;
    stft.prepare (1);
    std::vector<float> out ((size_t) paddedLength, 0.0f);
    // Only channel 0 is used; the tail past the stem stays zero so that the last frames flush the
    // engine's latency.
    std::copy_n (stem.getReadPointer (0), stem.getNumSamples(), out.begin());

    for (size_t frame = 0; frame < gains.size(); ++frame)
    {
        float* channels[] = { out.data() + frame * (size_t) hop };
        if (stft.exchange (channels, 1, 0, hop, false))
        {
            stft.analyse (1);
            // Each stored row overwrites the engine's gains for this frame, replacing whatever its
            // own analysis would have chosen.
            std::copy (gains[frame].begin(), gains[frame].end(), stft.gain[0]);
            stft.synthesise (1);
        }
    }
    return out;
}

// Positive when `after` is smaller: before 1.0 and after 0.01 gives +20 dB. Both values are
// floored at 1e-30, so a zero energy yields a large finite figure, not infinity or NaN.
double BleedEnergies::ratioDb (double before, double after)
{
    return 10.0 * std::log10 (std::max (before, 1e-30) / std::max (after, 1e-30));
}

// Pools raw energies across clips, so the dB figures are computed from the totals rather than
// averaged per clip. Only the SI-SDR gain is summed and later divided by the clip count.
void BleedEnergies::add (const BleedEnergies& o)
{
    bleedIn += o.bleedIn;
    bleedOut += o.bleedOut;
    bleedInHits += o.bleedInHits;
    bleedOutHits += o.bleedOutHits;
    bleedInBetween += o.bleedInBetween;
    bleedOutBetween += o.bleedOutBetween;
    targetInHits += o.targetInHits;
    targetOutHits += o.targetOutHits;
    siSdrGainSum += o.siSdrGainSum;
    clips += o.clips;
}

BleedEnergies measureBleed (const juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& bleed,
                            const std::vector<int>& hitStarts, double sampleRate, int source,
                            const std::map<juce::String, float>& values)
{
    const int length = target.getNumSamples();
    // Enough frames to cover the clip plus the engine's latency. For example, with length 1000,
    // latency 768 and hop 256, this gives 1768 / 256 = 6, plus 1, so 7 frames and 1792 padded
    // samples ≥ 1768. Reading `length` samples from offset `latency` then stays inside the buffer.
    const int frames = (length + latency) / hop + 1;
    const int padded = frames * hop;

    ZintraProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    processor.setBusesLayout (layout);
    processor.sourceIndex = source;
    // Values are in real units and converted to the normalised range. IDs the processor does not
    // have are skipped silently.
    for (const auto& [id, value] : values)
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    // The block size is one hop, matching the blocks fed below, so each processBlock call covers
    // exactly one frame.
    processor.setRateAndBufferSizeDetails (sampleRate, hop);
    processor.prepareToPlay (sampleRate, hop);

    juce::AudioBuffer<float> output (1, padded);
    output.clear();
    // The mix is built in a padded buffer that processBlock then overwrites in place; afterwards
    // it holds the processed output, used for SI-SDR.
    output.copyFrom (0, 0, target, 0, 0, length);
    output.addFrom (0, 0, bleed, 0, 0, length);

    // Each hop-sized block ends on a frame, whose gains the engine then holds.
    std::vector<std::vector<float>> gains;
    juce::MidiBuffer midi;
    for (int frame = 0; frame < frames; ++frame)
    {
        // Wraps a hop-long slice of `output` without copying, so processing writes straight back
        // into the padded buffer.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 1, frame * hop, hop);
        processor.processBlock (block, midi);
        const auto& g = processor.spectralEngine().gain[0];
        gains.emplace_back (std::begin (g), std::end (g));
    }
    processor.cancelPendingUpdate();

    const auto targetOut = applySpectralGains (target, gains, padded);
    const auto bleedOut = applySpectralGains (bleed, gains, padded);

    std::vector<bool> inHit ((size_t) length, false);
    // 100 ms in samples, for example 4800 at 48 kHz. Windows are clipped to the clip, including
    // negative starts, and overlapping windows simply merge.
    const int window = (int) std::lround (0.1 * sampleRate);
    for (int start : hitStarts)
        for (int i = std::max (start, 0); i < std::min (start + window, length); ++i)
            inHit[(size_t) i] = true;

    BleedEnergies e;
    const float* t = target.getReadPointer (0);
    const float* b = bleed.getReadPointer (0);
    // The processed stems are delayed by the engine's latency, so reading from `latency` onward
    // lines them up sample for sample with the dry stems.
    const float* to = targetOut.data() + latency;
    const float* bo = bleedOut.data() + latency;
    e.bleedInHits = energy (b, inHit, length, true);
    e.bleedOutHits = energy (bo, inHit, length, true);
    e.bleedInBetween = energy (b, inHit, length, false);
    e.bleedOutBetween = energy (bo, inHit, length, false);
    e.bleedIn = e.bleedInHits + e.bleedInBetween;
    e.bleedOut = e.bleedOutHits + e.bleedOutBetween;
    e.targetInHits = energy (t, inHit, length, true);
    e.targetOutHits = energy (to, inHit, length, true);

    std::vector<float> mix ((size_t) length);
    for (int i = 0; i < length; ++i)
        mix[(size_t) i] = t[i] + b[i];
    // Improvement over doing nothing: the SI-SDR of the processed mix minus that of the
    // unprocessed mix, both against the dry target.
    e.siSdrGainSum = siSdr (output.getReadPointer (0, latency), t, length) - siSdr (mix.data(), t, length);
    // One clip per measurement; add() sums these so meanSiSdrGainDb can divide by the count.
    e.clips = 1;
    return e;
}
} // namespace zintra::render
