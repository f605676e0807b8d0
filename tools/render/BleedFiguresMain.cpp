// zintra-bleedfigures: how much bleed the full-precision path removes; the
// usage text below (--help) says how, BleedMeasure.h what is measured.

#include "BleedMeasure.h"
#include "CommandLine.h"
#include "DemoClip.h"
#include "DrumProfiles.h"
#include "ParameterValues.h"
#include "WavFiles.h"

#include <iostream>

namespace
{
const zintra::cli::Usage usage {
    "zintra-bleedfigures",
    "usage: zintra-bleedfigures --demo snare|kick [--clips-per-target 4] [--debleed 50]\n"
    "                           [--set id=value]...\n"
    "       zintra-bleedfigures --source 0..3 --clips DIR [--debleed 50] [--set id=value]...\n"
    "\n"
    "Measures how much bleed the full-precision path removes, pooled over clips.\n"
    "\n"
    "  --demo NAME             synthesise clips with a snare or kick target\n"
    "  --clips-per-target N    how many clips --demo makes (default 4)\n"
    "  --clips DIR             read every NAME-target.wav in DIR with its\n"
    "                          NAME-bleed.wav (mono, of one rate and length)\n"
    "                          and NAME-hits.txt (one hit start per line, in\n"
    "                          samples, first on the line)\n"
    "  --source N              drum source of the clips in DIR: 0 kick, 1 snare,\n"
    "                          2 snare bottom, 3 toms\n"
    "  --debleed PERCENT       the De-Bleed amount (default 50)\n"
    "  --set id=value          any other parameter by ID in its real units;\n"
    "                          may be repeated\n"
    "  -h, --help              show this help and exit\n"
};

// One line of figures pooled over all the clips. Bleed reductions are printed to one decimal; the
// target change and SI-SDR gain are printed to two.
void print (const char* what, const zintra::render::BleedEnergies& e)
{
    std::cout << what << " (" << e.clips << " clips). Spectral stage: bleed removed " << juce::String (e.bleedReductionDb(), 1)
              << " dB overall, " << juce::String (e.bleedReductionInHitsDb(), 1) << " dB within 100 ms of hits, "
              << juce::String (e.bleedReductionBetweenHitsDb(), 1) << " dB between hits; target in hits "
              << juce::String (e.targetChangeInHitsDb(), 2) << " dB. Whole chain: SI-SDR gain of the output "
              << juce::String (e.meanSiSdrGainDb(), 2) << " dB\n";
}

// One hit start per line, in samples, inside the clip, as the line's first
// field (the evaluation's clips add a velocity after it); false with `error`
// set at the first line that does not start with one.
bool readHits (const zintra::cli::PathArgument& file, int length, std::vector<int>& hits, juce::String& error)
{
    // A missing hits file is an error, not a clip without hits.
    if (! file.file.existsAsFile())
    {
        error = "no " + file.typed;
        return false;
    }
    juce::StringArray lines;
    lines.addLines (file.file.loadFileAsString());
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        if (line.isEmpty())
            continue;
        // Only the first field, split on spaces or tabs, is read. For "1200 0.8", start is "1200".
        const auto start = juce::StringArray::fromTokens (line, " \t", "")[0];
        // Digits only, so no sign or decimal point is accepted. At most ten digits keeps the
        // 64-bit value from overflowing, and the value must be below `length`, so anything that
        // passes fits in an int. With length 48000, "47999" is kept and "48000" is rejected.
        if (! start.containsOnly ("0123456789") || start.length() > 10 || start.getLargeIntValue() >= length)
        {
            error = file.typed + " line " + juce::String (i + 1) + ": \"" + line
                    + "\" does not start with a sample index inside the clip";
            return false;
        }
        // Hits keep the file's order; they are neither sorted nor deduplicated.
        hits.push_back (start.getIntValue());
    }
    return true;
}

