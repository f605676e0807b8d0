#include "AllocationCounter.h"
#include "BadSampleAtSwitch.h"
#include "BufferChecks.h"
#include "LockCounter.h"
#include "SeamChecks.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace
{
using zintra::test::allFinite;
using zintra::test::largestDifference;

struct Format
{
    friend void PrintTo (const Format& f, std::ostream* os) { *os << f.name; }

    const char* name;
    std::function<std::unique_ptr<juce::AudioPluginFormat>()> make;
    juce::String bundle;
    juce::String identifier; // what findAllTypesForFile takes
    // VST3 keeps the processor's parameter order and skews. LV2 (as the
    // framework writes and hosts it) has neither: parameters come back in
    // lilv's order, normalised linearly over their range, with the
    // lv2:enabled port added as a host-side bypass.
    bool keepsOrderAndSkew;
    juce::StringArray programNames;
    // The host's bypass is a port of its own (LV2's lv2:enabled), not the
    // plug-in's "Bypass" parameter as in VST3.
    bool hasEnablePort;
    // The framework's LV2 host passes a block longer than the prepared one
    // on to the plug-in; VST3 forbids such a block.
    bool passesLongerBlocks;
};

struct ExpectedParameter
{
    const char* name;
    float start, end, defaultValue; // real units
    float normalisedDefault;        // through the parameter's skew
};

const ExpectedParameter expectedParameters[] = {
    { "De-Bleed", 0, 100, 50, 0.5f },
    { "Reduction", -90, 0, -18, 0.6073f },
    { "Threshold", -80, 0, -30, 0.625f },
    { "Sustain", 20, 2000, 800, 0.6889f },
    { "Live", 0, 1, 0, 0.0f },
    { "Punch", 0, 100, 20, 0.2f },
    { "Listen Removed", 0, 1, 0, 0.0f },
    { "Ghost Notes", 0, 1, 0, 0.0f },
    { "Sidechain", 0, 1, 0, 0.0f },
    { "Bypass", 0, 1, 0, 0.0f },
    { "Gate Attack", 0, 50, 0, 0.0f },
    { "Gate Hold", 0, 500, 30, 0.3245f },
    { "Gate Tolerance", 0, 24, 8, 0.3333f },
    { "Gate Lookahead", 0, 1, 1, 1.0f },
    { "Kick Detector Low Cut", 20, 5000, 35, 0.3102f },
    { "Kick Detector High Cut", 80, 20000, 160, 0.1689f },
    { "Snare Detector Low Cut", 20, 5000, 140, 0.4718f },
    { "Snare Detector High Cut", 80, 20000, 1200, 0.3954f },
    { "Snare Bottom Detector Low Cut", 20, 5000, 150, 0.4795f },
    { "Snare Bottom Detector High Cut", 80, 20000, 1600, 0.4363f },
    { "Toms Detector Low Cut", 20, 5000, 70, 0.3955f },
    { "Toms Detector High Cut", 80, 20000, 900, 0.3576f },
    { "Output Gain", -60, 12, 0, 0.6445f },
};

Format formats[] = {
    { "VST3", [] { return std::make_unique<juce::VST3PluginFormat>(); }, ZINTRA_VST3_BUNDLE, ZINTRA_VST3_BUNDLE, true,
      {}, false, false },
    { "LV2", [] { return std::make_unique<juce::LV2PluginFormat>(); }, ZINTRA_LV2_BUNDLE,
      "https://tervalisco.com/plugins/zintra", false, { "Default" }, true, true },
};

juce::AudioBuffer<float> noise (int numSamples, int numChannels = 2, int seed = 3)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

enum class Sidechain
{
    // The bus disabled: the framework's LV2 host then leaves its ports
    // unconnected, as the LV2 description allows any host to.
    unconnected,
    connected
};

class HostTest : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        const auto& f = GetParam();
        format = f.make();

        // LV2 hosts find plug-ins by URI on their search path; put the
        // freshly built bundle's folder there.
        format->searchPathsForPlugins (juce::FileSearchPath (juce::File (f.bundle).getParentDirectory().getFullPathName()),
                                       false, false);

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, f.identifier);
        ASSERT_EQ (found.size(), 1) << "no plug-in found in " << f.bundle;
        description = *found[0];

        instance = makeInstance (sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
    }

    void TearDown() override
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
        format.reset();
    }

    std::unique_ptr<juce::AudioPluginInstance> makeInstance (double rate, int block)
    {
        juce::String error;
        auto made = format->createInstanceFromDescription (description, rate, block, error);
        EXPECT_NE (made, nullptr) << error;
        return made;
    }

    void prepare (Sidechain sidechain, double rate = sampleRate, int block = blockSize)
    {
        auto layout = instance->getBusesLayout();
        if (layout.inputBuses.size() > 1)
            layout.inputBuses.getReference (1) = sidechain == Sidechain::connected ? juce::AudioChannelSet::mono()
                                                                                  : juce::AudioChannelSet::disabled();
        ASSERT_TRUE (instance->setBusesLayout (layout));
        instance->prepareToPlay (rate, block);
        settle (block);
    }

    void prepareWithSidechain() { prepare (Sidechain::connected); }

    // Prepared as a host prepares before it plays, with no run of its own,
    // so the test's first block is the instance's first. An LV2 instance
    // finishes its start on its own message thread, and runs that begin at
    // once do not always take the parameters set before them at the same
    // block, so the run waits until that surely is done.
    void prepareFresh()
    {
        auto layout = instance->getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
        instance->setBusesLayout (layout);
        instance->prepareToPlay (sampleRate, blockSize);
        if (GetParam().hasEnablePort)
            juce::Thread::sleep (100);
    }

    // A new instance in full precision, its sidechain unconnected.
    void renewInFullPrecision()
    {
        instance = makeInstance (sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
        prepare (Sidechain::unconnected);
        ASSERT_EQ (instance->getLatencySamples(), 1024);
    }

    // Parameter changes reach the plug-in with the next block, and the host
    // learns a new latency from the message loop (VST3) or from the latency
    // port after a block (LV2), so give both a chance.
    void settle (int block = blockSize)
    {
        run (noise (block), nullptr, block);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
        run (noise (block), nullptr, block);
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name,
                                                   const juce::AudioProcessorParameter* skip = nullptr)
    {
        for (auto* p : instance->getParameters())
            if (p != skip && p->getName (100) == name)
                return p;
        return nullptr;
    }

    // Zintra's own "Bypass" parameter, which the editor, automation and
    // presets set; in LV2 the host's enable port is a second one.
    juce::AudioProcessorParameter* pluginBypass()
    {
        return parameterNamed ("Bypass", GetParam().hasEnablePort ? instance->getBypassParameter() : nullptr);
    }

    void setParameter (const juce::String& name, float normalised)
    {
        auto* p = parameterNamed (name, GetParam().hasEnablePort ? instance->getBypassParameter() : nullptr);
        ASSERT_NE (p, nullptr) << name;
        p->setValueNotifyingHost (normalised);
    }

    // Runs `signal` (two main channels) through the instance in host-sized
    // blocks, with `sidechain` (one channel) on the sidechain bus when it is
    // enabled, or silence, and returns the main output.
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& signal,
                                  const juce::AudioBuffer<float>* sidechain = nullptr, int block = blockSize)
    {
        const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        const int sidechainChannel = instance->getTotalNumInputChannels() > 2 ? 2 : -1;
        juce::AudioBuffer<float> out (2, signal.getNumSamples());
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;

        for (int start = 0; start < signal.getNumSamples(); start += block)
        {
            const int length = std::min (block, signal.getNumSamples() - start);
            buffer.setSize (channels, length, false, false, true);
            buffer.clear();
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, signal, c, start, length);
            if (sidechain != nullptr && sidechainChannel >= 0)
                buffer.copyFrom (sidechainChannel, 0, *sidechain, 0, start, length);
            instance->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, start, buffer, c, 0, length);
        }
        return out;
    }

    // Runs samples [from, to) of `signal` through the instance and puts its
    // output in the same samples of `out`.
    void runPart (const juce::AudioBuffer<float>& signal, juce::AudioBuffer<float>& out, int from, int to,
                  int block = blockSize)
    {
        juce::AudioBuffer<float> part (2, to - from);
        for (int c = 0; c < 2; ++c)
            part.copyFrom (c, 0, signal, c, from, to - from);
        const auto processed = run (part, nullptr, block);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, from, processed, c, 0, to - from);
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (HostTest, ListsTheParametersInOrderWithNamesAndDefaults)
{
    EXPECT_EQ (description.name, "Zintra");
    EXPECT_EQ (description.manufacturerName, "TerValisco");

    juce::Array<juce::AudioProcessorParameter*> params;
    for (auto* p : instance->getParameters())
        if (GetParam().keepsOrderAndSkew || p != instance->getBypassParameter())
            params.add (p);
    ASSERT_EQ (params.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.name);
        auto* p = params[i];
        if (! GetParam().keepsOrderAndSkew)
        {
            p = parameterNamed (expected.name, instance->getBypassParameter());
            ASSERT_NE (p, nullptr);
        }
        EXPECT_EQ (p->getName (100), expected.name);

        const float normalised = GetParam().keepsOrderAndSkew
                                     ? expected.normalisedDefault
                                     : (expected.defaultValue - expected.start) / (expected.end - expected.start);
        EXPECT_NEAR (p->getDefaultValue(), normalised, 0.001f);
        EXPECT_NEAR (p->getValue(), normalised, 0.001f);
    }
}

