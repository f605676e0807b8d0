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
    delayedInput.setSize (2, numSamples, false, true, false);
    if (dryBuffer.getNumSamples() < numSamples)
        dryBuffer.setSize (2, numSamples, false, true, false);
}

void ZintraProcessor::delayForBypass (const juce::AudioBuffer<float>& buffer, int numChannelsToDelay, int delay)
{
    // Written before it is read, sample by sample, so any delay up to the
    // ring's length works for any block length.
    const int numSamples = buffer.getNumSamples();
    const int channels = std::min ({ numChannelsToDelay, 2, buffer.getNumChannels() });

    for (int c = 0; c < channels; ++c)
    {
        auto& ring = bypassDelay[(size_t) c];
        const auto* x = buffer.getReadPointer (c);
        auto* delayed = delayedInput.getWritePointer (c);

        for (int i = 0; i < numSamples; ++i)
        {
            const int w = (bypassWritePos + i) & (bypassRingSize - 1);
            const int r = (bypassWritePos - delay + i) & (bypassRingSize - 1);
            ring[(size_t) w] = x[i];
            delayed[i] = ring[(size_t) r];
        }
    }

    bypassWritePos = (bypassWritePos + numSamples) & (bypassRingSize - 1);
}

void ZintraProcessor::mixSidechain (const juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels)
{
    const float scale = 1.0f / (float) numChannels;
    float level = sidechainFollower;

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
    }
    sidechainFollower = level;
}

ZintraProcessor::BlockSettings ZintraProcessor::readBlockSettings (int source, bool live, bool bypassed) const
{
    BlockSettings b;
    b.bypassed = bypassed;
    b.outputGainDb = outputGainParam->load();
    b.source = source;
    b.live = live;
    b.delta = deltaParam->load() > 0.5f;
    b.sidechainSwitch = sidechainParam->load() > 0.5f;
    b.debleedPercent = debleedParam->load();
    b.punchPercent = punchParam->load();

    const auto row = (size_t) zintra::profile::clampSource (b.source);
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
    c.lowCutHz = gateLowParams[row]->load();
    c.highCutHz = gateHighParams[row]->load();
    return b;
}

zintra::SeamFader::Wish ZintraProcessor::wishFor (bool bypassed, int source, bool live, int bypassDelaySamples) const
{
    zintra::SeamFader::Wish wish;
    wish.wet = ! bypassed;
    wish.chainChange = source != lastSource || live != lastLive;
    // Processed, the input lines up with the chain's output; bypassed, with
    // the latency the host compensates.
    wish.delay = bypassed ? bypassDelaySamples : wantedLatency (live);
    return wish;
}

void ZintraProcessor::resetForSourceOrLiveChange (int source)
{
    // Each of these holds state built for one drum or one mode; a stage added
    // with such state belongs here too.
    estimators[(size_t) zintra::profile::clampSource (source)].resetStreams();
    spectral.reset();
    gate.reset();
    debleed.reset();
    removedDebleed.reset();
    ringDamper.reset();
}

ZintraProcessor::BlockSettings ZintraProcessor::restartChain (int source, bool live, bool bypassed)
{
    resetForSourceOrLiveChange (source);
    lastSource = source;
    lastLive = live;
    const auto settings = readBlockSettings (source, live, bypassed);
    // Nothing of the restarted chain has been heard, so "Listen Removed"
    // needs no fade.
    listenFade.jumpTo (settings.delta);
    return settings;
}

ZintraProcessor::Listen ZintraProcessor::listenFor (bool delta) const noexcept
{
    if (listenFade.settledOn (delta))
        return delta ? Listen::removed : Listen::cleaned;
    return Listen::both;
}

void ZintraProcessor::setStageParams (const BlockSettings& b)
{
    const auto& row = zintra::profile::row (b.source);
    gate.setParams (zintra::makeGateParams (b.gate, row));
    setSpectralParams (b.source, juce::jlimit (0.0f, 1.0f, b.debleedPercent / 100.0f), b.live, b.delta);
    const auto expanderParams = zintra::makeDebleedParams (b.debleedPercent, row);
    debleed.setParams (expanderParams);
    removedDebleed.setParams (expanderParams);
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
    for (int c = 0; c < mainChannels; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());
}

void ZintraProcessor::keepRemovedInDry (const juce::AudioBuffer<float>& buffer, int mainChannels)
{
    for (int c = 0; c < mainChannels; ++c)
    {
        auto* dry = dryBuffer.getWritePointer (c);
        const auto* y = buffer.getReadPointer (c);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            dry[i] -= y[i];
    }
}

