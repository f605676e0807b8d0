#pragma once

#include "Debleed.h"
#include "Crossfader.h"
#include "DrumProfiles.h"
#include "Gate.h"
#include "LevelHistory.h"
#include "NeuralMaskEstimator.h"
#include "PunchShaper.h"
#include "RingDamper.h"
#include "SeamFader.h"
#include "SpectralStage.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// The plug-in's audio processor. One class, too long for one file, so its
// methods are spread over the files of this folder by concern.
class ZintraProcessor : public juce::AudioProcessor,
                        public juce::AsyncUpdater,
                        private juce::Timer
{
public:
    ZintraProcessor();
    ~ZintraProcessor() override;

    const juce::String getName() const override { return "Zintra"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The message thread's share of a restore or of a construction elsewhere:
    // the undo history's clearing, the latency poll's start and the latency
    // report.
    void handleAsyncUpdate() override;

    // Tells the host the latency and sets the bypass delay to match. Not for
    // the audio thread: the framework notifies the host from here.
    void reportLatency (int samples);

    // The message thread's side of the latency hand-off: reports the latency
    // the audio thread last asked for, if the host has not been told it yet.
    // The processor's own timer calls it; the audio thread never posts.
    void reportWantedLatency();

    // The latency the host has been told, which the bypass delay matches.
    // Read by the editor and by the LV2 entry, which writes it to the
    // latency port after every run.
    int latencyForHost() const noexcept { return reportedLatency.load(); }

    // The buses every instance declares; the LV2 entry point counts its audio
    // ports from them.
    static BusesProperties busesProperties();

    // The processor the framework's entry point last made on the calling
    // thread, once: the LV2 entry point needs it behind the framework's
    // opaque instance.
    static ZintraProcessor* takeLastCreatedOnThisThread() noexcept;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
    static juce::String gateLowParameterID (int source);
    static juce::String gateHighParameterID (int source);

    // Settings snapshots ("SLOT" trees of normalised values by parameter ID),
    // behind the A/B slots, COPY and preset files.
    juce::ValueTree retratoAtual() const;
    void aplicarRetrato (const juce::ValueTree& snapshot);
    void setSlot (int slot);
    // COPY: the current settings become the inactive slot.
    void copyToOtherSlot();
    juce::String currentPresetName() const;
    // The editor's UNDO and REDO.
    void undo();
    void redo();
    static juce::File getPresetDir();

    // Whether the drum source's neural model loaded at construction.
    bool isModelLoaded (int source) const;

    static constexpr int fullPrecisionLatency = 1024;
    static constexpr int bypassRingSize = 8192;
    static constexpr float sidechainSilence = 0.0001f;
    // The follower's input is limited to full scale, so that an absurd
    // sidechain sample is forgotten as fast as a full-scale one.
    static constexpr float sidechainLevelCeiling = 1.0f;
    static constexpr int latencyPollMs = 20;
    // What an entry point that is told the host's sample rate and longest
    // block takes; it refuses an instance for anything else rather than
    // prepare with it (a NaN or negative rate gave non-finite output, an
    // absurd block length sized buffers of gigabytes). The rates span
    // narrow-band recordings to the fastest audio interfaces; 2^20 samples
    // are 22 s at 48 kHz, far beyond any host's block, and an LV2 instance
    // prepared for them allocates under 50 MB.
    static constexpr double lowestSampleRate = 8000.0;
    static constexpr double highestSampleRate = 768000.0;
    static constexpr int longestBlock = 1 << 20;

    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;

    // Shared with the editor and the state functions; the audio thread takes
    // no lock for any of them.
    std::atomic<int> sourceIndex { 1 };
    std::atomic<float> guiScale { 1.0f };
    std::atomic<bool> gateExpanded { false };
    std::atomic<float> detectorEnvelope { 0.0f };
    std::atomic<bool> gateTriggeredBySidechain { false };
    // Written per sample by the audio thread and read by the editor's timer;
    // relaxed atomic accesses are the unordered load and store it needs.
    std::atomic<float> sidechainLevel { 0.0f };
    std::atomic<float> outputLevelLeft { 0.0f }, outputLevelRight { 0.0f };
    // Level history: one column per 256 samples. The audio thread publishes
    // each entry, then the write index, then the count, with release; the
    // editor loads the index before copying and the count after.
    zintra::ScopeRing scopeRing;
    std::atomic<int> scopeWriteIndex { 0 }, scopeCount { 0 };
    std::atomic<float>* liveParam = nullptr;
    std::atomic<float>* gateLookaheadParam = nullptr;

    // One mask network per drum source, loaded once by the constructor; the
    // editor reads `loaded` of the selected one.
    std::array<zintra::NeuralMaskEstimator, zintra::profile::numSources> estimators;

    // The full-precision spectral stage's transform, whose gains hold the
    // last frame's (the bleed figures read them after each hop).
    const zintra::StftEngine& spectralEngine() const noexcept { return spectral.engine(); }
    const zintra::Gate& gateStage() const noexcept { return gate; }
    const zintra::Debleed& debleedStage() const noexcept { return debleed; }

    // Hosts call the state functions from threads of their own while the
    // editor's commands run on the message thread; this lock keeps the slots,
    // the preset name and the undo history consistent between the two. It is
    // never taken on the audio thread.
    juce::CriticalSection stateLock;

    // A restore from a thread other than the message thread leaves the
    // clearing of the undo history to the message thread; this does it there
    // (or now, before an undo or redo).
    void clearRestoredHistory();

    // State of the A/B slots and presets, read and written under stateLock.
    int currentSlot = 0;
    juce::ValueTree otherSlot;
    juce::String presetName { "Default" };

private:
    zintra::Gate gate;
    zintra::Debleed debleed;
    // In full precision "Listen Removed" takes the removed signal through an
    // expander of its own, whose levels follow that signal and not the
    // cleaned one: both run while the switch between them fades, and the one
    // that starts takes over the other's state.
    zintra::Debleed removedDebleed;
    zintra::PunchShaper punchShaper;
    zintra::RingDamper ringDamper;
    zintra::LevelHistory levelHistory { scopeRing, scopeWriteIndex, scopeCount };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGain;

    std::vector<float> sidechainMono;
    std::vector<float> inputPeak, outputPeak;
    // The drum source and mode the chain runs: they follow the parameters
    // once the switch to them is due.
    int lastSource = -1;
    bool lastLive = false;
    // The sidechain follower runs whenever the chain does, bypassed or not;
    // `sidechainLevel` publishes it only while the chain is heard.
    float sidechainFollower = 0.0f;
    float sidechainDecay = 0.999f;
    zintra::SeamFader seams;
    // "Listen Removed": from the cleaned signal (first) to the removed one.
    zintra::Crossfader listenFade;

    std::atomic<float>* debleedParam = nullptr;
    std::atomic<float>* thresholdParam = nullptr;
    std::atomic<float>* sustainParam = nullptr;
    std::atomic<float>* punchParam = nullptr;
    std::atomic<float>* reductionParam = nullptr;
    std::atomic<float>* deltaParam = nullptr;
    std::atomic<float>* ghostParam = nullptr;
    std::atomic<float>* sidechainParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* outputGainParam = nullptr;
    std::atomic<float>* gateAttackParam = nullptr;
    std::atomic<float>* gateHoldParam = nullptr;
    std::atomic<float>* gateToleranceParam = nullptr;
    std::array<std::atomic<float>*, zintra::profile::numSources> gateLowParams {};
    std::array<std::atomic<float>*, zintra::profile::numSources> gateHighParams {};

    // The parameter tree as the last restore left it, from which every save
    // starts, and whether a restore's history is still to be cleared on the
    // message thread; both under stateLock.
    juce::ValueTree savedTree;
    bool historyClearPending = false;

    // What a restore, or a construction, on another thread posts to the
    // message thread, so that the work there never meets a deleted
    // processor: JUCE's LV2 client deletes an instance on the host's thread
    // while its private message thread may be delivering that instance's
    // messages (the framework's own AsyncUpdater cancels a pending delivery
    // but not one under way). The destructor takes the lock, so a delivery
    // either ends first or finds no processor.
    struct StateHandOff
    {
        std::mutex lock;
        ZintraProcessor* processor = nullptr;
    };
    const std::shared_ptr<StateHandOff> stateHandOff = std::make_shared<StateHandOff>();

    // The latency the audio thread wants; the message thread polls it.
    std::atomic<int> pendingLatency { fullPrecisionLatency };
    // The latency last reported to the host, for the bypass delay: the
    // framework's own copy is a plain int that the message thread writes.
    std::atomic<int> reportedLatency { fullPrecisionLatency };
    // Fed with the input in every block, processed or bypassed, so that they
    // always hold the latest input.
    std::array<std::array<float, bypassRingSize>, 2> bypassDelay {};
    int bypassWritePos = 0;
    // The input delayed by the delay in effect, for the current stretch.
    juce::AudioBuffer<float> delayedInput;
    // The removed signal, beside the cleaned one in the block (in LIVE the
    // unprocessed input first, which it is taken from).
    juce::AudioBuffer<float> dryBuffer;

    // Channel count the spectral stage was prepared for (1 or 2); a block never
    // processes more main channels than this.
    int preparedChannels = 1;

    zintra::SpectralStage spectral;
    // The drum source whose model masks the spectral stage's frames.
    int spectralSource = 1;

    void loadModels();

    // The block driver sets the spectral stage's values once per block, with
    // the selected drum's model masking, and then runs it.
    void setSpectralParams (int source, float depth, bool live, bool delta);
    void processSpectralStage (float* const* channelData, int numChannels, int numSamples,
                               float* const* removedBeside);

    int mainInputBusChannels() const;
    int processedBusChannels() const;
    void timerCallback() override;
    void growPerSampleBuffers (int numSamples);
    void delayForBypass (const juce::AudioBuffer<float>& buffer, int numChannelsToDelay, int delay);
    void mixSidechain (const juce::AudioBuffer<float>& buffer, int firstChannel, int numChannels);
    void requestLatency (int wanted);
    // Runs handleAsyncUpdate on the message thread, unless the processor is
    // gone by then.
    void handOffToMessageThread();
    // Stops the timers and the hand-off for good, before destruction; waits
    // for the message thread, at most messageThreadWaitMs, when called
    // elsewhere.
    void stopMessageThreadWork();
    void stopTimers();
    static constexpr int messageThreadWaitMs = 1000;
    static constexpr int wantedLatency (bool live) noexcept { return live ? 0 : fullPrecisionLatency; }

    // The host's values for one block, read once before any stage runs, so
    // that every stage sees the same ones.
    struct BlockSettings
    {
        bool bypassed = false;
        float outputGainDb = 0.0f;
        int source = 1; // as the editor or a restore set it; the stages clamp it
        bool live = false;
        bool delta = false;
        bool sidechainSwitch = false;
        float debleedPercent = 0.0f;
        float punchPercent = 0.0f;
        zintra::GateControls gate;
    };

    // What the chain puts out for "Listen Removed": one of the two, or both
    // side by side while the switch between them fades.
    enum class Listen { cleaned, removed, both };

    // Bypass by the parameter or by the host's own call.
    void driveBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed);
    // The stage settings for the chain's drum source and mode.
    BlockSettings readBlockSettings (int source, bool live, bool bypassed) const;
    zintra::SeamFader::Wish wishFor (bool bypassed, int source, bool live, int bypassDelaySamples) const;
    // Starts the chain clean for a source and mode, and returns its settings.
    BlockSettings restartChain (int source, bool live, bool bypassed);
    void resetForSourceOrLiveChange (int source);
    Listen listenFor (bool delta) const noexcept;
    void processChain (juce::AudioBuffer<float>& piece, int mainChannels, int mainBusChannels,
                       const BlockSettings& settings);
    void applyOutputGain (juce::AudioBuffer<float>& piece, int mainChannels);
    void publishLevels (const juce::AudioBuffer<float>& buffer, int mainChannels, bool bypassed);
    void setStageParams (const BlockSettings& settings);
    int sidechainChannelCount (const juce::AudioBuffer<float>& buffer, int mainBusChannels) const;
    void captureDry (const juce::AudioBuffer<float>& buffer, int mainChannels);
    void keepRemovedInDry (const juce::AudioBuffer<float>& buffer, int mainChannels);
    void processGateAndDebleed (juce::AudioBuffer<float>& buffer, int mainChannels, bool sidechainMode, int latency,
                                Listen listen);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZintraProcessor)
};