TEST_P (HostTest, OffersStereoInAndOutWithAnOptionalSidechain)
{
    ASSERT_GE (instance->getBusCount (true), 2);
    ASSERT_GE (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    auto layout = instance->getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (instance->checkBusesLayoutSupported (layout));
}

TEST_P (HostTest, ReportsFullPrecisionLatency)
{
    prepareWithSidechain();
    EXPECT_EQ (instance->getLatencySamples(), 1024);
}

TEST_P (HostTest, ProcessesAudioInLiveAndFullPrecision)
{
    for (const bool live : { false, true })
    {
        SCOPED_TRACE (live ? "live" : "full precision");
        auto* liveParameter = parameterNamed ("Live");
        ASSERT_NE (liveParameter, nullptr);
        liveParameter->setValueNotifyingHost (live ? 1.0f : 0.0f);
        prepareWithSidechain();
        settle();
        EXPECT_EQ (instance->getLatencySamples(), live ? 0 : 1024);

        const auto input = noise (blockSize * 16);
        const auto output = run (input);
        bool finite = true;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                finite = finite && std::isfinite (output.getSample (c, i));
        EXPECT_TRUE (finite);
        EXPECT_GT (output.getRMSLevel (0, 0, output.getNumSamples()), 0.001f);
    }
}

TEST_P (HostTest, UnconnectedSidechainProcessesLikeASilentOne)
{
    const auto input = noise (blockSize * 24);
    std::vector<int> runBlocks { blockSize };
    if (GetParam().passesLongerBlocks)
        runBlocks.push_back (blockSize * 4);

    for (const bool live : { false, true })
        for (const int runBlock : runBlocks)
        {
            SCOPED_TRACE (juce::String (live ? "live" : "full precision") + ", blocks of " + juce::String (runBlock));
            std::vector<juce::AudioBuffer<float>> outputs;

            for (const auto sidechain : { Sidechain::unconnected, Sidechain::connected })
            {
                instance = makeInstance (sampleRate, blockSize);
                ASSERT_NE (instance, nullptr);
                setParameter ("Live", live ? 1.0f : 0.0f);
                prepare (sidechain);
                ASSERT_EQ (instance->getTotalNumInputChannels(), sidechain == Sidechain::connected ? 3 : 2);
                outputs.push_back (run (input, nullptr, runBlock));
            }

            EXPECT_TRUE (allFinite (outputs[0]));
            EXPECT_GT (outputs[0].getRMSLevel (0, 0, outputs[0].getNumSamples()), 0.001f);
            EXPECT_EQ (largestDifference (outputs[0], outputs[1]), 0.0f);
        }
}

TEST_P (HostTest, GateFollowsAFedSidechain)
{
    // Steady noise on the track, and a sidechain that hits for 20 ms every
    // 250 ms. Following the track, the gate treats all of it alike; following
    // the sidechain, it keeps the track far louder just after each hit than
    // late between hits.
    constexpr int period = 12000, hitLength = 960;
    const auto input = noise (period * 8);
    auto hits = noise (input.getNumSamples(), 1, 11);
    juce::AudioBuffer<float> silence (1, input.getNumSamples());
    silence.clear();
    for (int i = 0; i < hits.getNumSamples(); ++i)
        if (i % period >= hitLength)
            hits.setSample (0, i, 0.0f);

    const auto afterHitsOverLateGaps = [&] (const juce::AudioBuffer<float>& output)
    {
        double afterHits = 0.0, lateGaps = 0.0;
        for (int start = period; start < output.getNumSamples(); start += period)
        {
            afterHits += output.getRMSLevel (0, start, hitLength);
            lateGaps += output.getRMSLevel (0, start + period / 2, period / 3);
        }
        return afterHits / std::max (lateGaps, 1.0e-9);
    };

    std::vector<double> ratios;
    for (const auto* sidechain : { &silence, &hits })
    {
        instance = makeInstance (sampleRate, blockSize);
        ASSERT_NE (instance, nullptr);
        setParameter ("Live", 1.0f);
        setParameter ("Sidechain", 1.0f);
        setParameter ("Sustain", 0.0f); // the shortest release, 20 ms
        prepare (Sidechain::connected);
        const auto output = run (input, sidechain);
        EXPECT_TRUE (allFinite (output));
        ratios.push_back (afterHitsOverLateGaps (output));
    }

    EXPECT_LT (ratios[0], 1.5);
    EXPECT_GT (ratios[1], 3.0);
}

struct BypassCase
{
    const char* what;
    bool pluginBypass; // Zintra's own parameter (editor, automation, preset)
    bool hostBypass;   // the host's bypass: LV2's enable port at 0
};

TEST_P (HostTest, BypassedAudioIsDelayedByTheReportedLatency)
{
    const BypassCase cases[] = {
        { "plug-in's Bypass on, host enabled", true, false },
        { "host bypass, plug-in's Bypass off", false, true },
        { "both", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (renewInFullPrecision());
        const int latency = instance->getLatencySamples();

        auto* own = pluginBypass();
        auto* host = instance->getBypassParameter();
        ASSERT_NE (own, nullptr);
        ASSERT_NE (host, nullptr);
        own->setValueNotifyingHost (c.pluginBypass ? 1.0f : 0.0f);
        if (host != own)
            host->setValueNotifyingHost (c.hostBypass ? 1.0f : 0.0f);
        else if (c.hostBypass)
            host->setValueNotifyingHost (1.0f);
        settle();

        const auto input = noise (blockSize * 8);
        const auto output = run (input);
        // Skip what was still in the delay ring from the blocks above.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency; i < output.getNumSamples(); ++i)
                ASSERT_FLOAT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << ch << ", " << i;
    }
}

// Bypass flipped while audio plays, through the built plug-in: on, off and
// on again, by the plug-in's own parameter and by the host.
TEST_P (HostTest, BypassSwitchesSoundClean)
{
    const BypassCase cases[] = {
        { "plug-in's Bypass", true, false },
        { "host bypass", false, true },
    };
    const int ms = (int) (sampleRate / 1000);
    const int ramp = 10 * ms; // the plug-in's crossfade, 10 ms
    const int blocksEach = 24;
    const int seams[] = { blocksEach * blockSize, 2 * blocksEach * blockSize, 3 * blocksEach * blockSize };
    const auto input = noise (4 * blocksEach * blockSize, 2, 9);

    ASSERT_NO_FATAL_FAILURE (renewInFullPrecision());
    const auto neverBypassed = run (input);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NO_FATAL_FAILURE (renewInFullPrecision());
        const int latency = instance->getLatencySamples();
        auto* bypass = c.pluginBypass ? pluginBypass() : instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);

        juce::AudioBuffer<float> output (2, input.getNumSamples());
        for (int part = 0; part < 4; ++part)
        {
            bypass->setValueNotifyingHost (part % 2 == 1 ? 1.0f : 0.0f);
            runPart (input, output, part * blocksEach * blockSize, (part + 1) * blocksEach * blockSize);
        }

        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE (zintra::test::longestZeroRun (output, ch, 2 * latency), 1) << "channel " << ch;

        const auto replay = zintra::test::findReplay (input, output, 2 * latency, { latency });
        EXPECT_EQ (replay.at, -1) << "the input at lag " << replay.lag << " plays again at sample " << replay.at;

        const auto inputHigh = zintra::test::highBandPower (input, sampleRate);
        const auto processedHigh = zintra::test::highBandPower (neverBypassed, sampleRate);
        const auto outHigh = zintra::test::highBandPower (output, sampleRate);
        for (const int s : seams)
            for (int w = s - 5 * ms; w < s + ramp + 5 * ms; w += ms)
            {
                const double allowed = std::max (zintra::test::windowSum (inputHigh, w, 5 * ms, latency),
                                                 zintra::test::windowSum (processedHigh, w, 5 * ms));
                EXPECT_LE (10.0 * std::log10 (zintra::test::windowSum (outHigh, w, 5 * ms) / allowed), 3.0)
                    << "window at " << w;
            }

        // Bypassed, once faded: exactly the input delayed by the latency;
        // back on, the chain as if never bypassed.
        for (const int s : { seams[0], seams[2] })
            for (int ch = 0; ch < 2; ++ch)
                for (int i = s + ramp; i < s + blocksEach * blockSize && i < output.getNumSamples(); ++i)
                    ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i - latency)) << ch << ", " << i;

        juce::AudioBuffer<float> resumed (2, blocksEach * blockSize - ramp - 50 * ms), clean (resumed);
        for (int ch = 0; ch < 2; ++ch)
        {
            resumed.copyFrom (ch, 0, output, ch, seams[1] + ramp + 50 * ms, resumed.getNumSamples());
            clean.copyFrom (ch, 0, neverBypassed, ch, seams[1] + ramp + 50 * ms, resumed.getNumSamples());
        }
        EXPECT_LE (zintra::test::residualDb (resumed, clean, 0), -60.0);
    }
}

