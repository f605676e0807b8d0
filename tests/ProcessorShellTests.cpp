/*
 * Checks the processor's fixed answers to a host: accepted bus layouts, its buses, name, program
 * handling and bypass parameter, and how latency follows the live switch. During processBlock the
 * audio thread only records the latency it wants. handleAsyncUpdate on the message thread applies
 * the last recorded value and notifies listeners only when it differs. Tests that trigger it call
 * it directly and cancel any pending update before the processor is destroyed. Blocks with no
 * channels, blocks longer than prepared, and reset are also covered.
 */
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace zintra::test;

namespace
{
// Maps a channel count to a set; 0 gives a disabled bus, and counts with no named layout, such as
// 3, give discrete channels.
juce::AudioChannelSet setFor (int channels)
{
    switch (channels)
    {
        case 0: return juce::AudioChannelSet::disabled();
        case 1: return juce::AudioChannelSet::mono();
        case 2: return juce::AudioChannelSet::stereo();
        case 6: return juce::AudioChannelSet::create5point1();
        default: return juce::AudioChannelSet::discreteChannels (channels);
    }
}

struct LayoutCase
{
    int in, out, sidechain; // sidechain -1: no second input bus in the layout
    bool accepted;
};

TEST (BusLayouts, AcceptsMatchingMonoOrStereoWithAnOptionalMonoOrStereoSidechain)
{
    // Main input and output must match and be mono or stereo; the sidechain may be absent,
    // disabled, mono or stereo, so {2,2,6} and {1,2,0} are refused.
    const LayoutCase cases[] = {
        { 2, 2, 0, true },  { 1, 1, 0, true },  { 2, 2, 1, true },  { 2, 2, 2, true },
        { 1, 1, 1, true },  { 1, 1, 2, true },  { 2, 2, -1, true }, { 1, 2, 0, false },
        { 2, 1, 0, false }, { 6, 6, 0, false }, { 0, 0, 0, false }, { 2, 2, 6, false },
        { 3, 3, 1, false },
    };

    ZintraProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (setFor (c.in));
        layout.outputBuses.add (setFor (c.out));
        if (c.sidechain >= 0)
            layout.inputBuses.add (setFor (c.sidechain));
        // isBusesLayoutSupported only answers the question, so one processor serves every case.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted)
            << "in " << c.in << " out " << c.out << " sidechain " << c.sidechain;
    }
}

TEST (ProcessorShell, DeclaresStereoMainBusesAndADisabledMonoSidechain)
{
    ZintraProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::mono());
    EXPECT_FALSE (processor.getBus (true, 1)->isEnabled());
    // Before prepare, the reported latency is already the 1024 samples of the non-live mode.
    EXPECT_EQ (processor.getLatencySamples(), 1024);
}

TEST (ProcessorShell, FixedAnswersToTheHost)
{
    ZintraProcessor processor;
    EXPECT_EQ (processor.getName(), "Zintra");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    ASSERT_NE (processor.getBypassParameter(), nullptr);
    EXPECT_EQ (processor.getBypassParameter(), processor.apvts.getParameter ("bypass"));

    // Out-of-range indices included: there is one program, it cannot be switched or renamed, and
    // its name reads as empty outside LV2.
    for (int index : { -1, 0, 1, 99 })
    {
        processor.setCurrentProgram (index);
        processor.changeProgramName (index, "renamed");
        EXPECT_EQ (processor.getProgramName (index), "");
        EXPECT_EQ (processor.getCurrentProgram(), 0);
    }
}

TEST (ProcessorShell, OnlyLV2NamesItsProgram)
{
    using W = juce::AudioProcessor::WrapperType;
    const std::pair<W, const char*> cases[] = {
        { W::wrapperType_LV2, "Default" },      { W::wrapperType_VST3, "" },
        { W::wrapperType_AudioUnit, "" },       { W::wrapperType_Standalone, "" },
        { W::wrapperType_Undefined, "" },
    };
    for (const auto& [wrapper, name] : cases)
    {
        // The wrapper type applies only to the next processor built; resetting it straight after
        // keeps later processors undefined.
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        ZintraProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (W::wrapperType_Undefined);
        SCOPED_TRACE (processor.getWrapperTypeDescription (wrapper));

        EXPECT_EQ (processor.getNumPrograms(), 1);
        EXPECT_EQ (processor.getProgramName (0), name);
        EXPECT_EQ (processor.getProgramName (1), "");
    }
}

TEST (ProcessorShell, PrepareReportsLatencyFromLive)
{
    for (const bool live : { false, true })
    {
        ZintraProcessor processor;
        // prepare sets latency from live: 0 samples when on, 1024 when off.
        setParameter (processor, "live", live ? 1.0f : 0.0f);
        prepare (processor, 48000.0, 512);
        EXPECT_EQ (processor.getLatencySamples(), live ? 0 : 1024) << "live " << live;
    }
}

