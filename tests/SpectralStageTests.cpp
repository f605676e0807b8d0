/*
 * Tests the spectral stage. An STFT engine takes a frame every 256th sample regardless of block
 * boundaries, delays the signal by 1024 samples and works on 513 bins. The stage turns masks, from
 * the neural estimator or any MaskSource, into per-bin gains. The tests cover the parameter
 * mapping per drum profile, transparency at unity gains and independence from how blocks are cut.
 * They also cover low-bin protection, the -14 dB floor, the cut above 10 kHz, smoothing, De-Bleed
 * depth as a power, impact hold, no allocation in steady state, recovery from non-finite input,
 * and restarting on a source or LIVE change.
 */
#include "AllocationCounter.h"
#include "DrumProfiles.h"
#include "SeamFader.h"
#include "SpectralHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace zintra::test;
namespace profile = zintra::profile;
using zintra::NeuralMaskEstimator;
using zintra::SpectralStage;
using zintra::StftEngine;

namespace
{
constexpr int latency = 1024;
// Includes a single-sample block, sizes that do not divide the 256-sample hop, and a block longer
// than the latency.
const int blockSizes[] = { 1, 37, 256, 1000, 4096 };

// 10^(-14/20), the -14 dB floor below which no gain falls.
constexpr float maskFloor = 0.19952623f;

TEST (SpectralStage, ParamsFollowTheDrumAndWhetherAModelMasks)
{
    const struct
    {
        int source;
        bool modelInUse;
        float depth;
        float expanderAmount, startHz, protectBelowHz, detectorLowHz, detectorHighHz;
    } cases[] = {
        { 0, true, 0.8f, 0.0f, 220.0f, 300.0f, 35.0f, 160.0f },
        { 0, false, 0.8f, 0.8f, 220.0f, 300.0f, 35.0f, 160.0f },
        { 1, true, 1.0f, 0.0f, 900.0f, 450.0f, 140.0f, 1200.0f },
        { 2, false, 0.5f, 0.5f, 900.0f, 400.0f, 150.0f, 1600.0f },
        { 3, false, 0.0f, 0.0f, 550.0f, 150.0f, 70.0f, 900.0f },
    };

    // Without a model the expander amount equals the depth; with one it is 0, as row 0 shows with
    // 0.8 versus 0. The expander's threshold, ratio, floor and release are the same for every
    // source.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "source " << c.source << (c.modelInUse ? " with model" : " without"));
        for (bool delta : { false, true })
        {
            // The delta flag is only passed through: the second loop pass checks it changes none
            // of the other fields.
            const auto p = zintra::makeSpectralParams (c.depth, delta, c.modelInUse, profile::row (c.source));
            EXPECT_EQ (p.depth, c.depth);
            EXPECT_EQ (p.delta, delta);
            EXPECT_EQ (p.expander.amount, c.expanderAmount);
            EXPECT_EQ (p.expander.startHz, c.startHz);
            EXPECT_EQ (p.expander.thresholdDb, -12.0f);
            EXPECT_EQ (p.expander.ratio, 3.0f);
            EXPECT_EQ (p.expander.floorDb, -24.0f);
            EXPECT_EQ (p.expander.releaseMs, 120.0f);
            EXPECT_EQ (p.maskProtectBelowHz, c.protectBelowHz);
            EXPECT_EQ (p.detectorLowHz, c.detectorLowHz);
            EXPECT_EQ (p.detectorHighHz, c.detectorHighHz);
        }
    }
}