void ZintraProcessor::setSpectralParams (int source, float depth, bool live, bool delta)
{
    spectralSource = zintra::profile::clampSource (source);
    const bool modelInUse = estimators[(size_t) spectralSource].loaded && ! live;
    spectral.setParams (zintra::makeSpectralParams (depth, delta, modelInUse, zintra::profile::row (spectralSource)));
}

void ZintraProcessor::processSpectralStage (float* const* channelData, int numChannels, int numSamples,
                                            float* const* removedBeside)
{
    zintra::ModelMasks masks { estimators[(size_t) spectralSource] };
    spectral.process (channelData, numChannels, numSamples, masks, removedBeside);
}

void ZintraProcessor::processGateAndDebleed (juce::AudioBuffer<float>& buffer, int mainChannels, bool sidechainMode,
                                             int latency, Listen listen)
{
    // The gain rings hold 4096 samples, and in full precision apply reads up
    // to 1024 samples behind detection, so a long host block would overwrite
    // gains before they are used. Detecting and applying in pieces keeps
    // every block length exact; all stages here run sample by sample, so the
    // pieces give the same audio as the same signal in short blocks.
    const int numSamples = buffer.getNumSamples();
    std::array<float*, 2> channels {}, removed {};
    // Full precision takes the removed signal away in its spectral stage,
    // before the gate and the expander; while a switch to or from it fades,
    // it runs beside the cleaned one through both.
    const bool removedBeside = latency > 0 && listen == Listen::both;
    auto& expander = latency > 0 && listen == Listen::removed ? removedDebleed : debleed;

    for (int start = 0; start < numSamples; start += zintra::Gate::maxPieceSamples)
    {
        const int length = std::min (zintra::Gate::maxPieceSamples, numSamples - start);
        for (int c = 0; c < mainChannels; ++c)
        {
            channels[(size_t) c] = buffer.getWritePointer (c, start);
            removed[(size_t) c] = dryBuffer.getWritePointer (c, start);
        }

        if (sidechainMode)
            gate.detectShared (sidechainMono.data() + start, mainChannels, length);
        else
            gate.detect (channels.data(), mainChannels, length);

        // Full precision: the spectral stage, between detection on the
        // unprocessed input and the gate's gains, which wait for its delay.
        if (latency > 0)
            processSpectralStage (channels.data(), mainChannels, length, removedBeside ? removed.data() : nullptr);

        gate.apply (channels.data(), mainChannels, length, latency, removedBeside ? removed.data() : nullptr);
        // Tail protection starts where the gate starts to open for a hit,
        // after the spectral stage's delay.
        expander.process (channels.data(), mainChannels, length, gate.appliedOpeningMarks());
        if (removedBeside)
            removedDebleed.process (removed.data(), mainChannels, length, gate.appliedOpeningMarks());
    }
}

void ZintraProcessor::applyOutputGain (juce::AudioBuffer<float>& piece, int mainChannels)
{
    // Applied to the chain's output in every block, heard or not, so the
    // fader's ramp goes on where it stands while bypassed.
    const int numSamples = piece.getNumSamples();
    if (! outputGain.isSmoothing() && outputGain.getCurrentValue() == 1.0f)
        return;

    auto* const* y = piece.getArrayOfWritePointers();
    for (int i = 0; i < numSamples; ++i)
    {
        const float g = outputGain.getNextValue();
        for (int c = 0; c < mainChannels; ++c)
            y[c][i] *= g;
    }
}

void ZintraProcessor::publishLevels (const juce::AudioBuffer<float>& buffer, int mainChannels, bool bypassed)
{
    const int numSamples = buffer.getNumSamples();
    const float left = buffer.getMagnitude (0, 0, numSamples);
    const float right = buffer.getMagnitude (std::min (mainChannels, 2) - 1, 0, numSamples);
    outputLevelLeft.exchange (zintra::nextOutputLevel (outputLevelLeft.load(), left));
    outputLevelRight.exchange (zintra::nextOutputLevel (outputLevelRight.load(), right));

    // Bypassed, the history takes the undelayed input, which its column
    // delay lines up with what is heard; otherwise what is heard, fades and
    // all, so the scope follows the output across every switch.
    if (bypassed)
    {
        levelHistory.push (inputPeak.data(), numSamples, detectorEnvelope.load(), true);
        return;
    }
    measurePeaks (buffer, mainChannels, outputPeak);
    levelHistory.push (outputPeak.data(), numSamples, detectorEnvelope.load(), false);
}

