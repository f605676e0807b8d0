// zintra-evalrender: renders drum clips through ZintraProcessor in every
// operating mode, for tools/eval/eval.py; the usage text below (--help) says
// how to call it.
//
// DIR/manifest.txt lists one clip per line: NAME, a tab (or spaces) and SOURCE
// (0..3); NAME is a file name and may hold spaces. For each clip
// it reads DIR/NAME-target.wav and DIR/NAME-bleed.wav (mono, same rate and
// length) and writes, for each mode M and De-Bleed amount D:
//   OUT/NAME-chain-M-D.wav         processBlock's output for target + bleed,
//                                  latency removed (whole chain);
//   OUT/NAME-stage-M-D-target.wav  the spectral stage alone (full and
//   OUT/NAME-stage-M-D-bleed.wav   expander only): the gains it chose for each
//                                  frame of the mixture, applied to each stem.
// Modes: live (LIVE on), full (full precision), expander (full precision
// with the source's model switched off, so the band expander runs instead).

#include "BinaryData.h"
#include "CommandLine.h"
#include "DrumProfiles.h"
#include "ModelLookup.h"
#include "OfflineRender.h"
#include "StageGains.h"
#include "StrictUtf8.h"
#include "WavFiles.h"
#include "processor/ZintraProcessor.h"

#include <iostream>

namespace
{
const zintra::cli::Usage usage {
    "zintra-evalrender",
    "usage: zintra-evalrender --clips DIR --out DIR [--debleed 0,50,100]\n"
    "                         [--modes live,full,expander] [--block 512]\n"
    "\n"
    "Renders the clips that DIR/manifest.txt lists (one \"NAME SOURCE\" per line,\n"
    "with DIR/NAME-target.wav and DIR/NAME-bleed.wav) through the processor in\n"
    "each mode and at each De-Bleed amount, for tools/eval/eval.py. NAME may hold\n"
    "spaces; with a tab before SOURCE it is taken as written, spaces at its ends\n"
    "included.\n"
    "\n"
    "  --clips DIR          the clips and their manifest\n"
    "  --out DIR            where the renders go (created if missing)\n"
    "  --debleed LIST       De-Bleed amounts, comma-separated (default 0,50,100)\n"
    "  --modes LIST         live, full and/or expander, comma-separated\n"
    "                       (default all three)\n"
    "  --block N            samples per processed block (default 512)\n"
    "  -h, --help           show this help and exit\n"
};

// The stage alone, with the drum's compiled-in model or, for the expander
// road, without one.
zintra::render::FrameGains spectralGains (const juce::AudioBuffer<float>& mix, double sampleRate, int source,
                                          float depth, bool model)
{
    zintra::NeuralMaskEstimator estimator;
    if (model && ! zintra::loadModel (estimator, source, BinaryData::getNamedResource, {}))
        std::cerr << "no compiled-in model for drum source " << source << "\n";
    zintra::ModelMasks masks { estimator };
    return zintra::render::stageGains (mix.getReadPointer (0), mix.getNumSamples(), sampleRate, source, depth,
                                       model ? &masks : nullptr);
}

juce::AudioBuffer<float> applyGains (const juce::AudioBuffer<float>& stem, const zintra::render::FrameGains& gains)
{
    const auto out = zintra::render::applySpectralGains (stem.getReadPointer (0), stem.getNumSamples(), gains);
    juce::AudioBuffer<float> buffer (1, stem.getNumSamples());
    buffer.copyFrom (0, 0, out.data(), stem.getNumSamples());
    return buffer;
}

int fail (const juce::String& message)
{
    std::cerr << usage.tool << ": " << message << "\n";
    return 1;
}

struct Clip
{
    juce::String name;
    int source = 0;
    juce::AudioBuffer<float> target, bleed;
    double rate = 0.0;
};

bool readMono (const zintra::cli::PathArgument& file, juce::AudioBuffer<float>& buffer, double& rate,
               juce::String& error)
{
    if (! zintra::render::readAudioFile (file, buffer, rate, error))
        return false;
    if (buffer.getNumChannels() != 1)
        error = file.typed + " has " + juce::String (buffer.getNumChannels()) + " channels; clips must be mono";
    return error.isEmpty();
}

// A manifest line's NAME and SOURCE; NAME is empty when the line does not
// hold both. With a tab before SOURCE, NAME is all before it, as written
// (eval.py writes so, for names with spaces at their ends); else NAME is what
// comes before the blanks in front of SOURCE, trimmed.
std::pair<juce::String, juce::String> manifestFields (const juce::String& line)
{
    const auto text = line.trimEnd();
    const int tab = text.lastIndexOfChar ('\t');
    const int blank = tab >= 0 ? tab : text.lastIndexOfAnyOf (" ");
    if (blank < 0)
        return {};
    const auto name = text.substring (0, blank);
    return { tab >= 0 ? name : name.trim(), text.substring (blank + 1) };
}

// Every clip the manifest lists, read and checked before anything is
// rendered, so that a bad clip leaves no renders behind. False with `error`
// set to what was wrong first.
bool readClips (const zintra::cli::PathArgument& folder, std::vector<Clip>& clips, juce::String& error)
{
    if (! folder.file.isDirectory())
    {
        error = "no clips folder " + folder.typed;
        return false;
    }
    const auto manifest = folder.child ("manifest.txt");
    juce::MemoryBlock bytes;
    if (! manifest.file.existsAsFile() || ! manifest.file.loadFileAsData (bytes))
    {
        error = "no manifest.txt in the clips folder " + folder.typed;
        return false;
    }
    // Clip names become file names: text that is not UTF-8 would name others.
    if (! zintra::isStrictUtf8 ({ static_cast<const char*> (bytes.getData()), bytes.getSize() }))
    {
        error = manifest.typed + " is not UTF-8 text";
        return false;
    }

    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()));
    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].trim().isEmpty())
            continue;
        const auto [name, sourceText] = manifestFields (lines[i]);
        // A NAME with a "/" would put its renders outside the output folder.
        if (name.isEmpty() || name.containsChar ('/') || ! sourceText.containsOnly ("0123456789")
            || sourceText.length() != 1 || sourceText.getIntValue() >= zintra::profile::numSources)
        {
            error = manifest.typed + " line " + juce::String (i + 1) + ": expected NAME SOURCE with a file name and SOURCE 0.."
                    + juce::String (zintra::profile::numSources - 1) + ", not \"" + lines[i].trim() + "\"";
            return false;
        }

        Clip clip;
        clip.name = name;
        clip.source = sourceText.getIntValue();
        double bleedRate = 0.0;
        if (! readMono (folder.child (clip.name + "-target.wav"), clip.target, clip.rate, error)
            || ! readMono (folder.child (clip.name + "-bleed.wav"), clip.bleed, bleedRate, error))
            return false;
        if (clip.rate != bleedRate || clip.target.getNumSamples() != clip.bleed.getNumSamples())
        {
            error = clip.name + ": target and bleed differ in rate or length";
            return false;
        }
        clips.push_back (std::move (clip));
    }

    if (clips.empty())
        error = manifest.typed + " lists no clips";
    return error.isEmpty();
}
} // namespace