// Counts change notifications sent to the host; parameter changes are ignored, so only updates
// such as latency count.
class ChangeCounter : public juce::AudioProcessorListener
{
public:
    int changes = 0;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++changes; }
};

// One silent stereo block of 64 samples, enough for processBlock to record the wanted latency.
void runOneBlock (ZintraProcessor& processor)
{
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

TEST (LatencyHandOff, MessageThreadAppliesOnlyTheLastWantedLatency)
{
    auto processor = makePrepared();
    ChangeCounter counter;
    processor->addListener (&counter);

    // live ends on 1 after on, off, on; only that last wish reaches the message-thread update.
    for (const float live : { 1.0f, 0.0f, 1.0f })
    {
        setParameter (*processor, "live", live);
        runOneBlock (*processor);
    }
    EXPECT_EQ (processor->getLatencySamples(), 1024) << "the audio thread must not set the latency itself";

    counter.changes = 0;
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_GT (counter.changes, 0);

    // Cancelled so no update queued by the blocks runs after the listener and processor are gone.
    processor->cancelPendingUpdate();
    processor->removeListener (&counter);
}

TEST (LatencyHandOff, EqualLatencyTellsTheHostNothing)
{
    auto processor = makePrepared();
    ChangeCounter counter;
    processor->addListener (&counter);

    setParameter (*processor, "live", 1.0f);
    runOneBlock (*processor);
    // Sixteen blocks of 64 samples let the fade finish, so the mode, and with it the wanted
    // latency, return to 1024.
    setParameter (*processor, "live", 0.0f);
    // The mode changes once the output has faded out.
    for (int n = 0; n < 16; ++n)
        runOneBlock (*processor);

    counter.changes = 0;
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 1024);
    // The wanted latency equals the current one, so no audioProcessorChanged reaches the listener.
    EXPECT_EQ (counter.changes, 0);

    processor->cancelPendingUpdate();
    processor->removeListener (&counter);
}

TEST (LatencyHandOff, BypassedBlocksDoNotChangeTheWantedLatency)
{
    auto processor = makePrepared();
    // While bypassed, blocks do not record live's wish, so the update keeps 1024; the first
    // unbypassed block records it and latency drops to 0.
    setParameter (*processor, "bypass", 1.0f);
    setParameter (*processor, "live", 1.0f);
    runOneBlock (*processor);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 1024);

    setParameter (*processor, "bypass", 0.0f);
    runOneBlock (*processor);
    processor->handleAsyncUpdate();
    EXPECT_EQ (processor->getLatencySamples(), 0);
    processor->cancelPendingUpdate();
}

TEST (ProcessorShell, PrepareWithBlockSizeZeroStillProcessesLaterBlocks)
{
    // Prepared with block size 0, then fed one 700-sample block; the output must keep its length
    // and hold only finite samples.
    auto processor = makePrepared (48000.0, 0);
    setParameter (*processor, "live", 1.0f);
    const auto input = makeNoise (2, 700);
    const auto output = processInBlocks (*processor, input, 700);
    EXPECT_EQ (output.getNumSamples(), 700);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 700; ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (c, i)));
    processor->cancelPendingUpdate();
}

TEST (ProcessorShell, MonoPreparedInstanceClearsTheSecondChannelOfAStereoBlock)
{
    auto processor = makePrepared (48000.0, 256, 1);
    setParameter (*processor, "live", 1.0f);

    // The host switches to stereo without preparing again.
    auto layout = processor->getBusesLayout();
    // The layout changes to stereo without a new prepare, so the processor is still prepared for
    // one channel.
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor->setBusesLayout (layout));

    const auto input = makeNoise (2, 256);
    const auto output = processInBlocks (*processor, input, 256);
    // The first channel is processed; the second must come out silent.
    EXPECT_GT (output.getMagnitude (0, 0, 256), 0.0f);
    EXPECT_EQ (output.getMagnitude (1, 0, 256), 0.0f);
    processor->cancelPendingUpdate();
}

TEST (ProcessorShell, BlockWithoutMainChannelsChangesNothing)
{
    auto processor = makePrepared();
    processor->outputLevelLeft = 0.25f;
    processor->gateTriggeredBySidechain = true;

    // Zero channels with 128 samples: the block must return without touching the output level or
    // the sidechain flag set above.
    juce::AudioBuffer<float> empty (0, 128);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);

    EXPECT_EQ (processor->outputLevelLeft.load(), 0.25f);
    EXPECT_TRUE (processor->gateTriggeredBySidechain.load());
}

TEST (ProcessorShell, HostResetKeepsPreparedState)
{
    auto processor = makePrepared();
    processor->sourceIndex = 3;
    processor->guiScale = 1.4f;
    // reset keeps the source index, the GUI scale and the latency reported since prepare.
    processor->reset();
    EXPECT_EQ (processor->sourceIndex.load(), 3);
    EXPECT_FLOAT_EQ (processor->guiScale.load(), 1.4f);
    EXPECT_EQ (processor->getLatencySamples(), 1024);
}
} // namespace
