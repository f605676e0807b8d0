/*
 * Tests NeuralMaskEstimator: which blobs load accepts or refuses and what state each refusal
 * leaves, masks against a literal ReferenceEstimator across geometries and both kernels,
 * separation of the two streams' recurrent state, resetStreams, and a single GRU step and its gate
 * nonlinearities against double-precision formulas. Blobs come from makeModel and toBlob.
 * withHeader rewrites only the header of a full blob, so the geometry checks meet a real payload
 * behind a hostile header.
 */
#include "AllocationCounter.h"
#include "ModelBlob.h"
#include "NeuralMaskEstimator.h"
#include "ReferenceEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace zintra::test;
using zintra::NeuralMaskEstimator;

namespace
{
const ModelArrays& fullModel()
{
    // Built once and shared: 513 bins, 48 bands, 96 hidden units.
    static const auto model = makeModel (513, 48, 96, 11, 0.2f);
    return model;
}

std::vector<unsigned char> withHeader (std::vector<unsigned char> blob, int32_t bins, int32_t bands, int32_t hidden)
{
    const auto header = headerBlob (1, bins, bands, hidden);
    // Overwrites the blob's leading bytes with a version-1 header of the given geometry and keeps
    // the full model's arrays behind it; the blob must be at least as long as the header.
    std::copy (header.begin(), header.end(), blob.begin());
    return blob;
}

// One load scenario: a label, a factory for the bytes, the result load must return, and a check of
// the state left afterwards.
struct LoadCase
{
    const char* what;
    std::function<std::vector<unsigned char>()> blob;
    bool accepted;
    std::function<void (const NeuralMaskEstimator&)> check;
};

// Zero capacity rather than mere emptiness shows that the refusal came before any array was sized.
void expectNothingSized (const NeuralMaskEstimator& e)
{
    EXPECT_FALSE (e.loaded);
    EXPECT_EQ (e.bandAnalysis.capacity(), 0u);
    EXPECT_EQ (e.outputBias.capacity(), 0u);
    EXPECT_EQ (e.streams[0].h1.capacity(), 0u);
}

TEST (NeuralMaskEstimatorLoad, AcceptsAndRefusesBlobs)
{
    const auto full = toBlob (fullModel());
    // Pinning the byte count makes any change to toBlob's layout for this geometry fail here
    // first.
    ASSERT_EQ (full.size(), 681440u);

    const LoadCase cases[] = {
        { "full model", [&] { return full; }, true,
          [] (const NeuralMaskEstimator& e)
          {
              EXPECT_TRUE (e.loaded);
              EXPECT_EQ (e.bins, 513);
              // 513 bins times 48 bands gives 24624 synthesis weights.
              EXPECT_EQ (e.bandSynthesis.size(), 24624u);
              // Three gates times 96 hidden units gives 288 biases.
              EXPECT_EQ (e.gru2.recurrentBias.size(), 288u);
              EXPECT_EQ (e.outputBias, fullModel().outputBias);
              // Each stream's state is sized on load: hidden state by H, features by K.
              EXPECT_EQ (e.streams[1].h2.size(), 96u);
              EXPECT_EQ (e.streams[1].features.size(), 48u);
          } },
        { "one byte short: refused at the output bias", [&] { return std::vector<unsigned char> (full.begin(), full.end() - 1); }, false,
          [] (const NeuralMaskEstimator& e)
          {
              EXPECT_FALSE (e.loaded);
              // Arrays are read in sequence, so every array before the output bias arrives intact
              // and only that last one, one byte short, stays empty.
              EXPECT_EQ (e.outputWeights, fullModel().outputWeights);
              EXPECT_TRUE (e.outputBias.empty());
          } },
        { "trailing bytes", [&] { auto b = full; b.resize (b.size() + 37, 0xab); return b; }, true,
          [] (const NeuralMaskEstimator& e) { EXPECT_TRUE (e.loaded); } },
        { "30 bytes of version 1: geometry overwritten", []
          {
              auto b = headerBlob (1, 100, 7, 9, 0.5f);
              b.resize (30);
              return b;
          },
          false,
          [] (const NeuralMaskEstimator& e)
          {
              EXPECT_FALSE (e.loaded);
              // A version-1 header's geometry is taken before the arrays are read, so this early
              // refusal still leaves 100, 7 and 9 behind while loaded stays false.
              EXPECT_EQ (e.bins, 100);
              EXPECT_EQ (e.bands, 7);
              EXPECT_EQ (e.hidden, 9);
              EXPECT_EQ (e.meanDecay, 0.995f);
          } },
        { "version 2: nothing changed", [&]
          {
              auto m = makeModel (100, 8, 6, 3);
              m.version = 2;
              return toBlob (m);
          },
          false,
          [] (const NeuralMaskEstimator& e)
          {
              // A fresh estimator has geometry 513, 48 and 96; a wrong version is refused before
              // the header's geometry is taken, so those values stay.
              EXPECT_EQ (e.bins, 513);
              EXPECT_EQ (e.bands, 48);
              EXPECT_EQ (e.hidden, 96);
              expectNothingSized (e);
          } },
        { "bins other than 513", [] { return toBlob (makeModel (100, 8, 6, 3)); }, true,
          [] (const NeuralMaskEstimator& e)
          {
              // The estimator itself does not insist on 513 bins.
              EXPECT_TRUE (e.loaded);
              EXPECT_EQ (e.bins, 100);
          } },
        { "zero bins", [&] { return withHeader (full, 0, 48, 96); }, false, expectNothingSized },
        { "negative bands", [&] { return withHeader (full, 513, -48, 96); }, false, expectNothingSized },
        { "zero hidden", [&] { return withHeader (full, 513, 48, 0); }, false, expectNothingSized },
        { "3H*H overflows 32 bits", [&] { return withHeader (full, 513, 48, 40000); }, false, expectNothingSized },
        { "B*K overflows 32 bits", [&] { return withHeader (full, 70000, 70000, 96); }, false, expectNothingSized },
        { "huge arrays within 32 bits, short blob", [&] { return withHeader (full, 46000, 46000, 96); }, false,
          expectNothingSized },
        { "largest int geometry", [&]
          {
              // With all three fields at INT32_MAX, 3H*H is about 1.38e19, beyond the signed
              // 64-bit range, so the size check must refuse without forming a wrapped product.
              const auto m = std::numeric_limits<int32_t>::max();
              return withHeader (full, m, m, m);
          },
          false, expectNothingSized },
        // Header fields whose products sit at or past the limits; the check
        // itself must not overflow on any of them.
        { "3H*H overflows 64 bits with one band", [&] { return withHeader (full, 1, 1, std::numeric_limits<int32_t>::max()); },
          false, expectNothingSized },
        { "3H*H just past 32 bits", [&] { return withHeader (full, 513, 48, 26755); }, false, expectNothingSized },
        { "3H*H just within 32 bits, short blob", [&] { return withHeader (full, 513, 1, 26754); }, false,
          [] (const NeuralMaskEstimator& e)
          {
              EXPECT_FALSE (e.loaded);
              // 3H*H = 3 * 26754 * 26754 = 2147329548 sits just under 2^31 - 1, so the geometry
              // passes the overflow check; the small arrays ahead of the first recurrent layer fit
              // in the full blob, but its 3H*H input weights do not and are never allocated. One
              // more unit, 26755, gives 2147490075 and is refused.
              EXPECT_EQ (e.inputBias.size(), 26754u) << "read up to the first recurrent layer";
              EXPECT_EQ (e.gru1.inputWeights.capacity(), 0u);
          } },
        { "B*K exactly the 32-bit maximum, short blob", [&] { return withHeader (full, std::numeric_limits<int32_t>::max(), 1, 1); },
          false, expectNothingSized },
        { "B*K one past the 32-bit maximum", [&] { return withHeader (full, 1 << 30, 2, 1); }, false, expectNothingSized },
        { "most negative fields", [&]
          {
              // INT32_MIN in every field must be refused by sign.
              const auto m = std::numeric_limits<int32_t>::min();
              return withHeader (full, m, m, m);
          },
          false, expectNothingSized },
        { "negative hidden only", [&] { return withHeader (full, 513, 48, -1); }, false, expectNothingSized },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto blob = c.blob();
        // A fresh estimator per case, so no case sees state left by another.
        NeuralMaskEstimator estimator;
        EXPECT_EQ (estimator.load (blob.data(), blob.size()), c.accepted);
        // The check runs even when the result was wrong, so the state is still reported.
        c.check (estimator);
    }
}

TEST (NeuralMaskEstimatorLoad, RefusedBlobAfterALoadLeavesTheNetworkRunning)
{
    const auto full = toBlob (fullModel());
    const auto frames = makeMagnitudeFrames (6, 5);

    NeuralMaskEstimator reference, estimator;
    ASSERT_TRUE (reference.load (full.data(), full.size()));
    ASSERT_TRUE (estimator.load (full.data(), full.size()));

    // Another geometry, cut short after its first arrays were read.
    const auto other = toBlob (makeModel (513, 12, 20, 9));
    // The refused load changes the reported bands to 12, yet loaded stays true.
    EXPECT_FALSE (estimator.load (other.data(), other.size() / 2));
    EXPECT_TRUE (estimator.loaded);
    EXPECT_EQ (estimator.bands, 12);

    std::vector<float> expected (513), actual (513);
    for (const auto& frame : frames)
    {
        reference.computeMask (frame.data(), 0, expected.data());
        estimator.computeMask (frame.data(), 0, actual.data());
        // Masks must stay equal to those of an estimator that only ever saw the full model.
        EXPECT_EQ (actual, expected);
    }
}

struct Geometry
{
    int bands, hidden;
};

// Geometries that exercise the row blocks of the matrix kernels, their
// remainder rows, and both together.
const Geometry geometries[] = { { 48, 96 }, { 6, 5 }, { 20, 7 }, { 9, 30 } };

TEST (NeuralMaskEstimator, MatchesTheLiteralNetworkOnBothStreams)
{
    for (const auto kernel : { NeuralMaskEstimator::Kernel::baseline, NeuralMaskEstimator::Kernel::widest })
    for (const auto& g : geometries)
    for (const bool wideSynthesis : { false, true })
    {
        SCOPED_TRACE (testing::Message() << "K " << g.bands << ", H " << g.hidden << ", kernel " << (int) kernel
                                         << (wideSynthesis ? ", bins from scattered bands" : ""));
        auto model = makeModel (513, g.bands, g.hidden, 21, 0.3f);
        // Trained models synthesise a bin from two adjacent bands at most;
        // a band further off widens some bins' spans past that.
        if (wideSynthesis)
            for (size_t k = 0; k < 513; ++k)
                model.bandSynthesis[k * (size_t) g.bands + (k * 7) % (size_t) g.bands] += 0.1f;
        const auto blob = toBlob (model);

        NeuralMaskEstimator estimator;
        ASSERT_TRUE (estimator.load (blob.data(), blob.size()));
        estimator.selectKernel (kernel);
        ReferenceEstimator reference (model);

        // Stream 1 runs a few frames behind stream 0, so a mix-up of their
        // states shows as a mismatch.
        const auto frames = makeMagnitudeFrames (24, 2);
        std::vector<float> mask (513);
        double worst = 0.0;
        for (size_t f = 0; f < frames.size(); ++f)
            for (int s = 0; s < 2; ++s)
            {
                // Stream 1 takes the frame three places on, wrapping; e.g. at f = 22 it gets frame
                // 1.
                const auto& frame = frames[(f + (size_t) (3 * s)) % frames.size()];
                estimator.computeMask (frame.data(), s, mask.data());
                const auto expected = reference.computeMask (frame.data(), s);
                for (size_t k = 0; k < 513; ++k)
                    worst = std::max (worst, std::abs ((double) mask[k] - expected[k]));
            }
        // The reference's result is compared as double against the float mask.
        EXPECT_LT (worst, 1e-5);
    }
}

TEST (NeuralMaskEstimator, OneStreamRunsWhileTheOtherKeepsItsResetState)
{
    const auto blob = toBlob (fullModel());
    NeuralMaskEstimator estimator;
    ASSERT_TRUE (estimator.load (blob.data(), blob.size()));

    std::vector<float> mask (513);
    for (const auto& frame : makeMagnitudeFrames (5, 4))
        estimator.computeMask (frame.data(), 0, mask.data());

    EXPECT_TRUE (estimator.streams[0].primed);
    // Feeding only stream 0 moves its state while stream 1 stays unprimed with all-zero hidden
    // states.
    EXPECT_NE (estimator.streams[0].h2, std::vector<float> (96, 0.0f));
    EXPECT_FALSE (estimator.streams[1].primed);
    EXPECT_EQ (estimator.streams[1].h1, std::vector<float> (96, 0.0f));
    EXPECT_EQ (estimator.streams[1].h2, std::vector<float> (96, 0.0f));
}

TEST (NeuralMaskEstimator, ResetStreamsStartsOverFromTheFrameItsOwnMean)
{
    const auto blob = toBlob (fullModel());
    NeuralMaskEstimator fresh, used;
    ASSERT_TRUE (fresh.load (blob.data(), blob.size()));
    ASSERT_TRUE (used.load (blob.data(), blob.size()));

    const auto frames = makeMagnitudeFrames (12, 8);
    std::vector<float> expected (513), actual (513);
    for (const auto& frame : frames)
        for (int s = 0; s < 2; ++s)
            used.computeMask (frame.data(), s, actual.data());

    {
        // Neither resetStreams nor the first computeMask after it may allocate.
        AllocationCounter counter;
        used.resetStreams();
        used.computeMask (frames[4].data(), 1, actual.data());
        EXPECT_EQ (counter.count(), 0);
    }
    fresh.computeMask (frames[4].data(), 1, expected.data());
    // After a reset, stream 1 must give exactly what a never-used estimator gives for the same
    // frame.
    EXPECT_EQ (actual, expected);

    // The first frame after a reset is measured against its own mean energy.
    const auto& s = used.streams[1];
    float mean = 0.0f;
    for (float e : s.bandEnergy)
        mean += e;
    mean /= 48.0f;
    for (size_t b = 0; b < 48; ++b)
    {
        // Each feature is the band's log10 energy relative to the mean, scaled by 0.25 and clamped
        // to plus or minus 3; e.g. a band at ten times the mean gives 0.25.
        const float expectedFeature = std::clamp ((std::log10 (s.bandEnergy[b] + 1e-10f) - std::log10 (mean)) * 0.25f, -3.0f, 3.0f);
        EXPECT_NEAR (s.features[b], expectedFeature, 1e-5f) << b;
    }
}

TEST (NeuralMaskEstimator, GruStepMatchesTheLiteralUnit)
{
    const auto& model = fullModel();
    const auto blob = toBlob (model);
    NeuralMaskEstimator estimator;
    ASSERT_TRUE (estimator.load (blob.data(), blob.size()));

    std::vector<float> x (96), h (96);
    for (size_t i = 0; i < 96; ++i)
    {
        x[i] = std::sin (0.3f * (float) i);
        h[i] = 0.5f * std::cos (0.7f * (float) i);
    }

    const auto H = (size_t) 96;
    std::vector<double> expected (H);
    for (size_t i = 0; i < H; ++i)
    {
        // g holds the input-side preactivations and r the recurrent-side ones, each with its own
        // bias, for the three blocks in the order reset, update and candidate.
        double g[3], r[3];
        for (size_t block = 0; block < 3; ++block)
        {
            const size_t row = block * H + i;
            g[block] = model.gru2[2][row];
            r[block] = model.gru2[3][row];
            for (size_t j = 0; j < H; ++j)
            {
                g[block] += (double) model.gru2[0][row * H + j] * x[j];
                r[block] += (double) model.gru2[1][row * H + j] * h[j];
            }
        }
        const double reset = 1.0 / (1.0 + std::exp (-(g[0] + r[0])));
        const double update = 1.0 / (1.0 + std::exp (-(g[1] + r[1])));
        // The reset gate scales only the recurrent preactivation of the candidate, bias included.
        const double candidate = std::tanh (g[2] + reset * r[2]);
        // A large update gate keeps the old state, a small one takes the candidate.
        expected[i] = (1.0 - update) * candidate + update * h[i];
    }

    // gru updates h in place from x and the previous h.
    estimator.gru (estimator.gru2, x, h);
    for (size_t i = 0; i < H; ++i)
        EXPECT_NEAR (h[i], expected[i], 1e-5) << i;
}

// With the weights zero, each gate of a GRU step sees its biases alone, so a
// step evaluates the logistic function (h = z when the candidate is tanh 0 and
// h was 1) or tanh (h = c when z is about 0) at chosen points. 301 units
// sweep the range the gates use, the last ones past the kernels' full batches.
TEST (NeuralMaskEstimator, GateNonlinearitiesStayWithinTheirErrorBound)
{
    constexpr int H = 301;
    // Maps unit 0 to 300 onto -15 to 15 in steps of 0.1.
    const auto point = [] (int i) { return -15.0 + 30.0 * i / (H - 1); };

    for (const auto kernel : { NeuralMaskEstimator::Kernel::baseline, NeuralMaskEstimator::Kernel::widest })
    for (const bool logistic : { true, false })
    {
        SCOPED_TRACE (testing::Message() << (logistic ? "logistic" : "tanh") << ", kernel " << (int) kernel);
        auto model = makeModel (513, 4, H, 5, 0.3f);
        // Zeroing the input weights, the recurrent weights and the recurrent bias leaves the input
        // bias as each gate's whole preactivation.
        for (int part : { 0, 1, 3 })
            std::fill (model.gru1[part].begin(), model.gru1[part].end(), 0.0f);
        auto& bias = model.gru1[2];
        for (int i = 0; i < H; ++i)
        {
            bias[(size_t) i] = 0.0f;
            // For the logistic sweep the update gate takes the point and the candidate tanh 0 = 0,
            // so h starts at 1 and ends at z; for tanh, a bias of -40 makes z about 4e-18, so h
            // starts at 0 and ends at the candidate.
            bias[(size_t) (H + i)] = logistic ? (float) point (i) : -40.0f;
            bias[(size_t) (2 * H + i)] = logistic ? 0.0f : (float) point (i);
        }
        const auto blob = toBlob (model);
        NeuralMaskEstimator estimator;
        ASSERT_TRUE (estimator.load (blob.data(), blob.size()));
        estimator.selectKernel (kernel);

        std::vector<float> x ((size_t) H, 0.0f), h ((size_t) H, logistic ? 1.0f : 0.0f);
        estimator.gru (estimator.gru1, x, h);

        double worst = 0.0;
        for (int i = 0; i < H; ++i)
        {
            // The point is rounded to float first, so the exact value is taken at the input the
            // estimator actually saw.
            const double v = (float) point (i);
            const double exact = logistic ? 1.0 / (1.0 + std::exp (-v)) : std::tanh (v);
            worst = std::max (worst, std::abs (h[(size_t) i] - exact));
        }
        EXPECT_LT (worst, 1.5e-7);
    }
}
} // namespace

