// zintra_rtf: real-time factor of processBlock per operating mode, channel
// count, sample rate and block size, next to the floor that the spectral
// stage's arithmetic sets.
//
//   zintra_rtf [--quick] [--side-by-side] [--gate-uri URI] [--seconds S] [--repeats N] [--markdown FILE]
//
// First comes the side-by-side figure: stereo, 48 kHz, blocks of 512, LIVE
// and full precision against Debian's LSP stereo gate (lsp-plugins-lv2),
// which zintra_lsp_gate_rtf hosts through the framework's LV2 format in a
// program of its own; the three are measured in turn, round after round, so
// that a busy machine slows them alike. --side-by-side stops after it;
// --gate-uri times another stereo LV2 plug-in in the gate's place. Without
// the gate's package the table says so and keeps Zintra's figures.
//
// Real-time factor = seconds of audio processed per second of CPU time of
// this thread (the best of N runs; higher is better, 1 is just real time).
// The floor counts, per second of audio, the network's multiply-adds (its
// non-zero weights only) and the FFTs of the spectral stage, and turns them
// into a time with this machine's measured rate for a plain multiply-add loop
// and for one 1024-point transform of the framework's FFT: the speed of a
// spectral stage that spent nothing beyond that arithmetic on this machine.
// A real transform is counted as half a complex one of the same length.

#include "BlockTiming.h"
#include "DemoClip.h"
#include "ParameterIDs.h"
#include "processor/ZintraProcessor.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <chrono>
#if defined(__x86_64__) && defined(__GNUC__)
 #include <immintrin.h>
#endif
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <tuple>
#include <sstream>

namespace
{
using zintra::bench::threadSeconds;

enum class Mode
{
    live,
    full,
    expander
};

const char* modeName (Mode m)
{
    return m == Mode::live ? "LIVE" : (m == Mode::full ? "full precision" : "full, model off (band expander)");
}

// Best-of-N real-time factor of processBlock on the demo snare track.
double realtimeFactor (Mode mode, int channels, double rate, int blockSize, double seconds, int repeats)
{
    const auto clip = zintra::demo::makeClip (rate, zintra::demo::Target::snare);
    const int clipLength = clip.track.getNumSamples() / blockSize * blockSize;
    const int total = std::max (blockSize, (int) (seconds * rate) / blockSize * blockSize);

    ZintraProcessor processor;
    auto layout = processor.getBusesLayout();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    processor.setBusesLayout (layout);
    processor.apvts.getParameter (zintra::paramID::live)->setValueNotifyingHost (mode == Mode::live ? 1.0f : 0.0f);
    if (mode == Mode::expander)
        for (auto& estimator : processor.estimators)
            estimator.loaded = false;
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    const double factor = zintra::bench::bestRealtimeFactor (
        rate, total, blockSize, repeats,
        [&]
        {
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, clip.track, 0, position, blockSize);
            position = (position + blockSize) % clipLength;
        },
        [&] { processor.processBlock (block, midi); });
    processor.cancelPendingUpdate();
    return factor;
}

// The arithmetic of one frame of one channel in full precision.
struct FrameWork
{
    double multiplyAdds = 0; // non-zero weights of the network, band analysis and synthesis
    int transforms = 2;      // one forward and one inverse 1024-point real FFT
};

FrameWork networkWork (const zintra::NeuralMaskEstimator& e)
{
    const auto nonZero = [] (const std::vector<float>& v)
    {
        return (double) std::count_if (v.begin(), v.end(), [] (float x) { return x != 0.0f; });
    };
    FrameWork w;
    const double H = e.hidden, K = e.bands;
    w.multiplyAdds = nonZero (e.bandAnalysis) + nonZero (e.bandSynthesis) // bands in, mask out
                     + H * K + K * H                                      // input and output layers
                     + 2 * (3 * H * H + 3 * H * H);                       // two GRUs: input and recurrent
    return w;
}

// Multiply-adds per second of a plain loop over data in the first-level cache,
// with independent accumulators so the compiler can keep the vector units
// busy; on x86-64 with AVX2 and FMA built for them, like the engine's widest
// kernel.
template <typename Loop>
double multiplyAddRate (Loop loop)
{
    constexpr int n = 96 * 96;
    std::vector<float> a ((size_t) n), b ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        a[(size_t) i] = 0.001f * (float) (i % 97);
        b[(size_t) i] = 0.002f * (float) (i % 89);
    }
    const int passes = 4000;
    double best = 1e30;
    volatile float sink = 0.0f;
    for (int r = 0; r < 5; ++r)
    {
        const double t0 = threadSeconds();
        sink = sink + loop (a.data(), b.data(), n, passes);
        best = std::min (best, threadSeconds() - t0);
    }
    return (double) n * passes / best;
}