// The plug-in's chunk as the framework's base64 encodes it, with the drum
// source, one digit, changed from the snare to the kick; empty if there is
// no such chunk.
juce::String kickInEncodedChunk (const juce::String& encoded)
{
    juce::MemoryBlock chunk;
    if (! chunk.fromBase64Encoding (encoded))
        return {};
    auto* bytes = static_cast<char*> (chunk.getData());
    const std::string_view text (bytes, chunk.getSize());
    const auto at = text.find ("source=\"1\"");
    if (at == std::string_view::npos)
        return {};
    bytes[at + 8] = '0';
    return chunk.toBase64Encoding();
}

// The instance's state with the kick for its drum source, as a host restores
// a session or a preset while audio plays. The framework's hosts wrap the
// plug-in's chunk: VST3 in an XML element with the component's state, LV2
// in a Turtle state string.
juce::MemoryBlock stateWithTheKick (juce::AudioPluginInstance& instance, bool lv2)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    if (lv2)
    {
        auto turtle = saved.toString();
        const auto start = turtle.indexOf ("StateString> \"") + 14;
        const auto end = turtle.indexOf (start, "\"");
        const auto kick = kickInEncodedChunk (turtle.substring (start, end));
        if (start < 14 || end < 0 || kick.isEmpty())
            return {};
        turtle = turtle.replaceSection (start, end - start, kick);
        return { turtle.toRawUTF8(), turtle.getNumBytesAsUTF8() };
    }

    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;
    const auto kick = component != nullptr ? kickInEncodedChunk (component->getAllSubText()) : juce::String();
    if (kick.isEmpty())
        return {};
    component->deleteAllTextElements();
    component->addTextElement (kick);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary (*xml, changed);
    return changed;
}

