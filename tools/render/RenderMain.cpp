// zintra-render: runs a WAV file through the Zintra processor offline; the
// usage text below (--help) says how.

#include "CommandLine.h"
#include "DrumSources.h"
#include "OfflineRender.h"
#include "ParameterValues.h"
#include "WavFiles.h"

#include <iostream>

namespace
{
// usage.tool prefixes every error message that fail prints.
const zintra::cli::Usage usage {
    "zintra-render",
    "usage: zintra-render --in IN.wav --out OUT.wav [--sidechain SC.wav] [--block N]\n"
    "                     [--source kick|snare|bottom|toms|0..3] [--set id=value]...\n"
    "\n"
    "Runs a mono or stereo WAV file through the Zintra processor at the file's\n"
    "sample rate and writes a 32-bit float WAV file of the same length, with the\n"
    "plug-in's reported latency removed so that it lines up with the input.\n"
    "\n"
    "  --in IN.wav          the track to process\n"
    "  --out OUT.wav        where to write the result\n"
    "  --sidechain SC.wav   a sidechain input at the same sample rate\n"
    "  --block N            samples per processed block (default 512)\n"
    "  --source NAME        drum source: kick, snare, bottom, toms or 0..3\n"
    "  --set id=value       a parameter by ID in its real units (dB, ms, %, 0/1),\n"
    "                       within its range, e.g. --set debleed=80 --set live=1;\n"
    "                       may be repeated\n"
    "  -h, --help           show this help and exit\n"
};

// Prints "zintra-render: message" to stderr without the usage text and gives exit status 1.
int fail (const juce::String& message)
{
    std::cerr << usage.tool << ": " << message << "\n";
    return 1;
}

// Takes a source name (the text is lower-cased before comparing it with each idSuffix) or a bare
// index below numSources. "-1" and "1.5" fail the digit test, and a leading zero is accepted, so
// "02" gives 2.
std::optional<int> parseSource (const juce::String& text)
{
    for (int s = 0; s < zintra::profile::numSources; ++s)
        if (text.toLowerCase() == zintra::drumSources[s].idSuffix)
            return s;
    if (text.containsOnly ("0123456789") && text.isNotEmpty() && text.getIntValue() < zintra::profile::numSources)
        return text.getIntValue();
    return std::nullopt;
}
} // namespace

int main (int argc, char* argv[])
{
    zintra::cli::PathArgument inPath, outPath, sidechainPath;
    zintra::render::Settings settings;

    namespace cli = zintra::cli;
    // Each option maps to a handler that returns an empty string on success and an error message
    // otherwise, as the --source lambda shows; --block is limited to 1..1048576.
    const cli::Options options {
        { "--in", cli::filePath (inPath) },
        { "--out", cli::filePath (outPath) },
        { "--sidechain", cli::filePath (sidechainPath) },
        { "--block", cli::wholeNumber (settings.blockSize, 1, 1 << 20) },
        { "--source",
          [&] (const juce::String& value) {
              // An unknown name leaves source unset, which is what the message test below relies
              // on.
              settings.source = parseSource (value);
              return settings.source ? juce::String() : "unknown drum source " + value;
          } },
        { "--set", cli::parameterValue (settings.values, zintra::render::checkParameterValue) },
    };
    // When readOptions returns a status, main returns it unchanged without rendering.
    if (const auto status = cli::readOptions (argc, argv, usage, options))
        return *status;
    if (inPath.isEmpty() || outPath.isEmpty())
        return cli::usageError (usage, "--in and --out are required");

    // Created only after the arguments have been checked, and kept until main returns, so the
    // framework stays initialised for reading, rendering and writing.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::AudioBuffer<float> input, sidechain;
    juce::String error;

    // Overwrites the default rate with the file's own, so the render runs at the file's rate.
    if (! zintra::render::readAudioFile (inPath, input, settings.sampleRate, error))
        return fail (error);

    if (! sidechainPath.isEmpty())
    {
        double sidechainRate = 0.0;
        if (! zintra::render::readAudioFile (sidechainPath, sidechain, sidechainRate, error))
            return fail (error);
        // The rates are compared exactly; no resampling is done.
        if (sidechainRate != settings.sampleRate)
            return fail ("the sidechain's sample rate differs from the input's");
    }

    // The sidechain is passed only when one was named; otherwise the plug-in's sidechain bus is
    // disabled.
    const auto output = zintra::render::renderThroughPlugin (
        input, ! sidechainPath.isEmpty() ? &sidechain : nullptr, settings, error);
    // An empty buffer is renderThroughPlugin's failure signal; a buffer read successfully always
    // has channels, so a real result is never empty.
    if (output.getNumChannels() == 0)
        return fail (error);

    // Writes to the resolved file but names the path as typed in the message.
    if (! zintra::render::writeFloatWav (outPath.file, output, settings.sampleRate))
        return fail ("cannot write " + outPath.typed);

    std::cout << "rendered " << input.getNumSamples() << " samples at " << settings.sampleRate
              << " Hz to " << outPath.typed << "\n";
    return 0;
}
