/*
 * Renders a four-bar drum loop from sampled kit hits: loadKitSample reads one file into a stereo
 * buffer, and makeKitClip mixes the chosen drum, hats and ride onto a fixed grid, recording where
 * each drum hit starts. A missing file leaves the clip unloaded rather than failing.
 */
#include "KitClip.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

namespace zintra::test
{
namespace
{
// An acoustic kit from Debian's hydrogen-drumkits (BJA_Pacific, CC BY-SA 3.0).
const juce::File kitFolder ("/usr/share/hydrogen/data/drumkits/BJA_Pacific");

juce::AudioBuffer<float> loadKitSample (const juce::String& name)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (kitFolder.getChildFile (name)));
    // An unreadable or missing file yields an empty buffer, which makeKitClip treats as not
    // loaded.
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> sample (2, (int) reader->lengthInSamples);
    reader->read (&sample, 0, sample.getNumSamples(), 0, true, true);
    return sample;
}
} // namespace

KitClip makeKitClip (const char* drumSample, std::initializer_list<int> drumSteps, double sampleRate)
{
    const auto drum = loadKitSample (drumSample), hat = loadKitSample ("HH_04.aiff"), ride = loadKitSample ("RD_03.aiff");
    KitClip clip;
    clip.loaded = drum.getNumSamples() > 0 && hat.getNumSamples() > 0 && ride.getNumSamples() > 0;
    if (! clip.loaded)
        return clip;

    // Seconds per sixteenth at 100 BPM: 0.15, so 64 steps span 9.6 s, which is 460800 samples at
    // 48 kHz.
    const double sixteenth = 60.0 / 100.0 / 4.0;
    const int length = (int) (64 * sixteenth * sampleRate);
    clip.track.setSize (2, length);
    clip.track.clear();
    const float bleed = juce::Decibels::decibelsToGain (-20.0f);
    auto add = [&] (const juce::AudioBuffer<float>& sample, int at, float gain)
    {
        // Clips a hit that would run past the end of the track.
        const int n = std::min (sample.getNumSamples(), length - at);
        for (int c = 0; c < 2; ++c)
            clip.track.addFrom (c, at, sample, c, 0, n, gain);
    };

    for (int step = 0; step < 64; ++step)
    {
        const int at = (int) std::lround (step * sixteenth * sampleRate);
        const int inBar = step % 16;
        if (std::find (drumSteps.begin(), drumSteps.end(), inBar) != drumSteps.end())
        {
            add (drum, at, 1.0f);
            clip.hitStarts.push_back (at);
        }
        if (step % 2 == 0)
            add (hat, at, bleed);
        // The ride sounds only on the first step of bars one and three.
        if (inBar == 0 && step / 16 % 2 == 0)
            add (ride, at, bleed);
    }
    return clip;
}
} // namespace zintra::test