// A bad sample around each switch, through the built plug-in as a host
// drives it: a processing instance plays it as the admitted sample. Each run
// takes a fresh instance, and LV2 ones must wait for their start, so LV2
// takes blocks of 37 and 512 and every other offset; the processor's own
// test takes every block length and offset.
class HostBadSampleTest : public HostTest
{
protected:
    static constexpr int seam = 8192;
    static constexpr int forget = 4800 + 1024; // 100 ms, once through full precision's delay

    // A fresh instance in the state before the switch, which it makes
    // between the blocks that meet at the seam.
    juce::AudioBuffer<float> runAcross (zintra::test::SwitchAround what, const juce::AudioBuffer<float>& signal, int block)
    {
        using zintra::test::SwitchAround;
        instance = makeInstance (sampleRate, blockSize);
        setParameter ("Live", what == SwitchAround::liveOff ? 1.0f : 0.0f);
        pluginBypass()->setValueNotifyingHost (what == SwitchAround::bypassOff ? 1.0f : 0.0f);
        prepareFresh();
        const auto kick = stateWithTheKick (*instance, GetParam().hasEnablePort);
        EXPECT_GT (kick.getSize(), 0u);

        juce::AudioBuffer<float> out (2, signal.getNumSamples());
        runPart (signal, out, 0, seam, block);
        switch (what)
        {
            case SwitchAround::liveOff: setParameter ("Live", 0.0f); break;
            case SwitchAround::liveOn: setParameter ("Live", 1.0f); break;
            case SwitchAround::sourceChange: instance->setStateInformation (kick.getData(), (int) kick.getSize()); break;
            case SwitchAround::bypassOn: pluginBypass()->setValueNotifyingHost (1.0f); break;
            case SwitchAround::bypassOff: pluginBypass()->setValueNotifyingHost (0.0f); break;
        }
        runPart (signal, out, seam, signal.getNumSamples(), block);
        if (what == SwitchAround::sourceChange)
            EXPECT_EQ (stateWithTheKick (*instance, GetParam().hasEnablePort).getSize(), 0u) << "no snare left to change";
        instance->releaseResources();
        return out;
    }