void ZintraProcessor::processChain (juce::AudioBuffer<float>& piece, int mainChannels, int mainBusChannels,
                                    const BlockSettings& settings)
{
    const int numSamples = piece.getNumSamples();
    setStageParams (settings);

    const int sidechainChannels = sidechainChannelCount (piece, mainBusChannels);
    if (sidechainChannels > 0)
        mixSidechain (piece, mainBusChannels, sidechainChannels);

    const bool sidechainMode = sidechainChannels > 0 && settings.sidechainSwitch && sidechainFollower > sidechainSilence;

    const int latency = wantedLatency (settings.live);

    // Before anything looks at the input: the gate's detector comes first in
    // both modes, and a bad sample there would wipe its state rather than
    // count as the silence it is taken for.
    zintra::admitOnlyAdmissibleSamples (piece.getArrayOfWritePointers(), mainChannels, numSamples);

    const auto listen = listenFor (settings.delta);
    // A fade in full precision starts with the expander that has been
    // heard, so the side that was playing goes on exactly as it was.
    if (! settings.live && listenFade.settledOn (! settings.delta))
    {
        if (settings.delta)
            removedDebleed = debleed;
        else
            debleed = removedDebleed;
    }

    // LIVE takes the removed signal from the unprocessed input, kept before
    // anything changes the audio.
    const bool dryCaptured = settings.live && listen != Listen::cleaned;
    if (dryCaptured)
        captureDry (piece, mainChannels);

    processGateAndDebleed (piece, mainChannels, sidechainMode, latency, listen);

    // While bypassed the chain runs unheard: what the editor shows stays as
    // the last heard block left it (driveBlock keeps the latency following
    // LIVE).
    if (! settings.bypassed)
    {
        if (sidechainChannels > 0)
            sidechainLevel.store (sidechainFollower, std::memory_order_relaxed);
        gateTriggeredBySidechain = sidechainMode;
        detectorEnvelope = gate.envelope();
        requestLatency (latency);
    }

    if (dryCaptured)
        keepRemovedInDry (piece, mainChannels);
    if (dryCaptured && listen == Listen::removed)
        for (int c = 0; c < mainChannels; ++c)
            piece.copyFrom (c, 0, dryBuffer, c, 0, numSamples);

    // The removed signal skips the shapers, which only ever shape the
    // cleaned one.
    if (listen != Listen::removed)
    {
        punchShaper.process (piece.getArrayOfWritePointers(), mainChannels, numSamples);
        ringDamper.process (piece.getArrayOfWritePointers(), mainChannels, numSamples);
    }

    if (listen == Listen::both)
        listenFade.mix (piece.getArrayOfWritePointers(), dryBuffer.getArrayOfReadPointers(), mainChannels, numSamples,
                        settings.delta);

    applyOutputGain (piece, mainChannels);
}

void ZintraProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    driveBlock (buffer, false);
}

void ZintraProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    driveBlock (buffer, true);
}

void ZintraProcessor::driveBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed)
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

    // The chain keeps running while bypassed, so that leaving bypass finds
    // its history current and crossfades straight into it.
    const int source = sourceIndex.load();
    const bool live = liveParam->load() > 0.5f;
    const bool bypassed = hostBypassed || bypassParam->load() > 0.5f;
    // One load per block: two reads could straddle a change of the latency.
    const int bypassDelaySamples = std::clamp (reportedLatency.load(), 0, bypassRingSize - 1);

    BlockSettings settings;
    if (seams.hasStarted())
        settings = readBlockSettings (lastSource, lastLive, bypassed);
    else
    {
        settings = restartChain (source, live, bypassed);
        seams.start (wishFor (bypassed, source, live, bypassDelaySamples));
    }
    outputGain.setTargetValue (zintra::outputGainFromDb (settings.outputGainDb));
    if (bypassed)
        measurePeaks (buffer, mainChannels, inputPeak);

    int start = 0;
    do
    {
        const auto wish = wishFor (bypassed, source, live, bypassDelaySamples);
        if (seams.switchDue (wish))
        {
            // The old source or mode has faded out of what is heard: the
            // new one starts clean, and is heard once it has refilled.
            int refill = 0;
            if (wish.chainChange)
            {
                settings = restartChain (source, live, bypassed);
                refill = wantedLatency (live);
            }
            seams.switched (wish, refill);
            continue;
        }

        const int length = seams.samplesBeforeSwitch (wish, numSamples - start);
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        delayForBypass (piece, mainChannels, seams.delay());
        processChain (piece, mainChannels, mainBusChannels, settings);
        seams.mix (piece.getArrayOfWritePointers(), delayedInput.getArrayOfReadPointers(), mainChannels, length, wish);
        start += length;
    } while (start < numSamples);

    // A session loaded with LIVE and bypass on must not pay full precision's
    // latency until bypass is released.
    if (bypassed)
        requestLatency (wantedLatency (live));

    publishLevels (buffer, mainChannels, bypassed);
}