namespace
{
TEST (NeuralMaskEstimator, BothStreamsAtOnceGiveWhatEachGivesAlone)
{
    for (const auto kernel : { NeuralMaskEstimator::Kernel::baseline, NeuralMaskEstimator::Kernel::widest })
        for (const auto& g : geometries)
        {
            SCOPED_TRACE (testing::Message() << "K " << g.bands << ", H " << g.hidden << ", kernel " << (int) kernel);
            const auto blob = toBlob (makeModel (513, g.bands, g.hidden, 4, 0.3f));
            NeuralMaskEstimator together, apart;
            ASSERT_TRUE (together.load (blob.data(), blob.size()));
            ASSERT_TRUE (apart.load (blob.data(), blob.size()));
            together.selectKernel (kernel);
            apart.selectKernel (kernel);

            const auto frames = makeMagnitudeFrames (10, 6);
            std::vector<float> a0 (513), a1 (513), b0 (513), b1 (513);
            for (size_t f = 0; f < frames.size(); ++f)
            {
                const auto& left = frames[f];
                // The right stream runs four frames ahead, wrapping, so the two streams never see
                // the same frame at the same step.
                const auto& right = frames[(f + 4) % frames.size()];
                together.computeMasks (left.data(), right.data(), a0.data(), a1.data());
                apart.computeMask (left.data(), 0, b0.data());
                apart.computeMask (right.data(), 1, b1.data());
                // computeMasks must match two single-stream calls bit for bit, not just within a
                // tolerance.
                ASSERT_EQ (a0, b0) << "frame " << f;
                ASSERT_EQ (a1, b1) << "frame " << f;
            }
        }
}
} // namespace
