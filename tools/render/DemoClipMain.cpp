// zintra-democlip: writes a synthesised close-mic drum track with bleed.
//
//   zintra-democlip --out track.wav [--target snare|kick] [--rate 48000]
//                   [--bleed-db -20] [--stems PREFIX]
//
// With --stems, PREFIX-target.wav and PREFIX-bleed.wav are written too, so the
// render can be scored against what it should have kept and removed.

#include "DemoClip.h"

#include "WavFiles.h"

#include <iostream>

int main (int argc, char* argv[])
{
    juce::String outPath, stemsPrefix;
    auto target = zintra::demo::Target::snare;
    double sampleRate = 48000.0;
    float bleedDb = -20.0f;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String arg (argv[i]), value (argv[i + 1]);
        if (arg == "--out")
            outPath = value;
        else if (arg == "--target")
            target = value == "kick" ? zintra::demo::Target::kick : zintra::demo::Target::snare;
        else if (arg == "--rate")
            sampleRate = value.getDoubleValue();
        else if (arg == "--bleed-db")
            bleedDb = value.getFloatValue();
        else if (arg == "--stems")
            stemsPrefix = value;
        else
        {
            std::cerr << "zintra-democlip: unknown option " << arg << "\n";
            return 1;
        }
    }

    if (outPath.isEmpty() || sampleRate < 8000.0)
    {
        std::cerr << "usage: zintra-democlip --out track.wav [--target snare|kick] [--rate 48000] "
                     "[--bleed-db -20] [--stems PREFIX]\n";
        return 1;
    }

    const auto clip = zintra::demo::makeClip (sampleRate, target, bleedDb);
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    bool ok = zintra::render::writeFloatWav (cwd.getChildFile (outPath), clip.track, sampleRate);
    if (stemsPrefix.isNotEmpty())
        ok = ok && zintra::render::writeFloatWav (cwd.getChildFile (stemsPrefix + "-target.wav"), clip.target, sampleRate)
             && zintra::render::writeFloatWav (cwd.getChildFile (stemsPrefix + "-bleed.wav"), clip.bleed, sampleRate);

    if (! ok)
    {
        std::cerr << "zintra-democlip: cannot write the output files\n";
        return 1;
    }
    std::cout << "wrote " << outPath << " (" << clip.track.getNumSamples() << " samples at " << sampleRate << " Hz)\n";
    return 0;
}
