// zintra-evalrender: renders drum clips through ZintraProcessor in every
// operating mode, for tools/eval/eval.py; the usage text below (--help) says
// how to call it.
//
// DIR/manifest.txt lists one clip per line: NAME SOURCE (0..3). For each clip
// it reads DIR/NAME-target.wav and DIR/NAME-bleed.wav (mono, same rate and
// length) and writes, for each mode M and De-Bleed amount D:
//   OUT/NAME-chain-M-D.wav         processBlock's output for target + bleed,
//                                  latency removed (whole chain);
//   OUT/NAME-stage-M-D-target.wav  the spectral stage alone (full and
//   OUT/NAME-stage-M-D-bleed.wav   expander only): the gains it chose for each
//                                  frame of the mixture, applied to each stem.
// Modes: live (LIVE on), full (full precision), expander (full precision
// with the source's model switched off, so the band expander runs instead).

#include "BleedMeasure.h"
#include "CommandLine.h"
#include "DrumProfiles.h"
#include "OfflineRender.h"
#include "StftEngine.h"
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
    "each mode and at each De-Bleed amount, for tools/eval/eval.py.\n"
    "\n"
    "  --clips DIR          the clips and their manifest\n"
    "  --out DIR            where the renders go (created if missing)\n"
    "  --debleed LIST       De-Bleed amounts, comma-separated (default 0,50,100)\n"
    "  --modes LIST         live, full and/or expander, comma-separated\n"
    "                       (default all three)\n"
    "  --block N            samples per processed block (default 512)\n"
    "  -h, --help           show this help and exit\n"
};

constexpr int hop = zintra::StftEngine::hopSize;
constexpr int stageLatency = zintra::StftEngine::latency;

using Gains = std::vector<std::vector<float>>;

// The spectral stage is linear once its gains are known, so the gains it
// chose for the mixture, applied to a stem through the same STFT, are exactly
// that stem's share of the stage's output.
Gains spectralGains (const juce::AudioBuffer<float>& mix, double sampleRate, int source, float depth, bool model)
{
    const int frames = (mix.getNumSamples() + stageLatency) / hop + 1;

    ZintraProcessor processor;
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    processor.setBusesLayout (layout);
    if (! model)
        processor.estimators[(size_t) source].loaded = false;
    processor.sourceIndex = source;
    processor.setRateAndBufferSizeDetails (sampleRate, hop);
    processor.prepareToPlay (sampleRate, hop);
    processor.cancelPendingUpdate();
    processor.setSpectralParams (source, depth, false, false);

    std::vector<float> block ((size_t) hop);
    Gains gains;
    for (int frame = 0; frame < frames; ++frame)
    {
        std::fill (block.begin(), block.end(), 0.0f);
        const int start = frame * hop;
        const int available = juce::jlimit (0, hop, mix.getNumSamples() - start);
        std::copy_n (mix.getReadPointer (0) + std::min (start, mix.getNumSamples()), available, block.begin());
        float* channels[] = { block.data() };
        processor.processSpectralStage (channels, 1, hop);
        const auto& g = processor.spectralEngine().gain[0];
        gains.emplace_back (std::begin (g), std::end (g));
    }
    return gains;
}

// The stage's share of one stem, lined up with the input.
juce::AudioBuffer<float> applyGains (const juce::AudioBuffer<float>& stem, const Gains& gains)
{
    const int length = stem.getNumSamples();
    const int padded = (int) gains.size() * hop;
    const auto work = zintra::render::applySpectralGains (stem, gains, padded);

    juce::AudioBuffer<float> out (1, length);
    out.clear();
    const int usable = std::max (0, std::min (length, padded - stageLatency));
    out.copyFrom (0, 0, work.data() + stageLatency, usable);
    return out;
}

bool readMono (const juce::File& file, juce::AudioBuffer<float>& buffer, double& rate)
{
    juce::String error;
    if (! zintra::render::readAudioFile (file, buffer, rate, error))
    {
        std::cerr << file.getFullPathName() << ": " << error << "\n";
        return false;
    }
    if (buffer.getNumChannels() != 1)
    {
        std::cerr << file.getFullPathName() << ": clips must be mono\n";
        return false;
    }
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::String clipsDir, outDir;
    juce::StringArray depths { "0", "50", "100" }, modes { "live", "full", "expander" };
    int blockSize = 512;

    namespace cli = zintra::cli;
    const cli::Options options {
        { "--clips", cli::text (clipsDir) },
        { "--out", cli::text (outDir) },
        { "--debleed",
          [&] (const juce::String& value) {
              depths = juce::StringArray::fromTokens (value, ",", "");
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

    const juce::File clips (clipsDir), out (outDir);
    out.createDirectory();
    juce::StringArray lines;
    lines.addLines (clips.getChildFile ("manifest.txt").loadFileAsString());

    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line.trim(), " ", "");
        if (fields.size() < 2)
            continue;
        const auto name = fields[0];
        const int source = fields[1].getIntValue();
        if (source < 0 || source >= zintra::profile::numSources)
        {
            std::cerr << name << ": drum source must be 0.." << zintra::profile::numSources - 1 << "\n";
            return 1;
        }

        juce::AudioBuffer<float> target, bleed;
        double rate = 0.0, bleedRate = 0.0;
        if (! readMono (clips.getChildFile (name + "-target.wav"), target, rate)
            || ! readMono (clips.getChildFile (name + "-bleed.wav"), bleed, bleedRate))
            return 1;
        if (rate != bleedRate || target.getNumSamples() != bleed.getNumSamples())
        {
            std::cerr << name << ": target and bleed differ in rate or length\n";
            return 1;
        }

        juce::AudioBuffer<float> mix (target);
        mix.addFrom (0, 0, bleed, 0, 0, bleed.getNumSamples());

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

                juce::String error;
                const auto chain = zintra::render::renderThroughPlugin (mix, nullptr, settings, error);
                if (chain.getNumSamples() == 0)
                {
                    std::cerr << name << ": " << error << "\n";
                    return 1;
                }
                zintra::render::writeFloatWav (out.getChildFile (tag.replace ("%s", "chain") + ".wav"), chain, rate);

                if (mode == "live")
                    continue;
                const auto gains = spectralGains (mix, rate, source, depth / 100.0f, model);
                zintra::render::writeFloatWav (out.getChildFile (tag.replace ("%s", "stage") + "-target.wav"),
                                               applyGains (target, gains), rate);
                zintra::render::writeFloatWav (out.getChildFile (tag.replace ("%s", "stage") + "-bleed.wav"),
                                               applyGains (bleed, gains), rate);
            }
        std::cout << name << " rendered\n" << std::flush;
    }
    return 0;
}
