#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <vector>

namespace zintra::render
{
// Energies of a drum track's two stems before and after the plug-in, pooled
// over any number of clips, and the figures derived from them.
struct BleedEnergies
{
    double bleedIn = 0, bleedOut = 0;               // whole clip
    double bleedInHits = 0, bleedOutHits = 0;       // within 100 ms after each target hit
    double bleedInBetween = 0, bleedOutBetween = 0; // everywhere else
    double targetInHits = 0, targetOutHits = 0;
    double siSdrGainSum = 0;                        // processBlock output against the target, dB
    int clips = 0;

    void add (const BleedEnergies& other);

    static double ratioDb (double before, double after);
    double bleedReductionDb() const { return ratioDb (bleedIn, bleedOut); }
    double bleedReductionInHitsDb() const { return ratioDb (bleedInHits, bleedOutHits); }
    double bleedReductionBetweenHitsDb() const { return ratioDb (bleedInBetween, bleedOutBetween); }
    double targetChangeInHitsDb() const { return -ratioDb (targetInHits, targetOutHits); }
    double meanSiSdrGainDb() const { return clips > 0 ? siSdrGainSum / clips : 0.0; }
};

// Runs target + bleed (mono) through processBlock of a fresh full-precision
// processor in hop-sized blocks, for drum `source` with the given parameter
// values (real units). The spectral stage is linear once its gains are known,
// so the gains it chose for each frame of the mix are applied to each stem
// alone, through the same STFT, which measures what it kept of each. The
// SI-SDR gain compares processBlock's own output with the target.
BleedEnergies measureBleed (const juce::AudioBuffer<float>& target, const juce::AudioBuffer<float>& bleed,
                            const std::vector<int>& hitStarts, double sampleRate, int source,
                            const std::map<juce::String, float>& values = {});
} // namespace zintra::render
