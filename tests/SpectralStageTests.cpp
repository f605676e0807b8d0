#include "AllocationCounter.h"
#include "DrumProfiles.h"
#include "SpectralHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace zintra::test;
using zintra::NeuralMaskEstimator;
using zintra::StftEngine;

namespace
{
constexpr int latency = 1024;
const int blockSizes[] = { 1, 37, 256, 1000, 4096 };

std::unique_ptr<ZintraProcessor> stageWith (NeuralMaskEstimator model, int source = 1, int channels = 2,
                                            double sampleRate = 48000.0)
{
    auto processor = makePrepared (sampleRate, 4096, channels);
    processor->estimators[(size_t) source] = std::move (model);
    return processor;
}

TEST (SpectralStage, WithAllGainsOneTheOutputIsTheInputDelayedBy1024)
{
    const auto input = makeNoise (2, 12000, 1.0f);

    for (int blockSize : blockSizes)
    {
        SCOPED_TRACE (blockSize);
        auto processor = stageWith (NeuralMaskEstimator {});
        const auto output = SpectralRun { *processor }.process (input, blockSize);
        EXPECT_LT (delayError (input, output, latency), 1e-5f);
    }
}

TEST (SpectralStage, PureDelayAndSilenceCases)
{
    const auto input = makeNoise (2, 8192, 1.0f);

    const struct
    {
        const char* what;
        std::function<NeuralMaskEstimator()> model;
        float debleed;
        bool delta;
        bool silent;
    } cases[] = {
        { "model at De-Bleed 0", [] { return randomModel(); }, 0.0f, false, false },
        { "model built for other than 513 bins", []
          {
              const auto blob = toBlob (makeModel (100, 8, 6, 3));
              NeuralMaskEstimator e;
              e.load (blob.data(), blob.size());
              return e;
          },
          1.0f, false, false },
        { "no model, De-Bleed 0, listen removed", [] { return NeuralMaskEstimator {}; }, 0.0f, true, true },
        { "model at De-Bleed 0, listen removed", [] { return randomModel(); }, 0.0f, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = stageWith (c.model());
        const auto output = SpectralRun { *processor, 1, c.debleed, c.delta }.process (input, 512);
        if (c.silent)
            EXPECT_LT (output.getMagnitude (0, output.getNumSamples()), 1e-5f);
        else
            EXPECT_LT (delayError (input, output, latency), 1e-5f);
    }
}

TEST (SpectralStage, ResultDoesNotDependOnHowTheHostCutsBlocks)
{
    // With a varying mask, a frame taken at any other moment than every 256th
    // sample overall would change the output.
    const auto input = makeNoise (2, 20000, 0.5f, 3);
    std::optional<juce::AudioBuffer<float>> reference;

    for (int blockSize : blockSizes)
    {
        SCOPED_TRACE (blockSize);
        auto processor = stageWith (randomModel());
        const auto output = SpectralRun { *processor, 1, 1.0f }.process (input, blockSize);
        if (! reference)
        {
            reference = output;
            EXPECT_GT (delayError (input, output, latency), 0.05f) << "the mask must change the signal";
            continue;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), reference->getSample (c, i)) << c << ", " << i;
    }
}

TEST (StftEngine, FramesFallOnEvery256thSampleAcrossBlocks)
{
    StftEngine stft;
    stft.prepare (1);
    std::vector<float> samples (5000, 0.0f);
    float* channels[] = { samples.data() };

    std::vector<int> frameEnds, expected;
    int total = 0;
    for (int blockSize : { 1, 300, 37, 255, 1, 1000, 256, 513 })
    {
        for (int done = 0; done < blockSize;)
        {
            const int count = std::min (blockSize - done, stft.samplesUntilFrame());
            if (stft.exchange (channels, 1, 0, count, false))
                frameEnds.push_back (total + done + count);
            done += count;
        }
        total += blockSize;
    }

    for (int end = 256; end <= total; end += 256)
        expected.push_back (end);
    EXPECT_EQ (frameEnds, expected);
}

// Runs stationary noise through the stage in hop-aligned mono blocks, so that
// after each block the engine's gains are those of the frame just processed.
struct GainProbe
{
    ZintraProcessor& processor;
    SpectralRun run;
    juce::AudioBuffer<float> hop;