int main (int argc, char* argv[])
{
    zintra::cli::PathArgument clipsDir, outDir;
    juce::StringArray depths { "0", "50", "100" }, modes { "live", "full", "expander" };
    int blockSize = 512;

    namespace cli = zintra::cli;
    const cli::Options options {
        { "--clips", cli::path (clipsDir) },
        { "--out", cli::path (outDir) },
        { "--debleed",
          [&] (const juce::String& value) {
              depths = juce::StringArray::fromTokens (value, ",", "");
              depths.removeEmptyStrings();
              if (depths.isEmpty())
                  return juce::String ("expected amounts such as 0,50,100");
              for (const auto& depth : depths)
              {
                  double amount = 0.0;
                  if (const auto problem = cli::number (amount, 0.0, 100.0) (depth); problem.isNotEmpty())
                      return problem;
              }
              return juce::String();
          } },
        { "--modes",
          [&] (const juce::String& value) {
              modes = juce::StringArray::fromTokens (value, ",", "");
              modes.removeEmptyStrings();
              if (modes.isEmpty())
                  return juce::String ("expected modes such as live,full");
              for (const auto& mode : modes)
                  if (mode != "live" && mode != "full" && mode != "expander")
                      return "unknown mode " + mode;
              return juce::String();
          } },
        { "--block", cli::wholeNumber (blockSize, 1, 1 << 20) },
    };
    if (const auto status = cli::readOptions (argc, argv, usage, options))
        return *status;
    if (clipsDir.isEmpty() || outDir.isEmpty())
        return cli::usageError (usage, "--clips and --out are required");

    std::vector<Clip> clips;
    juce::String error;
    if (! readClips (clipsDir, clips, error))
        return fail (error);

    if (! outDir.file.createDirectory())
        return fail ("cannot create " + outDir.typed);
    const auto write = [&outDir] (const juce::String& fileName, const juce::AudioBuffer<float>& buffer, double rate) {
        const auto file = outDir.child (fileName);
        return zintra::render::writeFloatWav (file.file, buffer, rate) ? juce::String() : "cannot write " + file.typed;
    };

    for (const auto& clip : clips)
    {
        const auto& name = clip.name;
        const int source = clip.source;
        const double rate = clip.rate;
        juce::AudioBuffer<float> mix (clip.target);
        mix.addFrom (0, 0, clip.bleed, 0, 0, clip.bleed.getNumSamples());

        for (const auto& mode : modes)
            for (const auto& depthText : depths)
            {
                const float depth = depthText.getFloatValue();
                const bool model = mode != "expander";
                const auto tag = name + "-" + "%s-" + mode + "-" + depthText;

                zintra::render::Settings settings;
                settings.sampleRate = rate;
                settings.blockSize = blockSize;
                settings.source = source;
                settings.values["debleed"] = depth;
                settings.values["live"] = mode == "live" ? 1.0f : 0.0f;
                if (! model)
                    settings.configure = [source] (ZintraProcessor& p) { p.estimators[(size_t) source].loaded = false; };

                const auto chain = zintra::render::renderThroughPlugin (mix, nullptr, settings, error);
                if (chain.getNumSamples() == 0)
                    return fail (name + ": " + error);
                if (error = write (tag.replace ("%s", "chain") + ".wav", chain, rate); error.isNotEmpty())
                    return fail (error);

                if (mode == "live")
                    continue;
                const auto gains = spectralGains (mix, rate, source, depth / 100.0f, model);
                if (error = write (tag.replace ("%s", "stage") + "-target.wav", applyGains (clip.target, gains), rate);
                    error.isEmpty())
                    error = write (tag.replace ("%s", "stage") + "-bleed.wav", applyGains (clip.bleed, gains), rate);
                if (error.isNotEmpty())
                    return fail (error);
            }
        std::cout << name << " rendered\n" << std::flush;
    }
    return 0;
}
