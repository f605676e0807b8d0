// zintra_lsp_gate_rtf: real-time factor of Debian's LSP stereo gate
// (lsp-plugins-lv2), hosted through the framework's LV2 format, on the same
// kind of drum track and timing as zintra_rtf. zintra_rtf runs it between
// its own measurements; on its own:
//
//   zintra_lsp_gate_rtf [--rate R] [--block N] [--channels 2] [--seconds S] [--repeats N]
//
// Prints "rtf VALUE", or "missing REASON" and exit status 2 when the gate
// cannot be loaded (the package is not installed).

#include <juce_audio_processors/juce_audio_processors.h>

#include <ctime>
#include <iostream>
#include <random>

namespace
{
const char* const gateUri = "http://lsp-plug.in/plugins/lv2/gate_stereo";

double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1e-9 * (double) ts.tv_nsec;
}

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
        else if (arg != "--channels")
        {
            std::cerr << "usage: zintra_lsp_gate_rtf [--rate R] [--block N] [--seconds S] [--repeats N]\n";
            return 1;
        }
    }

    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, gateUri);
    if (found.isEmpty())
    {
        std::cout << "missing " << gateUri << " not found (Debian package lsp-plugins-lv2)\n";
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
    double best = 1e30;
    int position = 0;
    for (int r = 0; r < repeats; ++r)
    {
        double spent = 0.0;
        for (int done = 0; done < total; done += block)
        {
            buffer.clear();
            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, track, c, position, block);
            position = (position + block) % trackLength;
            const double t0 = threadSeconds();
            gate->processBlock (buffer, midi);
            spent += threadSeconds() - t0;
        }
        best = std::min (best, spent);
    }
    gate->releaseResources();
    std::cout << "rtf " << (double) total / rate / std::max (best, 1e-12) << "\n";
    return 0;
}