    explicit GainProbe (ZintraProcessor& p, int source, float debleed)
        : processor (p), run { p, source, debleed }, hop (makeNoise (1, 256, 0.3f, 9)) {}

    std::vector<float> next (float level = 1.0f)
    {
        auto block = hop;
        block.applyGain (level);
        run.process (block, 256);
        const auto& gain = processor.spectralEngine().gain[0];
        return { std::begin (gain), std::end (gain) };
    }
};

TEST (SpectralStage, MaskIsProtectedLowFlooredAt14dBAndShallowerAbove10kHz)
{
    const struct
    {
        int source;
        double sampleRate;
        int lastProtectedBin;
    } cases[] = { { 0, 48000.0, 5 }, { 1, 48000.0, 8 }, { 2, 48000.0, 7 }, { 3, 48000.0, 2 }, { 1, 16000.0, 27 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "source " << c.source << " at " << c.sampleRate);
        auto processor = stageWith (constantMaskModel (-20.0f), c.source, 1, c.sampleRate);
        GainProbe probe (*processor, c.source, 1.0f);
        std::vector<float> gain;
        for (int f = 0; f < 60; ++f)
            gain = probe.next();

        constexpr float floor = 0.19952623f;
        EXPECT_EQ (gain[(size_t) c.lastProtectedBin], 1.0f);
        EXPECT_EQ (gain[(size_t) c.lastProtectedBin + 1], floor);

        if (c.sampleRate == 48000.0)
        {
            // Depth cut from bin 213 on: mask 1 - (1 - 0.67 t), t = (k - 213) / 300.
            EXPECT_EQ (gain[212], floor);
            EXPECT_EQ (gain[300], floor);
            EXPECT_NEAR (gain[400], 0.67f * 187.0f / 300.0f, 1e-5f);
            EXPECT_NEAR (gain[512], 0.67f * 299.0f / 300.0f, 1e-5f);
        }
        else
        {
            EXPECT_EQ (gain[512], floor) << "10 kHz lies above Nyquist: no depth cut";
        }
    }
}

TEST (SpectralStage, MaskFallsSmoothlyRisesAtOnceAndFollowsDeBleed)
{
    auto processor = stageWith (constantMaskModel (20.0f), 1, 1);
    GainProbe probe (*processor, 1, 1.0f);
    for (int f = 0; f < 60; ++f)
        EXPECT_EQ (probe.next()[100], 1.0f);

    processor->estimators[1] = constantMaskModel (-20.0f);
    const auto fall = (float) std::exp (-256000.0 / 48000.0 / 10.0);
    for (int f = 1; f <= 3; ++f)
        EXPECT_NEAR (probe.next()[100], std::pow (fall, (float) f), 1e-6f) << "frame " << f;
    EXPECT_EQ (probe.next()[100], 0.19952623f);

    processor->estimators[1] = constantMaskModel (20.0f);
    EXPECT_EQ (probe.next()[100], 1.0f);

    // Half De-Bleed takes the square root of the smoothed mask.
    processor->estimators[1] = constantMaskModel (-3.0f);
    probe.run.debleed = 0.5f;
    std::vector<float> gain;
    for (int f = 0; f < 60; ++f)
        gain = probe.next();
    EXPECT_NEAR (gain[100], std::sqrt (1.0f / (1.0f + std::exp (3.0f))), 1e-5f);
}

TEST (SpectralStage, ImpactHoldLetsTheAttackPassUnmasked)
{
    auto processor = stageWith (constantMaskModel (-20.0f), 1, 1);
    GainProbe probe (*processor, 1, 1.0f);
    for (int f = 0; f < 60; ++f)
        probe.next (0.05f);

    EXPECT_EQ (probe.next (0.05f)[100], 0.19952623f);
    EXPECT_EQ (probe.next (1.0f), std::vector<float> (513, 1.0f)) << "hit frame";
    EXPECT_EQ (probe.next (1.0f), std::vector<float> (513, 1.0f)) << "second held frame";
    EXPECT_EQ (probe.next (1.0f)[100], 0.19952623f) << "hold over";
}

TEST (SpectralStage, MonoRunsOnlyStreamZero)
{
    auto processor = stageWith (randomModel(), 1, 1);
    SpectralRun { *processor, 1, 1.0f }.process (makeNoise (1, 4096), 512);
    EXPECT_TRUE (processor->estimators[1].streams[0].primed);
    EXPECT_FALSE (processor->estimators[1].streams[1].primed);
}

TEST (SpectralStage, SteadyStateNeverAllocates)
{
    for (bool withModel : { true, false })
    {
        SCOPED_TRACE (withModel ? "neural mask" : "band expander");
        auto processor = stageWith (withModel ? randomModel() : NeuralMaskEstimator {});
        auto block = makeNoise (2, 700);
        std::vector<float*> channels { block.getWritePointer (0), block.getWritePointer (1) };

        AllocationCounter counter;
        for (int n = 0; n < 20; ++n)
        {
            processor->setSpectralParams (1, 0.7f, false, n % 2 == 0);
            processor->processSpectralStage (channels.data(), 2, 700);
        }
        EXPECT_EQ (counter.count(), 0);
    }
}

bool allFinite (const std::vector<float>& values)
{
    return std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); });
}

