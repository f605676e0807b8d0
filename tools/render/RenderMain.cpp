// zintra-render: runs a WAV file through the Zintra processor offline.
//
//   zintra-render --in drums.wav --out cleaned.wav [--sidechain kick.wav]
//                 [--block 512] [--source kick|snare|bottom|toms|0..3]
//                 [--set id=value]...
//
// Values given with --set are in the parameter's real units (dB, ms, %, 0/1).
// The output keeps the input's length, rate and channels; the plug-in's
// reported latency is removed so the result lines up with the input.

#include "OfflineRender.h"

#include "WavFiles.h"

#include <iostream>

namespace
{
int fail (const juce::String& message)
{
    std::cerr << "zintra-render: " << message << "\n";
    return 1;
}

std::optional<int> parseSource (const juce::String& text)
{
    const juce::StringArray names { "kick", "snare", "bottom", "toms" };
    if (const int index = names.indexOf (text.toLowerCase()); index >= 0)
        return index;
    if (text.containsOnly ("0123456789") && text.isNotEmpty() && text.getIntValue() <= 3)
        return text.getIntValue();
    return std::nullopt;
}

} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String inPath, outPath, sidechainPath;
    zintra::render::Settings settings;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (i + 1 >= argc)
            return fail ("missing value after " + arg);
        const juce::String value (argv[++i]);

        if (arg == "--in")
            inPath = value;
        else if (arg == "--out")
            outPath = value;
        else if (arg == "--sidechain")
            sidechainPath = value;
        else if (arg == "--block")
            settings.blockSize = value.getIntValue();
        else if (arg == "--source")
        {
            settings.source = parseSource (value);
            if (! settings.source)
                return fail ("unknown drum source " + value);
        }
        else if (arg == "--set" && value.contains ("="))
            settings.values[value.upToFirstOccurrenceOf ("=", false, false)] =
                value.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        else
            return fail ("unknown option " + arg);
    }

    if (inPath.isEmpty() || outPath.isEmpty())
        return fail ("usage: zintra-render --in IN.wav --out OUT.wav [--sidechain SC.wav] [--block N] "
                     "[--source kick|snare|bottom|toms] [--set id=value]...");

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::AudioBuffer<float> input, sidechain;
    juce::String error;

    if (! zintra::render::readAudioFile (cwd.getChildFile (inPath), input, settings.sampleRate, error))
        return fail (error);

    if (sidechainPath.isNotEmpty())
    {
        double sidechainRate = 0.0;
        if (! zintra::render::readAudioFile (cwd.getChildFile (sidechainPath), sidechain, sidechainRate, error))
            return fail (error);
        if (sidechainRate != settings.sampleRate)
            return fail ("the sidechain's sample rate differs from the input's");
    }

    const auto output = zintra::render::renderThroughPlugin (
        input, sidechainPath.isNotEmpty() ? &sidechain : nullptr, settings, error);
    if (output.getNumChannels() == 0)
        return fail (error);

    if (! zintra::render::writeFloatWav (cwd.getChildFile (outPath), output, settings.sampleRate))
        return fail ("cannot write " + outPath);

    std::cout << "rendered " << input.getNumSamples() << " samples at " << settings.sampleRate
              << " Hz to " << outPath << "\n";
    return 0;
}
