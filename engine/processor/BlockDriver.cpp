// ZintraProcessor, continued: processBlock and the stages it drives, in the
// order the signal flows.

#include "ZintraProcessor.h"

#include "AdmissibleSample.h"
#include "DrumProfiles.h"
#include "OutputStage.h"

#include <algorithm>
#include <cmath>

namespace
{
// Largest magnitude across the processed channels, per sample.
void measurePeaks (const juce::AudioBuffer<float>& buffer, int numChannels, std::vector<float>& peaks)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (buffer.getSample (c, i)));
        peaks[(size_t) i] = peak;
    }
}
} // namespace

void ZintraProcessor::growPerSampleBuffers (int numSamples)
{
    // Only a host that breaks its promised maximum block size gets here; the
    // audio thread then has to allocate once to keep going.
    if ((size_t) numSamples <= inputPeak.size())
        return;

    inputPeak.resize ((size_t) numSamples, 0.0f);
    outputPeak.resize ((size_t) numSamples, 0.0f);
    sidechainMono.resize ((size_t) numSamples, 0.0f);
}

void ZintraProcessor::processBypassPath (juce::AudioBuffer<float>& buffer, int mainBusChannels, int mainChannels)
{
    measurePeaks (buffer, mainChannels, inputPeak);
    delayForBypass (buffer, mainBusChannels == 1 ? 1 : 2);
    std::copy_n (inputPeak.begin(), buffer.getNumSamples(), outputPeak.begin());
}

void ZintraProcessor::mixSidechain (const juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels)
{
    const float scale = 1.0f / (float) numChannels;
    float level = sidechainLevel.load (std::memory_order_relaxed);

    // Admitted like the main inputs: the gate's detector would carry a bad
    // sample's state on, and the follower would hold it for good.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        float sum = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            sum += zintra::admissibleSample (buffer.getSample (firstChannel + c, i));

        const float mono = sum * scale;
        sidechainMono[(size_t) i] = mono;
        level = std::max (level * sidechainDecay, std::min (std::abs (mono), sidechainLevelCeiling));
        sidechainLevel.store (level, std::memory_order_relaxed);
    }
}

ZintraProcessor::BlockSettings ZintraProcessor::readBlockSettings() const
{
    BlockSettings b;
    b.bypassed = bypassParam->load() > 0.5f;
    b.outputGainDb = outputGainParam->load();
    b.source = sourceIndex.load();
    b.live = liveParam->load() > 0.5f;
    b.delta = deltaParam->load() > 0.5f;
    b.sidechainSwitch = sidechainParam->load() > 0.5f;
    b.debleedPercent = debleedParam->load();
    b.punchPercent = punchParam->load();

    const auto source = (size_t) zintra::profile::clampSource (b.source);
    auto& c = b.gate;
    c.threshold = thresholdParam->load();
    c.ghost = ghostParam->load();
    c.reduction = reductionParam->load();
    c.sustain = sustainParam->load();
    c.gateTolerance = gateToleranceParam->load();
    c.gateAttack = gateAttackParam->load();
    c.gateHold = gateHoldParam->load();
    c.live = b.live ? 1.0f : 0.0f;
    c.gateLookahead = b.live ? 0.0f : gateLookaheadParam->load();
    c.lowCutHz = gateLowParams[source]->load();
    c.highCutHz = gateHighParams[source]->load();
    return b;
}

void ZintraProcessor::resetForSourceOrLiveChange (int source)
{
    // Each of these holds state built for one drum or one mode; a stage added
    // with such state belongs here too.
    estimators[(size_t) zintra::profile::clampSource (source)].resetStreams();
    spectral.reset();
    gate.reset();
    debleed.reset();
    ringDamper.reset();
}

void ZintraProcessor::setStageParams (const BlockSettings& b)
{
    const auto& row = zintra::profile::row (b.source);
    gate.setParams (zintra::makeGateParams (b.gate, row));
    setSpectralParams (b.source, juce::jlimit (0.0f, 1.0f, b.debleedPercent / 100.0f), b.live, b.delta);
    debleed.setParams (zintra::makeDebleedParams (b.debleedPercent, row));
    punchShaper.setParams ({ b.punchPercent });
    ringDamper.setParams ({ row[zintra::profile::ringDamp] });
}

int ZintraProcessor::sidechainChannelCount (const juce::AudioBuffer<float>& buffer, int mainBusChannels) const
{
    const auto* sidechainBus = getBus (true, 1);
    return (sidechainBus != nullptr && sidechainBus->isEnabled())
               ? std::min (sidechainBus->getNumberOfChannels(), buffer.getNumChannels() - mainBusChannels)
               : 0;
}

void ZintraProcessor::captureDry (const juce::AudioBuffer<float>& buffer, int mainChannels)
{
    const int numSamples = buffer.getNumSamples();
    if (dryBuffer.getNumSamples() < numSamples)
        dryBuffer.setSize (2, numSamples, false, true, false);

    for (int c = 0; c < mainChannels; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);
}

void ZintraProcessor::subtractFromDry (juce::AudioBuffer<float>& buffer, int mainChannels) const
{
    for (int c = 0; c < mainChannels; ++c)
    {
        const auto* dry = dryBuffer.getReadPointer (c);
        auto* y = buffer.getWritePointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            y[i] = dry[i] - y[i];
    }
}

void ZintraProcessor::setSpectralParams (int source, float depth, bool live, bool delta)
{
    spectralSource = zintra::profile::clampSource (source);
    const bool modelInUse = estimators[(size_t) spectralSource].loaded && ! live;
    spectral.setParams (zintra::makeSpectralParams (depth, delta, modelInUse, zintra::profile::row (spectralSource)));
}