TEST (SpectralStage, RecoversFromNonFiniteInput)
{
    auto poisoned = makeNoise (1, 256);
    poisoned.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (0, 9, std::numeric_limits<float>::infinity());
    poisoned.setSample (0, 10, -std::numeric_limits<float>::infinity());

    {
        SCOPED_TRACE ("neural mask");
        auto processor = stageWith (randomModel(), 1, 1);
        GainProbe probe (*processor, 1, 1.0f);
        probe.next();
        auto huge = poisoned;
        huge.setSample (0, 11, 3.0e38f);
        probe.run.process (huge, 256);

        const auto output = probe.run.process (makeNoise (1, 4096), 256);
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (0, i))) << i;

        const auto& stream = processor->estimators[1].streams[0];
        EXPECT_TRUE (allFinite (stream.h1) && allFinite (stream.h2));
        EXPECT_TRUE (std::isfinite (stream.runningMean));
        EXPECT_TRUE (allFinite (probe.next()));
    }
    {
        SCOPED_TRACE ("band expander");
        auto processor = stageWith (NeuralMaskEstimator {}, 1, 1);
        GainProbe probe (*processor, 1, 1.0f);
        probe.next();
        probe.run.process (poisoned, 256);

        // The expander still works: a band that falls quiet is lowered.
        for (int f = 0; f < 60; ++f)
            probe.next();
        std::vector<float> gain;
        for (int f = 0; f < 60; ++f)
            gain = probe.next (0.01f);
        EXPECT_LT (gain[100], 0.5f);
    }
}
} // namespace

namespace
{
TEST (SpectralStage, ChangingSourceOrLiveRestartsTheStageFromSilence)
{
    const struct
    {
        const char* what;
        std::function<void (ZintraProcessor&)> change;
        bool restarts;
    } cases[] = {
        { "another source", [] (ZintraProcessor& p) { p.sourceIndex = 2; }, true },
        { "the same source again", [] (ZintraProcessor& p) { p.sourceIndex = 1; }, false },
        { "LIVE on for a block, then off", [] (ZintraProcessor& p)
          {
              setParameter (p, "live", 1.0f);
              auto block = makeNoise (2, 512);
              juce::MidiBuffer midi;
              p.processBlock (block, midi);
              setParameter (p, "live", 0.0f);
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (48000.0, 512);
        processInBlocks (*processor, makeNoise (2, 4196), 512);

        c.change (*processor);
        auto block = makeNoise (2, 512, 0.5f, 4);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
        processor->cancelPendingUpdate();

        // 4196 + 512 samples without a restart; 512 since a restart, with the
        // rest of the input ring still silent.
        const auto& stft = processor->spectralEngine();
        EXPECT_EQ (stft.writePos, c.restarts ? 512 : 612);
        EXPECT_EQ (stft.hopCount, c.restarts ? 0 : 100);
        if (c.restarts)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 512; n < 1024; ++n)
                    ASSERT_EQ (stft.input[ch][n], 0.0f) << ch << ", " << n;
        }
    }
}
} // namespace
