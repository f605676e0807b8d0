// zintra-democlip: writes a synthesised close-mic drum track with bleed; the
// usage text below (--help) says how.

#include "CommandLine.h"
#include "DemoClip.h"

#include "WavFiles.h"

#include <iostream>

namespace
{
// Printed verbatim by --help. The ranges stated here must agree with the bounds given to the
// takers below.
const zintra::cli::Usage usage {
    "zintra-democlip",
    "usage: zintra-democlip --out track.wav [--target snare|kick] [--rate 48000]\n"
    "                       [--bleed-db -20] [--stems PREFIX]\n"
    "\n"
    "Writes a synthesised close-microphone drum track with kick, hi-hat and\n"
    "cymbal bleed as a 32-bit float WAV file peaking at -1 dBFS.\n"
    "\n"
    "  --out track.wav   where to write the track\n"
    "  --target NAME     the drum the microphone is on: snare (default) or kick\n"
    "  --rate HZ         sample rate in whole hertz, 8000..1000000 (default 48000)\n"
    "  --bleed-db DB     level of the bleed against the target (default -20)\n"
    "  --stems PREFIX    also write PREFIX-target.wav and PREFIX-bleed.wav, so a\n"
    "                    render can be scored against what it should keep\n"
    "  -h, --help        show this help and exit\n"
};
} // namespace

int main (int argc, char* argv[])
{
    zintra::cli::PathArgument outPath;
    juce::String stemsPrefix, targetName ("snare");
    int sampleRate = 48000;
    double bleedDb = -20.0;

    namespace cli = zintra::cli;
    // Each taker writes into the locals above, which keep their defaults when an option is absent.
    const cli::Options options {
        { "--out", cli::filePath (outPath) },
        { "--target", cli::oneOf (targetName, { "snare", "kick" }) },
        { "--rate", cli::wholeNumber (sampleRate, zintra::render::lowestSampleRate, zintra::render::highestSampleRate) },
        { "--bleed-db", cli::number (bleedDb, -200.0, 60.0) },
        { "--stems", cli::text (stemsPrefix) },
    };
    // A returned status means help was shown or a usage error was printed, and the program ends
    // with it.
    if (const auto status = cli::readOptions (argc, argv, usage, options))
        return *status;
    if (outPath.isEmpty())
        return cli::usageError (usage, "--out is required");

    // oneOf admits only "snare" and "kick", so anything not "kick" here is "snare".
    const auto target = targetName == "kick" ? zintra::demo::Target::kick : zintra::demo::Target::snare;
    // The default seed is used, so repeated runs with the same options write identical files.
    const auto clip = zintra::demo::makeClip (sampleRate, target, (float) bleedDb);

    // The track is listed first, so a failure on a stem also deletes the track already written.
    std::vector<std::pair<cli::PathArgument, const juce::AudioBuffer<float>*>> files { { outPath, &clip.track } };
    if (stemsPrefix.isNotEmpty())
    {
        files.emplace_back (cli::pathArgument (stemsPrefix + "-target.wav"), &clip.target);
        files.emplace_back (cli::pathArgument (stemsPrefix + "-bleed.wav"), &clip.bleed);
    }
    for (size_t i = 0; i < files.size(); ++i)
    {
        if (! zintra::render::writeFloatWav (files[i].first.file, *files[i].second, sampleRate))
        {
            // A track without its stems would be scored against stale ones.
            for (size_t written = 0; written < i; ++written)
                files[written].first.file.deleteFile();
            std::cerr << "zintra-democlip: cannot write " << files[i].first.typed << "\n";
            return 1;
        }
    }
    // Reports the path as typed rather than the resolved file.
    std::cout << "wrote " << outPath.typed << " (" << clip.track.getNumSamples() << " samples at " << sampleRate << " Hz)\n";
    return 0;
}
