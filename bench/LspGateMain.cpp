// zintra_lsp_gate_rtf: real-time factor of Debian's LSP stereo gate
// (lsp-plugins-lv2), hosted through the framework's LV2 format, on the same
// kind of drum track and timing as zintra_rtf. zintra_rtf runs it between
// its own measurements; on its own:
//
//   zintra_lsp_gate_rtf [--rate R] [--block N] [--seconds S] [--repeats N] [--uri URI]
//
// --uri names another stereo LV2 plug-in to time in the gate's place.
// Prints "rtf VALUE", or "missing REASON" and exit status 2 when the gate
// cannot be loaded (the package is not installed).

#include "BlockTiming.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <random>

namespace
{
const char* const lspGateUri = "http://lsp-plug.in/plugins/lv2/gate_stereo";

// Hits of decaying noise four times a second over a quiet bed: the gate opens
// and closes as it would on a close-miked drum.
juce::AudioBuffer<float> drumTrack (double rate, int channels)
{
    const int length = (int) (2.0 * rate);
    juce::AudioBuffer<float> track (channels, length);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    const int period = (int) (0.25 * rate);
    for (int i = 0; i < length; ++i)
    {
        const float t = (float) (i % period) / (float) rate;
        const float level = 0.7f * std::exp (-t * 25.0f) + 0.004f;
        for (int c = 0; c < channels; ++c)
            track.setSample (c, i, dist (rng) * level);
    }
    return track;
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    double rate = 48000.0, seconds = 4.0;
    int block = 512, repeats = 3;
    juce::String gateUri = lspGateUri;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg (argv[i]);
        if (arg == "--rate")
            rate = std::atof (argv[i + 1]);
        else if (arg == "--block")
            block = std::max (1, std::atoi (argv[i + 1]));
        else if (arg == "--seconds")
            seconds = std::atof (argv[i + 1]);
        else if (arg == "--repeats")
            repeats = std::max (1, std::atoi (argv[i + 1]));
        else if (arg == "--uri")
            gateUri = argv[i + 1];
        else
        {
            std::cerr << "usage: zintra_lsp_gate_rtf [--rate R] [--block N] [--seconds S] [--repeats N] [--uri URI]\n";
            return 1;
        }
    }

    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, gateUri);
    if (found.isEmpty())
    {
        std::cout << "missing " << gateUri << " not found (is Debian's lsp-plugins-lv2 installed?)\n";
        return 2;
    }

    juce::String error;
    auto gate = format.createInstanceFromDescription (*found[0], rate, block, error);
    if (gate == nullptr)
    {
        std::cout << "missing " << gateUri << " did not load: " << error << "\n";
        return 2;
    }

    const int channels = 2;
    auto layout = gate->getBusesLayout();
    gate->setPlayConfigDetails (channels, channels, rate, block);
    gate->prepareToPlay (rate, block);
    (void) layout;

    const auto track = drumTrack (rate, channels);
    const int trackLength = track.getNumSamples() / block * block;
    const int total = std::max (block, (int) (seconds * rate) / block * block);
    juce::AudioBuffer<float> buffer (std::max (channels, gate->getTotalNumInputChannels()), block);
    juce::MidiBuffer midi;
    int position = 0;
    const double factor = zintra::bench::bestRealtimeFactor (
        rate, total, block, repeats,
        [&]
        {
            buffer.clear();
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, track, c, position, block);
            position = (position + block) % trackLength;
        },
        [&] { gate->processBlock (buffer, midi); });
    gate->releaseResources();
    std::cout << "rtf " << factor << "\n";
    return 0;
}