void ZintraProcessor::processSpectralStage (float* const* channelData, int numChannels, int numSamples)
{
    zintra::ModelMasks masks { estimators[(size_t) spectralSource] };
    spectral.process (channelData, numChannels, numSamples, masks);
}

void ZintraProcessor::processGateAndDebleed (juce::AudioBuffer<float>& buffer, int mainChannels, bool sidechainMode,
                                             int latency)
{
    // The gain rings hold 4096 samples, and in full precision apply reads up
    // to 1024 samples behind detection, so a long host block would overwrite
    // gains before they are used. Detecting and applying in pieces keeps
    // every block length exact; all stages here run sample by sample, so the
    // pieces give the same audio as the same signal in short blocks.
    const int numSamples = buffer.getNumSamples();
    std::array<float*, 2> channels {};

    for (int start = 0; start < numSamples; start += zintra::Gate::maxPieceSamples)
    {
        const int length = std::min (zintra::Gate::maxPieceSamples, numSamples - start);
        for (int c = 0; c < mainChannels; ++c)
            channels[(size_t) c] = buffer.getWritePointer (c, start);

        if (sidechainMode)
            gate.detectShared (sidechainMono.data() + start, mainChannels, length);
        else
            gate.detect (channels.data(), mainChannels, length);

        // Full precision: the spectral stage, between detection on the
        // unprocessed input and the gate's gains, which wait for its delay.
        if (latency > 0)
            processSpectralStage (channels.data(), mainChannels, length);

        gate.apply (channels.data(), mainChannels, length, latency);
        // Tail protection starts where the gate starts to open for a hit,
        // after the spectral stage's delay.
        debleed.process (channels.data(), mainChannels, length, gate.appliedOpeningMarks());
    }
}

void ZintraProcessor::processOutputStage (juce::AudioBuffer<float>& buffer, int mainChannels, const BlockSettings& b)
{
    const int numSamples = buffer.getNumSamples();
    outputGain.setTargetValue (zintra::outputGainFromDb (b.outputGainDb));

    if (b.bypassed)
    {
        // Bypassed, the fader keeps moving so it resumes where it stands.
        outputGain.skip (numSamples);
    }
    else if (outputGain.isSmoothing() || outputGain.getCurrentValue() != 1.0f)
    {
        auto* const* y = buffer.getArrayOfWritePointers();
        for (int i = 0; i < numSamples; ++i)
        {
            const float g = outputGain.getNextValue();
            float peak = 0.0f;
            for (int c = 0; c < mainChannels; ++c)
            {
                y[c][i] *= g;
                peak = std::max (peak, std::abs (y[c][i]));
            }
            outputPeak[(size_t) i] = peak;
        }
    }

    const float left = buffer.getMagnitude (0, 0, numSamples);
    const float right = buffer.getMagnitude (std::min (mainChannels, 2) - 1, 0, numSamples);
    outputLevelLeft.exchange (zintra::nextOutputLevel (outputLevelLeft.load(), left));
    outputLevelRight.exchange (zintra::nextOutputLevel (outputLevelRight.load(), right));

    levelHistory.push (outputPeak.data(), numSamples, detectorEnvelope.load(), b.bypassed);
}

void ZintraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int mainBusChannels = mainInputBusChannels();
    const int mainChannels = std::min ({ mainBusChannels, preparedChannels, buffer.getNumChannels() });
    const int numSamples = buffer.getNumSamples();

    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());
    for (int c = std::max (0, mainChannels); c < numOutputs; ++c)
        buffer.clear (c, 0, numSamples);

    if (mainChannels <= 0)
        return;

    growPerSampleBuffers (numSamples);
    const auto settings = readBlockSettings();

    if (settings.bypassed)
    {
        processBypassPath (buffer, mainBusChannels, mainChannels);
        processOutputStage (buffer, mainChannels, settings);
        // A session loaded with LIVE and bypass on must not pay full
        // precision's latency until bypass is released.
        requestLatency (wantedLatency (settings.live));
        return;
    }

    if (settings.source != lastSource || settings.live != lastLive)
    {
        resetForSourceOrLiveChange (settings.source);
        lastSource = settings.source;
        lastLive = settings.live;
    }

    setStageParams (settings);

    const int sidechainChannels = sidechainChannelCount (buffer, mainBusChannels);
    if (sidechainChannels > 0)
        mixSidechain (buffer, mainBusChannels, sidechainChannels);

    const bool sidechainMode = sidechainChannels > 0 && settings.sidechainSwitch
                               && sidechainLevel.load (std::memory_order_relaxed) > sidechainSilence;

    const int latency = wantedLatency (settings.live);

    // Full precision admits its input through the spectral stage; LIVE has
    // none, and its gate, expander and shapers would carry a bad sample's
    // state to the end of the block.
    if (settings.live)
        zintra::admitOnlyAdmissibleSamples (buffer.getArrayOfWritePointers(), mainChannels, numSamples);

    // The unprocessed input, for LIVE "Listen Removed", before anything
    // changes the audio.
    const bool dryCaptured = settings.live && settings.delta;
    if (dryCaptured)
        captureDry (buffer, mainChannels);

    processGateAndDebleed (buffer, mainChannels, sidechainMode, latency);

    gateTriggeredBySidechain = sidechainMode;
    detectorEnvelope = gate.envelope();
    requestLatency (latency);

    if (dryCaptured)
        subtractFromDry (buffer, mainChannels);

    if (! settings.delta)
    {
        punchShaper.process (buffer.getArrayOfWritePointers(), mainChannels, numSamples);
        ringDamper.process (buffer.getArrayOfWritePointers(), mainChannels, numSamples);
    }

    measurePeaks (buffer, mainChannels, outputPeak);
    processOutputStage (buffer, mainChannels, settings);
}