    void expectAdmittedAround (zintra::test::SwitchAround what)
    {
        const bool lv2 = GetParam().hasEnablePort;
        const int ramp = 480; // the plug-in's 10 ms fades
        const auto offsets = zintra::test::badSampleOffsets (lv2 ? 300 : 150);
        auto input = noise (seam + offsets.back() + forget + 1024, 2, 17);
        for (size_t k = 0; k < offsets.size(); ++k)
            input.setSample ((int) (k % 2), seam + offsets[k], 0.0f);

        for (const int block : lv2 ? std::vector<int> { 37, 512 } : std::vector<int> { 1, 37, 512 })
        {
            SCOPED_TRACE ("blocks of " + std::to_string (block));
            const auto silentThere = runAcross (what, input, block);
            for (size_t k = 0; k < offsets.size(); ++k)
            {
                const int at = seam + offsets[k], channel = (int) (k % 2);
                auto withLimit = input;
                withLimit.setSample (channel, at, zintra::test::badValuesAtSwitch[3].admitted);
                const auto limitThere = runAcross (what, withLimit, block);
                for (const auto& bad : zintra::test::badValuesAtSwitch)
                {
                    SCOPED_TRACE (std::string (bad.name) + " at " + std::to_string (offsets[k]));
                    auto withBad = input;
                    withBad.setSample (channel, at, bad.value);
                    const auto out = runAcross (what, withBad, block);
                    const auto& admitted = bad.admitted == 0.0f ? silentThere : limitThere;
                    const auto breach = zintra::test::firstBreach (out, admitted, what, seam, ramp, at + forget);
                    EXPECT_EQ (breach.at, -1) << breach.what << " at " << breach.at - seam
                                              << " from the switch, channel " << breach.channel;
                }
            }
        }
    }
};

TEST_P (HostBadSampleTest, LiveOff) { expectAdmittedAround (zintra::test::SwitchAround::liveOff); }
TEST_P (HostBadSampleTest, LiveOn) { expectAdmittedAround (zintra::test::SwitchAround::liveOn); }
TEST_P (HostBadSampleTest, SourceChange) { expectAdmittedAround (zintra::test::SwitchAround::sourceChange); }
TEST_P (HostBadSampleTest, BypassOn) { expectAdmittedAround (zintra::test::SwitchAround::bypassOn); }
TEST_P (HostBadSampleTest, BypassOff) { expectAdmittedAround (zintra::test::SwitchAround::bypassOff); }

// The largest magnitude above 6 kHz (an eighth-order Butterworth
// high-pass) of channel 0 in [from, to), in dB.
double peakAbove6kHzDb (const juce::AudioBuffer<float>& b, double rate, int from, int to)
{
    juce::IIRFilter sections[4];
    const double qs[] = { 0.50980, 0.60134, 0.89998, 2.56292 };
    for (int k = 0; k < 4; ++k)
        sections[k].setCoefficients (juce::IIRCoefficients::makeHighPass (rate, 6000.0, qs[k]));
    float peak = 0.0f;
    for (int i = 0; i < std::min (to, b.getNumSamples()); ++i)
    {
        float y = b.getSample (0, i);
        for (auto& section : sections)
            y = section.processSingleSampleRaw (y);
        if (i >= from)
            peak = std::max (peak, std::abs (y));
    }
    return 20.0 * std::log10 (peak + 1.0e-20);
}

