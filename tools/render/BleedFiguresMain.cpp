// zintra-bleedfigures: how much bleed the full-precision path removes.
//
//   zintra-bleedfigures --demo snare|kick [--clips-per-target 4] [--debleed 50] [--set id=value]...
//   zintra-bleedfigures --source 0..3 --clips DIR [--debleed 50] [--set id=value]...
//
// --demo synthesises clips (tools/render/DemoClip.h). --clips reads every
// NAME-target.wav in DIR with its NAME-bleed.wav and NAME-hits.txt (one hit
// start per line, in samples). Energies are pooled over the clips; see
// BleedMeasure.h for what is measured.

#include "BleedMeasure.h"
#include "DemoClip.h"
#include "WavFiles.h"

#include <iostream>

namespace
{
void print (const char* what, const zintra::render::BleedEnergies& e)
{
    std::cout << what << " (" << e.clips << " clips). Spectral stage: bleed removed " << juce::String (e.bleedReductionDb(), 1)
              << " dB overall, " << juce::String (e.bleedReductionInHitsDb(), 1) << " dB within 100 ms of hits, "
              << juce::String (e.bleedReductionBetweenHitsDb(), 1) << " dB between hits; target in hits "
              << juce::String (e.targetChangeInHitsDb(), 2) << " dB. Whole chain: SI-SDR gain of the output "
              << juce::String (e.meanSiSdrGainDb(), 2) << " dB\n";
}

std::vector<int> readHits (const juce::File& file)
{
    std::vector<int> hits;
    juce::StringArray lines;
    lines.addLines (file.loadFileAsString());
    for (const auto& line : lines)
        if (line.trim().isNotEmpty())
            hits.push_back (line.getIntValue());
    return hits;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String demo, clipsDir;
    int source = -1, clipsPerTarget = 4;
    std::map<juce::String, float> values;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String arg (argv[i]), value (argv[i + 1]);
        if (arg == "--demo")
            demo = value;
        else if (arg == "--clips")
            clipsDir = value;
        else if (arg == "--source")
            source = value.getIntValue();
        else if (arg == "--clips-per-target")
            clipsPerTarget = value.getIntValue();
        else if (arg == "--debleed")
            values["debleed"] = value.getFloatValue();
        else if (arg == "--set" && value.contains ("="))
            values[value.upToFirstOccurrenceOf ("=", false, false)] = value.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        else
        {
            std::cerr << "zintra-bleedfigures: unknown option " << arg << "\n";
            return 1;
        }
    }

    zintra::render::BleedEnergies pooled;

    if (demo.isNotEmpty())
    {
        const auto target = demo == "kick" ? zintra::demo::Target::kick : zintra::demo::Target::snare;
        for (int seed = 1; seed <= clipsPerTarget; ++seed)
        {
            const auto clip = zintra::demo::makeClip (48000.0, target, -20.0f, (juce::uint32) seed);
            pooled.add (zintra::render::measureBleed (clip.target, clip.bleed, clip.hitStarts, 48000.0,
                                                      target == zintra::demo::Target::kick ? 0 : 1, values));
        }
        print (demo.toRawUTF8(), pooled);
        return 0;
    }

    if (clipsDir.isEmpty() || source < 0 || source > 3)
    {
        std::cerr << "usage: zintra-bleedfigures --demo snare|kick | --source 0..3 --clips DIR [--debleed 50]\n";
        return 1;
    }

    for (const auto& targetFile : juce::File (clipsDir).findChildFiles (juce::File::findFiles, false, "*-target.wav"))
    {
        const auto name = targetFile.getFileName().upToLastOccurrenceOf ("-target.wav", false, false);
        const auto folder = targetFile.getParentDirectory();
        juce::AudioBuffer<float> target, bleed;
        double rate = 0.0, bleedRate = 0.0;
        juce::String error;
        if (! zintra::render::readAudioFile (targetFile, target, rate, error)
            || ! zintra::render::readAudioFile (folder.getChildFile (name + "-bleed.wav"), bleed, bleedRate, error)
            || rate != bleedRate || target.getNumSamples() != bleed.getNumSamples())
        {
            std::cerr << name << ": " << (error.isNotEmpty() ? error : juce::String ("stems do not match")) << "\n";
            return 1;
        }
        pooled.add (zintra::render::measureBleed (target, bleed, readHits (folder.getChildFile (name + "-hits.txt")),
                                                  rate, source, values));
    }

    print (clipsDir.toRawUTF8(), pooled);
    return 0;
}
