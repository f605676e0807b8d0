// zintra-democlip: writes a synthesised close-mic drum track with bleed; the
// usage text below (--help) says how.

#include "CommandLine.h"
#include "DemoClip.h"

#include "WavFiles.h"

#include <iostream>

namespace
{
const zintra::cli::Usage usage {
    "zintra-democlip",
    "usage: zintra-democlip --out track.wav [--target snare|kick] [--rate 48000]\n"
    "                       [--bleed-db -20] [--stems PREFIX]\n"
    "\n"
    "Writes a synthesised close-microphone drum track with kick, hi-hat and\n"
    "cymbal bleed as a 32-bit float WAV file.\n"
    "\n"
    "  --out track.wav   where to write the track\n"
    "  --target NAME     the drum the microphone is on: snare (default) or kick\n"
    "  --rate HZ         sample rate, 8000 or more (default 48000)\n"
    "  --bleed-db DB     level of the bleed against the target (default -20)\n"
    "  --stems PREFIX    also write PREFIX-target.wav and PREFIX-bleed.wav, so a\n"
    "                    render can be scored against what it should keep\n"
    "  -h, --help        show this help and exit\n"
};
} // namespace

int main (int argc, char* argv[])
{
    juce::String outPath, stemsPrefix, targetName ("snare");
    double sampleRate = 48000.0, bleedDb = -20.0;

    namespace cli = zintra::cli;
    const cli::Options options {
        { "--out", cli::text (outPath) },
        { "--target", cli::oneOf (targetName, { "snare", "kick" }) },
        { "--rate", cli::number (sampleRate, 8000.0, 1.0e6) },
        { "--bleed-db", cli::number (bleedDb, -200.0, 60.0) },
        { "--stems", cli::text (stemsPrefix) },
    };
    if (const auto status = cli::readOptions (argc, argv, usage, options))
        return *status;
    if (outPath.isEmpty())
        return cli::usageError (usage, "--out is required");

    const auto target = targetName == "kick" ? zintra::demo::Target::kick : zintra::demo::Target::snare;
    const auto clip = zintra::demo::makeClip (sampleRate, target, (float) bleedDb);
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