// 220 Hz and 1 kHz, steady.
juce::AudioBuffer<float> steadyTone (int numSamples, double rate)
{
    juce::AudioBuffer<float> tone (2, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / rate;
        const auto x = (float) (0.25 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t)
                                + 0.25 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t));
        tone.setSample (0, i, x);
        tone.setSample (1, i, x);
    }
    return tone;
}

struct ParameterSwitch
{
    const char* name; // null for another drum source, which a restored state brings
    float from, to;   // normalised
    // How far above the output without the switch its high band may rise.
    // A switch between two running signals crossfades, so it adds no more
    // than the transition table allows (3 dB). A knob moves a stage's own
    // gain, which ramps or follows its smoothing (the output gain's 20 ms
    // linear ramp and the punch shaper's 1.5 ms smoothing add up to about
    // 22 dB, at -70 dB and below), and another drum source restarts the chain,
    // whose gate and expanders start from nothing as it fades in (about
    // 10 dB, at -86 dB and below); a cut from one signal to another adds 50
    // to 90 dB.
    double limitDb;
};

// Every switch a user can make while a steady tone plays, each parameter
// jumped between two blocks as automation does: none adds anything above
// 6 kHz, where the tone has nothing, beyond what the output has there with
// the parameter held at either value.
TEST_P (HostTest, SwitchesAddNothingAbove6kHzToASteadyTone)
{
    const ParameterSwitch switches[] = {
        { "Listen Removed", 0, 1, 3 }, { "Listen Removed", 1, 0, 3 }, { "Live", 0, 1, 3 }, { "Live", 1, 0, 3 },
        { "Bypass", 0, 1, 3 }, { "Bypass", 1, 0, 3 }, { nullptr, 0, 0, 30 }, { "Ghost Notes", 0, 1, 3 },
        { "Sidechain", 0, 1, 3 }, { "Gate Lookahead", 1, 0, 3 },
        { "Reduction", 0.6073f, 0, 30 }, { "Sustain", 0.6889f, 0, 30 }, { "Threshold", 0.625f, 1, 30 },
        { "De-Bleed", 0.5f, 1, 30 }, { "De-Bleed", 0.5f, 0, 30 }, { "Punch", 0.2f, 1, 30 },
        { "Gate Attack", 0, 1, 30 }, { "Gate Hold", 0.3245f, 0, 30 }, { "Gate Tolerance", 0.3333f, 1, 30 },
        { "Snare Detector Low Cut", 0.4718f, 1, 30 }, { "Snare Detector High Cut", 0.3954f, 0, 30 },
        { "Output Gain", 0.6445f, 1, 30 },
    };
    const int seam = 94 * blockSize;
    const int ms = (int) (sampleRate / 1000);
    const auto tone = steadyTone (seam + 20 * blockSize, sampleRate);
    // The window covers the longest switch, LIVE's: a fade out, full
    // precision's refill and a fade in.
    const int from = seam - 20 * ms, to = seam + 60 * ms;

    for (const float live : { 0.0f, 1.0f })
        for (const auto& sw : switches)
        {
            const juce::String name = sw.name != nullptr ? sw.name : "Snare to Kick";
            if (live > 0.5f && name == "Live")
                continue;
            const auto what = (sw.name != nullptr ? name + " " + juce::String (sw.from) + " to " + juce::String (sw.to)
                                                  : name)
                              + (live > 0.5f ? ", LIVE" : ", full precision");
            SCOPED_TRACE (what);
            // The peak above 6 kHz around the seam of a render that starts
            // with the parameter at `value` and, at `switchAt`, switches.
            const auto peakAround = [&] (float value, int switchAt)
            {
                instance = makeInstance (sampleRate, blockSize);
                setParameter ("Live", live);
                if (sw.name != nullptr)
                    setParameter (sw.name, value);
                prepareFresh();
                const auto kick = stateWithTheKick (*instance, GetParam().hasEnablePort);
                EXPECT_GT (kick.getSize(), 0u);
                juce::AudioBuffer<float> out (2, tone.getNumSamples());
                runPart (tone, out, 0, switchAt < 0 ? tone.getNumSamples() : switchAt);
                if (switchAt >= 0)
                {
                    if (sw.name != nullptr)
                        setParameter (sw.name, sw.to);
                    else
                        instance->setStateInformation (kick.getData(), (int) kick.getSize());
                    runPart (tone, out, switchAt, tone.getNumSamples());
                }
                instance->releaseResources();
                return peakAbove6kHzDb (out, sampleRate, from, to);
            };

            const double switched = peakAround (sw.from, seam);
            const double heldBefore = peakAround (sw.from, -1);
            const double heldAfter = sw.name != nullptr ? peakAround (sw.to, -1) : peakAround (sw.from, 0);
            std::printf ("[ figures  ] %s, %s: above 6 kHz %.1f dB around the switch, %.1f / %.1f dB held\n",
                         GetParam().name, what.toRawUTF8(), switched, heldBefore, heldAfter);
            EXPECT_LE (switched, std::max (heldBefore, heldAfter) + sw.limitDb);
        }
}

struct AllocationCase
{
    bool live;
    int block;
    double rate;
    Sidechain sidechain;
};

