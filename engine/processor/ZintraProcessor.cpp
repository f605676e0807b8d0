#include "ZintraProcessor.h"

#include "ZintraEditor.h"

#include "BinaryData.h"
#include "DrumProfiles.h"
#include "ModelLookup.h"
#include "OutputStage.h"
#include "ParameterIDs.h"
#include "PresetFiles.h"

#include <algorithm>
#include <cmath>
#include <utility>

ZintraProcessor::ZintraProcessor()
    : juce::AudioProcessor (busesProperties()),
      apvts (*this, &undoManager, "PARAMS", createLayout())
{
    using namespace zintra;
    debleedParam = apvts.getRawParameterValue (paramID::debleed);
    thresholdParam = apvts.getRawParameterValue (paramID::threshold);
    sustainParam = apvts.getRawParameterValue (paramID::sustain);
    punchParam = apvts.getRawParameterValue (paramID::punch);
    reductionParam = apvts.getRawParameterValue (paramID::reduction);
    liveParam = apvts.getRawParameterValue (paramID::live);
    deltaParam = apvts.getRawParameterValue (paramID::delta);
    ghostParam = apvts.getRawParameterValue (paramID::ghost);
    sidechainParam = apvts.getRawParameterValue (paramID::sidechain);
    bypassParam = apvts.getRawParameterValue (paramID::bypass);
    outputGainParam = apvts.getRawParameterValue (paramID::outputGain);
    gateAttackParam = apvts.getRawParameterValue (paramID::gateAttack);
    gateHoldParam = apvts.getRawParameterValue (paramID::gateHold);
    gateToleranceParam = apvts.getRawParameterValue (paramID::gateTolerance);
    gateLookaheadParam = apvts.getRawParameterValue (paramID::gateLookahead);

    for (int s = 0; s < zintra::profile::numSources; ++s)
    {
        gateLowParams[(size_t) s] = apvts.getRawParameterValue (gateLowParameterID (s));
        gateHighParams[(size_t) s] = apvts.getRawParameterValue (gateHighParameterID (s));
    }

    savedTree = apvts.state.createCopy();
    stateHandOff->processor = this;
    reportLatency (fullPrecisionLatency);
    loadModels();

    // The host learns a new latency from the message thread, which polls for
    // it; the LV2 host reads it from a port after every run instead, so LV2
    // needs no poll. A timer belongs to the message thread: a host that
    // builds the processor elsewhere has it started there.
    if (wrapperType != wrapperType_LV2)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            startTimer (latencyPollMs);
        else
            handOffToMessageThread();
    }
}

ZintraProcessor::~ZintraProcessor()
{
    // Before any member goes, so that no hand-off, poll or flush can reach a
    // half-destroyed processor.
    stopMessageThreadWork();
}

void ZintraProcessor::stopTimers()
{
    stopTimer();
    // The parameter tree flushes its parameters into itself on a timer of
    // its own, which it keeps as a private base and stops only in its
    // destructor: too late when another thread is inside the flush then. A
    // C-style cast is the language's one way to a private base.
    ((juce::Timer&) apvts).stopTimer();
}

void ZintraProcessor::stopMessageThreadWork()
{
    // A timer stopped from another thread still finishes a callback that has
    // begun, and JUCE's LV2 client deletes instances on the host's thread: so
    // the timers are stopped on the message thread, between its messages.
    // The wait is bounded for a message thread that delivers nothing (a
    // host's, with its loop stalled); that one is in no callback of ours.
    const auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        auto stopped = std::make_shared<juce::WaitableEvent>();
        const bool posted = juce::MessageManager::callAsync ([handOff = stateHandOff, stopped] {
            {
                const std::scoped_lock handOffLock (handOff->lock);
                if (handOff->processor != nullptr)
                    handOff->processor->stopTimers();
            }
            stopped->signal();
        });
        if (posted)
            stopped->wait (messageThreadWaitMs);
    }

    // In this order, so that a hand-off cannot start the poll again after it
    // stopped.
    {
        const std::scoped_lock handOffLock (stateHandOff->lock);
        stateHandOff->processor = nullptr;
    }
    stopTimers();
}

juce::AudioProcessor::BusesProperties ZintraProcessor::busesProperties()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
        .withInput ("Sidechain", juce::AudioChannelSet::mono(), false);
}

bool ZintraProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mainIn = layouts.getMainInputChannelSet();
    const auto mainOut = layouts.getMainOutputChannelSet();

    // Besides matching buses, a stereo input with a mono output: what Ardour
    // asks for on a mono track, where it feeds the stereo input from the one
    // channel and keeps only the first output. The processor then works on
    // the output's one channel. A host allowed to choose a layout does not
    // always fall back when it is refused, and the framework then outputs
    // silence.
    const bool matching = mainIn == mainOut && (mainOut == mono || mainOut == stereo);
    const bool stereoToMono = mainIn == stereo && mainOut == mono;
    if (! matching && ! stereoToMono)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference (1);
        return sidechain.isDisabled() || sidechain == mono || sidechain == stereo;
    }

    return true;
}

int ZintraProcessor::mainInputBusChannels() const
{
    const auto* bus = getBus (true, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

int ZintraProcessor::processedBusChannels() const
{
    // A channel the host does not take back is not worth processing.
    const auto* output = getBus (false, 0);
    return std::min (mainInputBusChannels(), output != nullptr ? output->getNumberOfChannels() : 0);
}

void ZintraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    outputGain.reset (sampleRate, zintra::outputGainRampSeconds);
    outputGain.setCurrentAndTargetValue (zintra::outputGainFromDb (outputGainParam->load()));

    preparedChannels = processedBusChannels() >= 2 ? 2 : 1;
    spectral.prepare (sampleRate, processedBusChannels());
    for (auto& estimator : estimators)
        estimator.resetStreams();
    // The next block restarts the chain and starts the output where it wishes.
    seams.prepare (sampleRate);

    gate.prepare (sampleRate);
    debleed.prepare (sampleRate, processedBusChannels());
    removedDebleed.prepare (sampleRate, processedBusChannels());
    listenFade.prepare (sampleRate);
    punchShaper.prepare (sampleRate);
    ringDamper.prepare (sampleRate);

    const auto perSample = (size_t) std::max (1, maximumExpectedSamplesPerBlock);
    sidechainMono.assign (perSample, 0.0f);
    inputPeak.assign (perSample, 0.0f);
    outputPeak.assign (perSample, 0.0f);
    delayedInput.setSize (2, (int) perSample);
    delayedInput.clear();

    detectorEnvelope = 0.0f;
    sidechainLevel.store (0.0f, std::memory_order_relaxed);
    sidechainFollower = 0.0f;
    sidechainDecay = (float) std::exp (-1.0 / sampleRate);

    levelHistory.reset();
    outputLevelLeft = 0.0f;
    outputLevelRight = 0.0f;

    for (auto& ring : bypassDelay)
        ring.fill (0.0f);
    bypassWritePos = 0;

    dryBuffer.setSize (2, std::max (fullPrecisionLatency, maximumExpectedSamplesPerBlock));
    dryBuffer.clear();

    lastLive = liveParam != nullptr && liveParam->load() > 0.5f;
    pendingLatency = wantedLatency (lastLive);
    reportLatency (pendingLatency);
}

void ZintraProcessor::reportLatency (int samples)
{
    reportedLatency.store (samples);
    setLatencySamples (samples);
}

void ZintraProcessor::requestLatency (int wanted)
{
    // Posting a message would take the message queue's lock and allocate;
    // the message thread polls instead.
    pendingLatency.store (wanted);

    // The LV2 host reads the latency port after this very run, and the port
    // shows what the LV2 entry reads back from here.
    if (wrapperType == wrapperType_LV2)
        reportedLatency.store (wanted);
}

void ZintraProcessor::reportWantedLatency()
{
    // In LV2 the framework's latency stays as prepareToPlay set it: its
    // client reads that plain int on the audio thread, and the host learns
    // the latency from the port (see requestLatency).
    if (wrapperType == wrapperType_LV2)
        return;

    const int wanted = pendingLatency.load();
    if (wanted == reportedLatency.load())
        return;

    reportLatency (wanted);
    updateHostDisplay();
}

void ZintraProcessor::timerCallback()
{
    reportWantedLatency();
}

void ZintraProcessor::handOffToMessageThread()
{
    juce::MessageManager::callAsync ([handOff = stateHandOff] {
        const std::scoped_lock handOffLock (handOff->lock);
        if (handOff->processor != nullptr)
            handOff->processor->handleAsyncUpdate();
    });
}

void ZintraProcessor::handleAsyncUpdate()
{
    clearRestoredHistory();

    if (wrapperType != wrapperType_LV2 && ! isTimerRunning())
        startTimer (latencyPollMs);
    reportWantedLatency();
}

void ZintraProcessor::loadModels()
{
    const auto folders = zintra::modelSearchFolders();
    for (int source = 0; source < zintra::profile::numSources; ++source)
        zintra::loadModel (estimators[(size_t) source], source, BinaryData::getNamedResource, folders);
}

bool ZintraProcessor::isModelLoaded (int source) const
{
    return source >= 0 && source < (int) estimators.size() && estimators[(size_t) source].loaded;
}

const juce::String ZintraProcessor::getProgramName (int index)
{
    // LV2 publishes the one program as a preset, and hosts list presets by
    // name; the other formats go on reporting the unnamed program they always
    // have.
    if (wrapperType == wrapperType_LV2 && index == 0)
        return zintra::presets::defaultName;
    return {};
}

juce::AudioProcessorParameter* ZintraProcessor::getBypassParameter() const
{
    // The framework's LV2 client would overwrite the bypass parameter on every
    // block from the host's enable port, so that the editor, automation and
    // presets could never bypass. Without one it runs processBlockBypassed
    // when the host disables the plug-in, and processBlock (which honours the
    // parameter) otherwise: either asking bypasses, on the same delay rings.
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return apvts.getParameter (zintra::paramID::bypass);
}

juce::AudioProcessorEditor* ZintraProcessor::createEditor()
{
    return new ZintraEditor (*this);
}

namespace
{
thread_local ZintraProcessor* lastCreatedOnThisThread = nullptr;
}

ZintraProcessor* ZintraProcessor::takeLastCreatedOnThisThread() noexcept
{
    return std::exchange (lastCreatedOnThisThread, nullptr);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    auto* processor = new ZintraProcessor();
    lastCreatedOnThisThread = processor;
    return processor;
}