TEST (SpectralStage, WithAllGainsOneTheOutputIsTheInputDelayedBy1024)
{
    const auto input = makeNoise (2, 12000, 1.0f);

    for (int blockSize : blockSizes)
    {
        SCOPED_TRACE (blockSize);
        SpectralRun run (NeuralMaskEstimator {});
        const auto output = run.process (input, blockSize);
        // With an empty estimator at the default settings, every block size must give the input
        // delayed by exactly 1024 samples.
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
        // Arguments: model, source 1, two channels, 48 kHz, De-Bleed amount and the delta flag.
        SpectralRun run (c.model(), 1, 2, 48000.0, c.debleed, c.delta);
        const auto output = run.process (input, 512);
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
        SpectralRun run (randomModel(), 1, 2, 48000.0, 1.0f);
        const auto output = run.process (input, blockSize);
        // The first block size's output is the reference, and it must differ from the delayed
        // input by more than 0.05. Every other size must then match it bit for bit.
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
            // No piece crosses a frame boundary, and exchange reports true when a frame completes
            // at the end of its piece. The blocks sum to 2363 samples, so frames must end at 256,
            // 512 and so on up to 2304, nine in all.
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

// Runs stationary noise through a mono stage in hop-aligned blocks, so that
// after each block the engine's gains are those of the frame just processed;
// the masks are the model's, or those of a source handed to next.
struct GainProbe
{
    SpectralRun run;
    // The same 256-sample noise block is reused for every call, so successive frames differ only
    // by the level applied.
    juce::AudioBuffer<float> hop;

    explicit GainProbe (NeuralMaskEstimator model, int source = 1, double sampleRate = 48000.0)
        : run (std::move (model), source, 1, sampleRate, 1.0f), hop (makeNoise (1, 256, 0.3f, 9)) {}

    std::vector<float> next (float level = 1.0f) { return next (level, nullptr); }
    std::vector<float> next (zintra::MaskSource& masks, float level = 1.0f) { return next (level, &masks); }

private:
    // Processes one hop-sized block, with the given masks or with the model, then copies out
    // channel 0's gains for the frame that block completed.
    std::vector<float> next (float level, zintra::MaskSource* masks)
    {
        auto block = hop;
        block.applyGain (level);
        if (masks != nullptr)
            run.process (block, 256, *masks);
        else
            run.process (block, 256);
        const auto& gain = run.stage.engine().gain[0];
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
        // The stage limits any mask it is handed, not only a model's.
        GainProbe probe (constantMaskModel (20.0f), c.source, c.sampleRate);
        ConstantMasks closed (0.0f);
        std::vector<float> gain;
        for (int f = 0; f < 60; ++f)
            gain = probe.next (closed);

        constexpr float floor = maskFloor;
        // What the stage says of its reach, tools weight their training by.
        const auto& reach = probe.run.stage.maskReach();
        for (size_t k = 0; k < gain.size(); ++k)
            ASSERT_NEAR (gain[k], std::max (1.0f - reach[k], floor), 1e-6f) << "bin " << k;

        // The protection ends with a hard edge: the last protected bin passes at 1 and the next is
        // already at the floor.
        EXPECT_EQ (gain[(size_t) c.lastProtectedBin], 1.0f);
        EXPECT_EQ (gain[(size_t) c.lastProtectedBin + 1], floor);

        if (c.sampleRate == 48000.0)
        {
            // Depth cut from bin 213 on: mask 1 - (1 - 0.67 t), t = (k - 213) / 300.
            EXPECT_EQ (gain[212], floor);
            EXPECT_EQ (gain[300], floor);
            // At bin 400, t = 187 / 300, giving a gain of 0.4177, above the floor. At bin 300 the
            // formula gives 0.194, so the floor of 0.1995 applies.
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
    GainProbe probe (constantMaskModel (20.0f));
    ConstantMasks open (1.0f), closed (0.0f), partly (0.3f);
    for (int f = 0; f < 60; ++f)
        EXPECT_EQ (probe.next (open)[100], 1.0f);

    // One hop is 256 / 48000 s, so each frame multiplies by exp(-0.5333) ≈ 0.587. Three frames
    // give 0.202, still above the floor, and a fourth would give 0.118, so it lands on the floor.
    const auto fall = (float) std::exp (-StftEngine::hopSize * 1000.0 / 48000.0 / 10.0); // a 10 ms fall
    for (int f = 1; f <= 3; ++f)
        EXPECT_NEAR (probe.next (closed)[100], std::pow (fall, (float) f), 1e-6f) << "frame " << f;
    EXPECT_EQ (probe.next (closed)[100], maskFloor);

    // A rising mask is not smoothed: a single open frame brings the gain back to 1.
    EXPECT_EQ (probe.next (open)[100], 1.0f);

    // Half De-Bleed takes the square root of the smoothed mask.
    probe.run.debleed = 0.5f;
    std::vector<float> gain;
    for (int f = 0; f < 60; ++f)
        gain = probe.next (partly);
    // sqrt(0.3) ≈ 0.548.
    EXPECT_NEAR (gain[100], std::sqrt (0.3f), 1e-5f);

    // And the model's masks come through the same way.
    probe.run.model = constantMaskModel (-3.0f);
    for (int f = 0; f < 60; ++f)
        gain = probe.next();
    // The model's output of -3 passes through a logistic, 1 / (1 + e^3) ≈ 0.0474, and then takes
    // the square root for half De-Bleed, giving about 0.218, which is above the floor.
    EXPECT_NEAR (gain[100], std::sqrt (1.0f / (1.0f + std::exp (3.0f))), 1e-5f);
}

// Depths other than 0, 0.5 and 1 raise the smoothed mask to a general power.
// A fresh stage fed closed masks long enough to smooth down to 0 takes the
// next frame's rising mask as it is, so the gains below 10 kHz are then the
// ramp raised to the depth, floored at -14 dB.
TEST (SpectralStage, GeneralDepthsRaiseTheMaskToTheirPower)
{
    // Both the baseline and the widest SIMD kernel must match the plain power formula.
    for (const auto kernel : { zintra::SimdKernel::baseline, zintra::SimdKernel::widest })
    for (const float depth : { 0.13f, 0.37f, 0.77f })
    {
        SCOPED_TRACE (testing::Message() << "depth " << depth << ", kernel " << (int) kernel);
        SpectralStage stage;
        stage.prepare (48000.0, 1);
        stage.selectKernel (kernel);
        auto params = zintra::makeSpectralParams (depth, false, true, profile::row (1));
        // With protection off, the low bins are not forced to 1 and follow the ramp as well.
        params.maskProtectBelowHz = 0.0f;
        stage.setParams (params);

        constexpr int belowHighBand = 213; // bins under 10 kHz at 48 kHz
        std::vector<float> magnitude (513, 0.0f), mask (513), gain (513);
        // 1000 frames of zero masks drive the smoothed mask down to 0, so the next frame's mask is
        // taken as it is.
        for (int f = 0; f < 1000; ++f)
        {
            std::fill (mask.begin(), mask.end(), 0.0f);
            stage.frameGains (0, magnitude.data(), mask.data(), gain.data());
        }
        for (int k = 0; k < 513; ++k)
            mask[(size_t) k] = std::min ((float) k / (float) (belowHighBand - 1), 1.0f);
        const auto ramp = mask;
        stage.frameGains (0, magnitude.data(), mask.data(), gain.data());

        double worst = 0.0;
        for (size_t k = 0; k < (size_t) belowHighBand; ++k)
        {
            const double expected = std::max (std::pow ((double) ramp[k], (double) depth), (double) maskFloor);
            // Relative error, so the floor and the small powers near bin 0 are judged alike. 5e-7
            // leaves room only for float rounding.
            worst = std::max (worst, std::abs (gain[k] / expected - 1.0));
        }
        EXPECT_LT (worst, 5e-7);
    }
}

TEST (SpectralStage, ImpactHoldLetsTheAttackPassUnmasked)
{
    // A model output of -20 gives masks near 0. 60 quiet frames at 0.05 settle bin 100 on the
    // floor before the hit.
    GainProbe probe (constantMaskModel (-20.0f));
    for (int f = 0; f < 60; ++f)
        probe.next (0.05f);

    EXPECT_EQ (probe.next (0.05f)[100], maskFloor);
    // A jump from 0.05 to full level counts as a hit. That frame and the next pass all 513 bins at
    // unity, and the third is masked again.
    EXPECT_EQ (probe.next (1.0f), std::vector<float> (513, 1.0f)) << "hit frame";
    EXPECT_EQ (probe.next (1.0f), std::vector<float> (513, 1.0f)) << "second held frame";
    EXPECT_EQ (probe.next (1.0f)[100], maskFloor) << "hold over";
}

TEST (SpectralStage, MonoRunsOnlyStreamZero)
{
    SpectralRun run (randomModel(), 1, 1, 48000.0, 1.0f);
    run.process (makeNoise (1, 4096), 512);
    // A mono stage primes only the model's first stream.
    EXPECT_TRUE (run.model.streams[0].primed);
    EXPECT_FALSE (run.model.streams[1].primed);
}

TEST (SpectralStage, SteadyStateNeverAllocates)
{
    for (bool withModel : { true, false })
    {
        SCOPED_TRACE (withModel ? "neural mask" : "band expander");
        SpectralRun run (withModel ? randomModel() : NeuralMaskEstimator {});
        zintra::ModelMasks masks { run.model };
        auto block = makeNoise (2, 700);
        std::vector<float*> channels { block.getWritePointer (0), block.getWritePointer (1) };

        AllocationCounter counter;
        // The counter covers 20 blocks of 700 samples, so frames complete mid-block. The
        // parameters flip delta every block, and any allocation fails the test.
        for (int n = 0; n < 20; ++n)
        {
            run.stage.setParams (zintra::makeSpectralParams (0.7f, n % 2 == 0, withModel, profile::row (1)));
            run.stage.process (channels.data(), 2, 700, masks);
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
    // NaN at sample 3, +Inf at 9 and -Inf at 10. The neural case also adds 3e38 at 11.
    auto poisoned = makeNoise (1, 256);
    poisoned.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample (0, 9, std::numeric_limits<float>::infinity());
    poisoned.setSample (0, 10, -std::numeric_limits<float>::infinity());

    {
        SCOPED_TRACE ("neural mask");
        GainProbe probe (randomModel());
        probe.next();
        auto huge = poisoned;
        huge.setSample (0, 11, 3.0e38f);
        probe.run.process (huge, 256);

        // 4096 samples of fresh noise after the poisoned hop must come out finite, with the
        // stream's h1, h2 and runningMean finite as well.
        const auto output = probe.run.process (makeNoise (1, 4096), 256);
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (output.getSample (0, i))) << i;

        const auto& stream = probe.run.model.streams[0];
        EXPECT_TRUE (allFinite (stream.h1) && allFinite (stream.h2));
        EXPECT_TRUE (std::isfinite (stream.runningMean));
        EXPECT_TRUE (allFinite (probe.next()));
    }
    {
        SCOPED_TRACE ("band expander");
        GainProbe probe (NeuralMaskEstimator {});
        probe.next();
        probe.run.process (poisoned, 256);

        // The expander still works: a band that falls quiet is lowered.
        for (int f = 0; f < 60; ++f)
            probe.next();
        std::vector<float> gain;
        // After 60 normal frames, 60 frames 40 dB lower must pull bin 100 below 0.5, so the
        // expander's state still responds.
        for (int f = 0; f < 60; ++f)
            gain = probe.next (0.01f);
        EXPECT_LT (gain[100], 0.5f);
    }
}
} // namespace

namespace
{
// A new source, or LIVE toggled on and off, must restart the STFT from silence. Setting the same
// source again must not.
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
        { "LIVE on for a while, then off", [] (ZintraProcessor& p)
          {
              setParameter (p, "live", 1.0f);
              processInBlocks (p, makeNoise (2, 4096), 512);
              setParameter (p, "live", 0.0f);
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makePrepared (48000.0, 512);
        // 4196 samples, which is eight 512-sample blocks plus 100, leave the engine off any frame
        // boundary.
        processInBlocks (*processor, makeNoise (2, 4196), 512);

        c.change (*processor);
        // The old source or mode fades out first; the restart follows.
        const int ramp = zintra::SeamFader::rampSamplesAt (48000.0);
        // One block the length of the fade ramp lets the old source or mode fade out, so the
        // restart can happen before the next block.
        processInBlocks (*processor, makeNoise (2, ramp, 0.5f, 5), ramp);
        auto block = makeNoise (2, 512, 0.5f, 4);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
        processor->cancelPendingUpdate();

        // 4196 + the fade + 512 samples without a restart; 512 since a
        // restart, with the rest of the input ring still silent.
        const int since = c.restarts ? 512 : 4196 + ramp + 512;
        const auto& stft = processor->spectralEngine();
        EXPECT_EQ (stft.writePos, since % zintra::StftEngine::frameSize);
        EXPECT_EQ (stft.hopCount, since % zintra::StftEngine::hopSize);
        if (c.restarts)
        {
            // Only 512 samples have been written since the restart, so ring positions 512 to 1023
            // must still hold zeros.
            for (int ch = 0; ch < 2; ++ch)
                for (int n = 512; n < 1024; ++n)
                    ASSERT_EQ (stft.input[ch][n], 0.0f) << ch << ", " << n;
        }
    }
}
} // namespace