TEST_P (HostTest, ProcessCallsDoNotAllocateOnceWarmedUp)
{
    std::vector<AllocationCase> cases;
    for (const bool live : { false, true })
        for (const int block : { 64, 512 })
            for (const double rate : { 44100.0, 96000.0 })
                for (const auto sidechain : { Sidechain::unconnected, Sidechain::connected })
                    cases.push_back ({ live, block, rate, sidechain });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.live ? "live, " : "full precision, ") + juce::String (c.block) + " samples, "
                      + juce::String (c.rate) + " Hz, sidechain "
                      + (c.sidechain == Sidechain::connected ? "connected" : "unconnected"));
        instance = makeInstance (c.rate, c.block);
        ASSERT_NE (instance, nullptr);
        setParameter ("Live", c.live ? 1.0f : 0.0f);
        prepare (c.sidechain, c.rate, c.block);

        const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
        auto buffer = noise (c.block, channels);
        juce::MidiBuffer midi;
        for (int n = 0; n < 20; ++n)
            instance->processBlock (buffer, midi);

        zintra::test::AllocationCounter counter;
        for (int n = 0; n < 200; ++n)
            instance->processBlock (buffer, midi);
        EXPECT_EQ (counter.count(), 0);
    }
}

struct BlockCost
{
    long allocations = 0, locks = 0;
};

// A LIVE flip changes the latency the host has to learn; a Listen Removed
// flip runs the cleaned and the removed signal side by side while it fades.
// The blocks that carry either (fades, switch) cost the audio thread no more
// than blocks after any other parameter change: no allocation, and no lock
// beyond the ones the format's framework takes around every block.
TEST_P (HostTest, BlocksWhereLiveOrListenRemovedFlipsNeitherAllocateNorLock)
{
    if (! zintra::test::LockCounter::available())
        GTEST_SKIP() << "the sanitizer owns pthread's locks in this build";

    for (const juce::String flippedName : { "Live", "Listen Removed" })
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (flippedName + (bypassed ? ", bypassed" : ", processing"));
            instance = makeInstance (sampleRate, blockSize);
            ASSERT_NE (instance, nullptr);
            setParameter ("Bypass", bypassed ? 1.0f : 0.0f);
            prepare (Sidechain::unconnected);

            const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
            auto buffer = noise (blockSize, channels);
            juce::MidiBuffer midi;
            // Longer than both fades and full precision's refill.
            const auto costOfTheNextBlocks = [&]
            {
                BlockCost cost;
                zintra::test::AllocationCounter allocations;
                zintra::test::LockCounter locks;
                for (int n = 0; n < 8; ++n)
                    instance->processBlock (buffer, midi);
                cost.allocations = allocations.count();
                cost.locks = locks.count();
                return cost;
            };

            for (int n = 0; n < 20; ++n)
                instance->processBlock (buffer, midi);

            for (int flip = 0; flip < 4; ++flip)
            {
                const bool on = flip % 2 == 0;
                SCOPED_TRACE (on ? "on" : "off");
                setParameter ("Punch", flip % 2 == 0 ? 0.3f : 0.2f);
                const auto otherChange = costOfTheNextBlocks();
                setParameter (flippedName, on ? 1.0f : 0.0f);
                const auto flipped = costOfTheNextBlocks();

                EXPECT_EQ (otherChange.allocations, 0);
                EXPECT_EQ (flipped.allocations, 0);
                EXPECT_EQ (flipped.locks, otherChange.locks);

                settle();
                EXPECT_EQ (instance->getLatencySamples(), on && flippedName == "Live" ? 0 : 1024);
            }
        }
}

TEST_P (HostTest, StateSavedByOneInstanceRestoresIntoAnother)
{
    prepareWithSidechain();
    for (auto* p : instance->getParameters())
        if (p != instance->getBypassParameter() && p->getName (100) != "Bypass")
        {
            const bool isSwitch = p->getNumSteps() == 2;
            p->setValueNotifyingHost (p->getValue() > 0.5f ? (isSwitch ? 0.0f : 0.25f) : (isSwitch ? 1.0f : 0.75f));
        }
    settle();

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    std::vector<float> values;
    for (auto* p : instance->getParameters())
        values.push_back (p->getValue());

    juce::String error;
    auto first = std::exchange (instance, format->createInstanceFromDescription (description, sampleRate, blockSize, error));
    ASSERT_NE (instance, nullptr) << error;
    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    // LV2 hosts learn restored values from the plug-in's output during a run.
    prepareWithSidechain();

    const auto& params = instance->getParameters();
    ASSERT_EQ (params.size(), (int) values.size());
    for (int i = 0; i < params.size(); ++i)
        EXPECT_NEAR (params[i]->getValue(), values[(size_t) i], 0.002f) << params[i]->getName (100);

    // The instance properties travel inside the plug-in's own chunk; the
    // second instance saving exactly what it was given shows they arrived.
    juce::MemoryBlock savedAgain;
    instance->getStateInformation (savedAgain);
    EXPECT_EQ (savedAgain, saved);
    first->releaseResources();
}