int fail (const juce::String& message)
{
    std::cerr << usage.tool << ": " << message << "\n";
    return 1;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String demo;
    zintra::cli::PathArgument clipsDir;
    // A source of -1 means --source was not given; the check after reading the options relies on
    // it.
    int source = -1, clipsPerTarget = 4;
    // Parameter ID to value in real units; --debleed writes the key "debleed" into the same map
    // that --set fills.
    std::map<juce::String, float> values;

    namespace cli = zintra::cli;
    const cli::Options options {
        { "--demo", cli::oneOf (demo, { "snare", "kick" }) },
        { "--clips", cli::path (clipsDir) },
        { "--source", cli::wholeNumber (source, 0, zintra::profile::numSources - 1) },
        { "--clips-per-target", cli::wholeNumber (clipsPerTarget, 1, 1000) },
        { "--debleed",
          [&] (const juce::String& value) {
              // The amount is stored only when it parses and lies in 0..100; otherwise the problem
              // text is returned and nothing changes.
              double debleed = 0.0;
              auto problem = cli::number (debleed, 0.0, 100.0) (value);
              if (problem.isEmpty())
                  values["debleed"] = (float) debleed;
              return problem;
          } },
        { "--set", cli::parameterValue (values, zintra::render::checkParameterValue) },
    };
    if (const auto status = cli::readOptions (argc, argv, usage, options))
        return *status;
    // When --demo is given, the demo branch runs and any --clips or --source is ignored.
    if (demo.isEmpty() && (clipsDir.isEmpty() || source < 0))
        return cli::usageError (usage, "give --demo, or --clips with --source");

    zintra::render::BleedEnergies pooled;

    // Demo clips are always made and measured at 48 kHz.
    if (demo.isNotEmpty())
    {
        const auto target = demo == "kick" ? zintra::demo::Target::kick : zintra::demo::Target::snare;
        // One clip per seed, with seeds 1 to clipsPerTarget; the default of 4 gives seeds 1, 2, 3
        // and 4.
        for (int seed = 1; seed <= clipsPerTarget; ++seed)
        {
            const auto clip = zintra::demo::makeClip (48000.0, target, -20.0f, (juce::uint32) seed);
            // A kick demo is measured as drum source 0 and a snare demo as source 1, the same
            // numbering that --source uses.
            pooled.add (zintra::render::measureBleed (clip.target, clip.bleed, clip.hitStarts, 48000.0,
                                                      target == zintra::demo::Target::kick ? 0 : 1, values));
        }
        print (demo.toRawUTF8(), pooled);
        return 0;
    }

    if (! clipsDir.file.isDirectory())
        return fail ("no clips folder " + clipsDir.typed);
    juce::StringArray targetFiles;
    juce::String error;
    const juce::String targetEnding ("-target.wav");
    if (! zintra::cli::filesEndingWith (clipsDir, targetEnding, targetFiles, error))
        return fail (error);
    if (targetFiles.isEmpty())
        return fail ("no NAME-target.wav clips in " + clipsDir.typed);

    for (const auto& targetFile : targetFiles)
    {
        // For "tom 3-target.wav" the name is "tom 3", and its partners are "tom 3-bleed.wav" and
        // "tom 3-hits.txt".
        const auto name = targetFile.dropLastCharacters (targetEnding.length());
        juce::AudioBuffer<float> target, bleed;
        double rate = 0.0, bleedRate = 0.0;
        std::vector<int> hits;
        // The first clip that fails to read stops the run, so no figures are printed for clips
        // already measured. Hits are checked against the target's length.
        if (! zintra::render::readAudioFile (clipsDir.child (targetFile), target, rate, error)
            || ! zintra::render::readAudioFile (clipsDir.child (name + "-bleed.wav"), bleed, bleedRate, error)
            || ! readHits (clipsDir.child (name + "-hits.txt"), target.getNumSamples(), hits, error))
            return fail (error);
        // Rate, length and channel count are checked only after all three files have been read.
        if (rate != bleedRate || target.getNumSamples() != bleed.getNumSamples()
            || target.getNumChannels() != 1 || bleed.getNumChannels() != 1)
            return fail (name + ": the target and bleed stems must be mono, of one rate and length");
        // Every clip is measured with the same source and parameter values, and its energies are
        // added to the pool.
        pooled.add (zintra::render::measureBleed (target, bleed, hits, rate, source, values));
    }

    // The figures are labelled with the folder as the user typed it.
    print (clipsDir.typed.toRawUTF8(), pooled);
    return 0;
}