float dotPasses (float* a, const float* b, int n, int passes)
{
    float total = 0.0f;
    for (int p = 0; p < passes; ++p)
    {
        float acc[16] {};
        for (int i = 0; i < n; i += 16)
            for (int j = 0; j < 16; ++j)
                acc[j] += a[i + j] * b[i + j];
        float s = 0.0f;
        for (float x : acc)
            s += x;
        total += s;
        a[0] = s * 1e-9f; // a new input each pass keeps the loop from being hoisted
    }
    return total;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Eight lanes, four independent fused multiply-add chains: what the engine's
// AVX2 kernel can issue at best.
__attribute__ ((target ("avx2,fma"))) float dotPassesAvx2 (float* a, const float* b, int n, int passes)
{
    float total = 0.0f;
    for (int p = 0; p < passes; ++p)
    {
        __m256 acc[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
        for (int i = 0; i < n; i += 32)
            for (int j = 0; j < 4; ++j)
                acc[j] = _mm256_fmadd_ps (_mm256_loadu_ps (a + i + 8 * j), _mm256_loadu_ps (b + i + 8 * j), acc[j]);
        alignas (32) float lanes[8];
        _mm256_store_ps (lanes, _mm256_add_ps (_mm256_add_ps (acc[0], acc[1]), _mm256_add_ps (acc[2], acc[3])));
        float s = 0.0f;
        for (float x : lanes)
            s += x;
        total += s;
        a[0] = s * 1e-9f;
    }
    return total;
}
#endif

double measuredMultiplyAddRate()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
        return multiplyAddRate (dotPassesAvx2);
#endif
    return multiplyAddRate (dotPasses);
}

// Seconds per 1024-point real transform: half a complex transform of the
// framework's FFT, since two real signals go through one complex transform
// (as the engine packs its two channels).
double measuredTransformSeconds()
{
    juce::dsp::FFT fft (10);
    std::vector<juce::dsp::Complex<float>> in (1024), out (1024);
    for (int i = 0; i < 1024; ++i)
        in[(size_t) i] = { std::sin (0.1f * (float) i), 0.0f };
    double best = 1e30;
    const int passes = 20000;
    for (int r = 0; r < 5; ++r)
    {
        const double t0 = threadSeconds();
        for (int p = 0; p < passes; ++p)
        {
            fft.perform (in.data(), out.data(), false);
            in[0] = out[1];
        }
        best = std::min (best, threadSeconds() - t0);
    }
    return best / passes / 2.0;
}
struct GateFigure
{
    double rtf = 0.0;
    juce::String missing; // why there is no figure, when there is none
};

// One measurement of the LSP gate in its own program; the CPU time is that
// program's processing thread, as for Zintra here.
GateFigure lspGateFactor (double seconds, const juce::String& uri)
{
    juce::ChildProcess child;
    juce::StringArray command { ZINTRA_LSP_GATE_RTF, "--rate", "48000", "--block", "512",
                                "--seconds", juce::String (seconds), "--repeats", "1" };
    if (uri.isNotEmpty())
        command.addArray ({ "--uri", uri });
    if (! child.start (command))
        return { 0.0, "could not start " + command[0] };
    const auto output = child.readAllProcessOutput().trim();
    child.waitForProcessToFinish (60000);
    if (output.startsWith ("rtf "))
        return { output.fromFirstOccurrenceOf ("rtf ", false, false).getDoubleValue(), {} };
    return { 0.0, output.fromFirstOccurrenceOf ("missing ", false, false) };
}

std::string sideBySide (double seconds, int repeats, const juce::String& gateUri)
{
    double live = 0.0, full = 0.0;
    GateFigure gate;
    for (int r = 0; r < repeats; ++r)
    {
        live = std::max (live, realtimeFactor (Mode::live, 2, 48000.0, 512, seconds, 1));
        full = std::max (full, realtimeFactor (Mode::full, 2, 48000.0, 512, seconds, 1));
        const auto g = lspGateFactor (seconds, gateUri);
        gate.missing = g.missing;
        gate.rtf = std::max (gate.rtf, g.rtf);
    }

    std::ostringstream out;
    out << std::fixed << std::setprecision (0)
        << "Side by side, stereo 48 kHz, blocks of 512 (best of " << repeats << " alternating rounds of "
        << std::setprecision (1) << seconds << " s):\n\n"
        << "| processor | real-time factor | against the LSP gate |\n|---|---|---|\n";
    const auto row = [&] (const char* name, double rtf)
    {
        out << "| " << name << " | " << std::setprecision (0) << rtf << " | ";
        if (gate.missing.isEmpty() && gate.rtf > 0.0)
            out << std::setprecision (2) << rtf / gate.rtf << "x |\n";
        else
            out << "- |\n";
    };
    row ("Zintra LIVE", live);
    row ("Zintra full precision", full);
    if (gate.missing.isEmpty() && gate.rtf > 0.0)
        out << "| LSP Gate Stereo (LV2) | " << std::setprecision (0) << gate.rtf << " | 1.00x |\n";
    else
        out << "\nThe LSP gate was not measured: " << gate.missing << "\n";
    out << "\n";
    return out.str();
}
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bool quick = false, sideBySideOnly = false;
    double seconds = 4.0;
    int repeats = 3;
    std::string markdownPath;
    juce::String gateUri;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg (argv[i]);
        if (arg == "--quick")
            quick = true;
        else if (arg == "--side-by-side")
            sideBySideOnly = true;
        else if (arg == "--gate-uri" && i + 1 < argc)
            gateUri = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof (argv[++i]);
        else if (arg == "--repeats" && i + 1 < argc)
            repeats = std::max (1, std::atoi (argv[++i]));
        else if (arg == "--markdown" && i + 1 < argc)
            markdownPath = argv[++i];
        else
        {
            std::cerr << "usage: zintra_rtf [--quick] [--side-by-side] [--gate-uri URI] [--seconds S] [--repeats N] [--markdown FILE]\n";
            return 1;
        }
    }

    std::vector<int> blocks { 32, 64, 128, 256, 512, 1024, 2048, 4096 };
    std::vector<double> rates { 44100.0, 48000.0, 96000.0 };
    if (quick)
    {
        blocks = { 32, 512, 4096 };
        seconds = std::min (seconds, 1.0);
        repeats = 1;
    }

    const auto pair = sideBySide (seconds, repeats, gateUri);
    std::cout << pair << std::flush;
    if (sideBySideOnly)
    {
        if (! markdownPath.empty())
            std::ofstream (markdownPath) << pair;
        return 0;
    }

    ZintraProcessor reference;
    const auto work = networkWork (reference.estimators[1]);
    const double macRate = measuredMultiplyAddRate();
    const double transformSeconds = measuredTransformSeconds();

    std::ostringstream md;
    md << pair << std::fixed;
    md << "Machine: plain multiply-add loop " << std::setprecision (2) << macRate / 1e9 << " G/s; one 1024-point real FFT (half a complex one) "
       << std::setprecision (2) << transformSeconds * 1e6 << " us. Network: " << std::setprecision (0)
       << work.multiplyAdds << " multiply-adds and " << work.transforms << " transforms per frame (256 samples) and channel.\n\n";

    md << "Floor of full precision (network and transforms only), per second of audio:\n\n";
    md << "| channels | rate (Hz) | multiply-adds (M/s) | transforms (/s) | floor real-time factor |\n|---|---|---|---|---|\n";
    for (int channels : { 1, 2 })
        for (double rate : rates)
        {
            const double frames = rate / 256.0 * channels;
            const double cpu = frames * (work.multiplyAdds / macRate + work.transforms * transformSeconds);
            md << "| " << channels << " | " << std::setprecision (0) << rate << " | " << std::setprecision (1)
               << frames * work.multiplyAdds / 1e6 << " | " << std::setprecision (0) << frames * work.transforms
               << " | " << std::setprecision (0) << 1.0 / cpu << " |\n";
        }
    md << "\nThe band expander's floor is the transforms alone; LIVE runs no transform.\n\n";
    std::cout << md.str() << std::flush;

    md << "Measured real-time factor (audio seconds per CPU second, best of " << repeats << " runs of "
       << std::setprecision (1) << seconds << " s):\n\n";
    std::cout << "Measured real-time factor (audio seconds per CPU second, best of " << repeats << " runs of "
              << std::setprecision (1) << seconds << " s):\n\n" << std::flush;

    std::ostringstream header;
    header << "| mode | channels | rate (Hz) |";
    for (int b : blocks)
        header << " " << b << " |";
    header << "\n|---|---|---|";
    for (size_t i = 0; i < blocks.size(); ++i)
        header << "---|";
    header << "\n";
    md << header.str();
    std::cout << header.str() << std::flush;

    std::map<std::tuple<Mode, int, double, int>, double> measured;
    for (Mode mode : { Mode::live, Mode::full, Mode::expander })
        for (int channels : { 1, 2 })
            for (double rate : rates)
            {
                std::ostringstream line;
                line << std::fixed << "| " << modeName (mode) << " | " << channels << " | " << std::setprecision (0) << rate << " |";
                for (int b : blocks)
                {
                    const double rtf = realtimeFactor (mode, channels, rate, b, seconds, repeats);
                    measured[{ mode, channels, rate, b }] = rtf;
                    line << " " << std::setprecision (0) << rtf << " |";
                }
                line << "\n";
                md << line.str();
                std::cout << line.str() << std::flush;
            }

    // The spectral stage's own cost is what full precision spends beyond LIVE
    // (the same time-domain chain runs in both), which is what the floor bounds.
    const int b = std::find (blocks.begin(), blocks.end(), 512) != blocks.end() ? 512 : blocks.front();
    std::ostringstream cmp;
    cmp << std::fixed << "\nSpectral stage against its floor, blocks of " << b
        << " (stage = CPU time of full precision minus that of LIVE):\n\n"
        << "| channels | rate (Hz) | full precision | spectral stage | floor | stage / floor time |\n|---|---|---|---|---|---|\n";
    for (int channels : { 1, 2 })
        for (double rate : rates)
        {
            const double full = measured[{ Mode::full, channels, rate, b }];
            const double live = measured[{ Mode::live, channels, rate, b }];
            const double stageCpu = std::max (1.0 / full - 1.0 / live, 1e-12);
            const double frames = rate / 256.0 * channels;
            const double floorCpu = frames * (work.multiplyAdds / macRate + work.transforms * transformSeconds);
            cmp << "| " << channels << " | " << std::setprecision (0) << rate << " | " << full << " | " << 1.0 / stageCpu
                << " | " << 1.0 / floorCpu << " | " << std::setprecision (1) << stageCpu / floorCpu << "x |\n";
        }
    const auto growth = [&] (int c1, double r1, int c2, double r2)
    { return measured[{ Mode::full, c1, r1, b }] / measured[{ Mode::full, c2, r2, b }]; };
    cmp << "\nGrowth of full precision's CPU time, blocks of " << b << ": 96 kHz costs " << std::setprecision (2)
        << growth (1, 48000.0, 1, 96000.0) << "x (mono) and " << growth (2, 48000.0, 2, 96000.0)
        << "x (stereo) what 48 kHz does; stereo costs " << growth (1, 48000.0, 2, 48000.0)
        << "x mono at 48 kHz (the two channels' masks share one pass over the weights).\n";

    // Cost per second of audio against mono 44.1 kHz in blocks of 512: it
    // should follow channels x rate and stay flat across block sizes.
    const std::vector<int> growthBlocks { 32, 512, 4096 };
    cmp << "\nGrowth of CPU time per second of audio, against mono 44.1 kHz in blocks of 512 (linear growth: "
           "channels x rate / 44.1 kHz; flat across block sizes):\n\n"
        << "| mode | channels | rate (Hz) | linear | 32 | 512 | 4096 |\n|---|---|---|---|---|---|---|\n";
    for (Mode mode : { Mode::live, Mode::full })
    {
        const double monoAt44k = measured[{ mode, 1, 44100.0, 512 }];
        for (int channels : { 1, 2 })
            for (double rate : { 44100.0, 96000.0 })
            {
                cmp << "| " << modeName (mode) << " | " << channels << " | " << std::setprecision (0) << rate << " | "
                    << std::setprecision (2) << channels * rate / 44100.0 << " |";
                for (int blockSize : growthBlocks)
                    cmp << " " << monoAt44k / measured[{ mode, channels, rate, blockSize }] << " |";
                cmp << "\n";
            }
    }
    md << cmp.str();
    std::cout << cmp.str() << std::flush;

    if (! markdownPath.empty())
        std::ofstream (markdownPath) << md.str();
    return 0;
}