// A component state as the framework's VST3 wrapper ends one: the
// processor's chunk, then the size of the wrapper's private data and its
// "JUCEPrivateData" mark. Here 90 bytes whose chunk claims to run on and
// whose private-data size is more than the whole state, which the wrapper's
// unsigned arithmetic wraps into the size it hands the processor.
juce::MemoryBlock stateWithPrivateDataSize (juce::uint64 privateDataSize)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (0x7fffffff);
    for (int i = 0; i < 59; ++i)
        out.writeByte ('A');
    out.writeInt64 ((juce::int64) privateDataSize);
    out.write ("JUCEPrivateData", 15);
    return out.getMemoryBlock();
}

// A host's stream over exactly a state's bytes that tells its size, as
// DAWs hand one to setState: the wrapper then reads the state into a block of
// exactly that size, so a read past its end is a read past the host's data.
// (The framework's own host hands a stream without a size, which the
// wrapper copies into a larger buffer.)
class SizedStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
{
public:
    explicit SizedStream (const juce::MemoryBlock& bytesToRead) : bytes (bytesToRead) {}
    virtual ~SizedStream() = default;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        // The framework's VST3 headers undefine the SDK's QUERY_INTERFACE.
        if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid)
            || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::IBStream::iid))
            *obj = static_cast<Steinberg::IBStream*> (this);
        else if (Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::ISizeableStream::iid))
            *obj = static_cast<Steinberg::ISizeableStream*> (this);
        else
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        return Steinberg::kResultOk;
    }
    // Lives on the test's stack for the whole call.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
    {
        const auto n = (Steinberg::int32) juce::jlimit ((juce::int64) 0, (juce::int64) bytes.getSize() - position, (juce::int64) numBytes);
        std::memcpy (buffer, static_cast<const char*> (bytes.getData()) + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kResultFalse; }
    Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
    {
        const auto from = mode == kIBSeekCur ? position : mode == kIBSeekEnd ? (juce::int64) bytes.getSize() : 0;
        position = juce::jlimit ((juce::int64) 0, (juce::int64) bytes.getSize(), from + pos);
        if (result != nullptr)
            *result = position;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
    {
        *pos = position;
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
    {
        size = (Steinberg::int64) bytes.getSize();
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kResultFalse; }

private:
    const juce::MemoryBlock& bytes;
    juce::int64 position = 0;
};

Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

// Restored, such a state changes nothing and reads nothing past its 90
// bytes (the AddressSanitizer build runs this too); the instance then
// restores a good state as before.
TEST_P (HostTest, Vst3StateWhosePrivateDataSizeWrapsRestoresNothing)
{
    if (juce::String (GetParam().name) != "VST3")
        GTEST_SKIP() << "the private data belongs to the framework's VST3 wrapper";

    prepareWithSidechain();
    juce::MemoryBlock before;
    instance->getStateInformation (before);

    const struct
    {
        const char* what;
        juce::uint64 privateDataSize;
    } cases[] = {
        // Unmended, the wrapper hands the processor 209,715,457 bytes.
        { "size wrapping to 200 MB", 0xfffffffff37fff3aull },
        { "size wrapping to 314 bytes", 0xffffffffffffff01ull },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto state = stateWithPrivateDataSize (c.privateDataSize);
        ASSERT_EQ (state.getSize(), 90u);
        SizedStream stream (state);
        auto* component = componentOf (*instance);
        ASSERT_NE (component, nullptr);
        component->setState (&stream);

        juce::MemoryBlock after;
        instance->getStateInformation (after);
        EXPECT_EQ (after, before);
    }

    for (auto* p : instance->getParameters())
        p->setValueNotifyingHost (0.3f);
    instance->setStateInformation (before.getData(), (int) before.getSize());
    juce::MemoryBlock restored;
    instance->getStateInformation (restored);
    EXPECT_EQ (restored, before);
}

TEST_P (HostTest, OpensAndClosesItsEditor)
{
    prepareWithSidechain();
    ASSERT_TRUE (instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

// LV2 publishes the processor's one program as a preset that hosts list by
// its label; VST3 shows no program list for a single program.
TEST_P (HostTest, ListsItsProgramsByName)
{
    juce::StringArray names;
    for (int i = 0; i < instance->getNumPrograms(); ++i)
        names.add (instance->getProgramName (i));
    EXPECT_EQ (names.joinIntoString ("|"), GetParam().programNames.joinIntoString ("|"));
}

// What lilv-based hosts read from the bundle's metadata.
TEST (LV2Bundle, NamesItsPresetAndTheMakersWebsite)
{
    const juce::File bundle (ZINTRA_LV2_BUNDLE);
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();
    const auto dsp = bundle.getChildFile ("dsp.ttl").loadFileAsString();

    const auto preset = manifest.fromFirstOccurrenceOf ("<https://tervalisco.com/plugins/zintra:preset1>", false, false)
                            .upToFirstOccurrenceOf (" .\n", false, false);
    EXPECT_TRUE (preset.contains ("a pset:Preset")) << manifest;
    EXPECT_TRUE (preset.contains ("rdfs:label \"Default\"")) << preset;
    EXPECT_TRUE (dsp.contains ("foaf:homepage <https://tervalisco.com>")) << dsp;
}

INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostTest, ::testing::ValuesIn (formats),
                          [] (const auto& info) { return std::string (info.param.name); });
INSTANTIATE_TEST_SUITE_P (BuiltBundles, HostBadSampleTest, ::testing::ValuesIn (formats),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace
