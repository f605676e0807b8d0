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
}

ZintraProcessor::~ZintraProcessor()
{
    const std::scoped_lock handOffLock (stateHandOff->lock);
    stateHandOff->processor = nullptr;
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
    const auto mainOut = layouts.getMainOutputChannelSet();

    if (layouts.getMainInputChannelSet() != mainOut)
        return false;

    if (mainOut != mono && mainOut != stereo)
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

void ZintraProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    outputGain.reset (sampleRate, zintra::outputGainRampSeconds);
    outputGain.setCurrentAndTargetValue (zintra::outputGainFromDb (outputGainParam->load()));

    preparedChannels = mainInputBusChannels() >= 2 ? 2 : 1;
    spectral.prepare (sampleRate, mainInputBusChannels());
    for (auto& estimator : estimators)
        estimator.resetStreams();
    // The next block restarts the chain and starts the output where it wishes.
    seams.prepare (sampleRate);

    gate.prepare (sampleRate);
    debleed.prepare (sampleRate, mainInputBusChannels());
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
    pendingLatency = lastLive ? 0 : fullPrecisionLatency;
    reportLatency (pendingLatency);
}

void ZintraProcessor::reportLatency (int samples)
{
    reportedLatency.store (samples);
    setLatencySamples (samples);
}

void ZintraProcessor::requestLatency (int wanted)
{
    if (wanted != pendingLatency.load())
    {
        pendingLatency.exchange (wanted);
        triggerAsyncUpdate();
    }
}

void ZintraProcessor::handleAsyncUpdate()
{
    applyPendingState();

    const int wanted = pendingLatency.load();
    if (wanted == reportedLatency.load())
        return;

    reportLatency (wanted);
    updateHostDisplay();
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

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ZintraProcessor();
}
