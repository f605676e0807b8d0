/*
 * Checks that the compiled-in mask models, run through NeuralMaskEstimator, reproduce the masks
 * the training pipeline wrote into golden files, and that the processor loads a model for every
 * source. readGolden parses and size-checks a golden file into Golden, whose accessors index one
 * flat float array. The parity test then feeds every stored frame to a freshly loaded estimator,
 * under both kernels, and tracks the largest absolute mask difference. The feeding order matters
 * because each stream carries recurrent state from one call to the next.
 */
#include "BinaryData.h"
#include "DrumSources.h"
#include "ModelLookup.h"
#include "processor/ZintraProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace profile = zintra::profile;

using zintra::NeuralMaskEstimator;

namespace
{
// Golden file written by tools/train/export.py: "ZGLD", version 1, F frames,
// 2 streams, 513 bins, then per frame and stream 513 magnitudes and the 513
// mask values the training pipeline computed for them.
struct Golden
{
    int frames = 0;
    std::vector<float> records;

    // Records run frame-major with the two streams adjacent, 1026 floats each; e.g. frame 3,
    // stream 1 starts at (3 * 2 + 1) * 1026 = 7182.
    const float* magnitudes (int frame, int stream) const { return records.data() + ((size_t) frame * 2 + (size_t) stream) * 1026; }
    // The mask half of a record follows its 513 magnitudes directly.
    const float* mask (int frame, int stream) const { return magnitudes (frame, stream) + 513; }
};

bool readGolden (const juce::File& file, Golden& golden)
{
    juce::MemoryBlock data;
    // Fewer than 20 bytes cannot hold the 4-byte tag and four 32-bit header fields, so the header
    // reads below stay in bounds.
    if (! file.loadFileAsData (data) || data.getSize() < 20)
        return false;

    const auto* bytes = static_cast<const char*> (data.getData());
    int32_t header[4];
    // Copying into an aligned array avoids unaligned reads; the fields are taken in native byte
    // order as version, frames, streams and bins.
    std::memcpy (header, bytes + 4, sizeof header);
    if (std::memcmp (bytes, "ZGLD", 4) != 0 || header[0] != 1 || header[2] != 2 || header[3] != 513 || header[1] <= 0)
        return false;

    golden.frames = header[1];
    golden.records.resize ((size_t) golden.frames * 2 * 1026);
    // The size must match exactly, so trailing or missing bytes refuse the file; e.g. 8 frames
    // need 20 + 8 * 2 * 1026 * 4 = 65684 bytes.
    if (data.getSize() != 20 + golden.records.size() * sizeof (float))
        return false;
    std::memcpy (golden.records.data(), bytes + 20, golden.records.size() * sizeof (float));
    return true;
}

// The blob each source's training writes, without ".bin"; its golden file
// shares the name.
juce::String trainedModel (const zintra::DrumSource& source)
{
    // Only the first model name is used, cut at its last ".bin"; the embedded resource is then
    // looked up as that name plus "_bin".
    return juce::String (source.models[0]).upToLastOccurrenceOf (".bin", false, false);
}

TEST (ModelParity, CompiledInModelsReproduceTheTrainingPipelinesMasks)
{
    const juce::File goldenDir (ZINTRA_GOLDEN_DIR);

    for (const auto kernel : { NeuralMaskEstimator::Kernel::baseline, NeuralMaskEstimator::Kernel::widest })
    for (const auto& source : zintra::drumSources)
    {
        const auto name = trainedModel (source);
        SCOPED_TRACE (testing::Message() << name << ", kernel " << (int) kernel);
        int size = 0;
        const char* blob = BinaryData::getNamedResource ((name + "_bin").toRawUTF8(), size);
        ASSERT_NE (blob, nullptr);

        Golden golden;
        ASSERT_TRUE (readGolden (goldenDir.getChildFile (name + ".golden"), golden));
        ASSERT_GE (golden.frames, 8);

        NeuralMaskEstimator estimator;
        ASSERT_TRUE (estimator.load (blob, (size_t) size));
        // The kernel is chosen after loading; every kernel must give the same masks within the
        // tolerance below.
        estimator.selectKernel (kernel);

        // Fed in the file's order, stream 0 then stream 1 within each frame.
        std::vector<float> mask (513);
        double worst = 0.0;
        for (int f = 0; f < golden.frames; ++f)
            for (int s = 0; s < 2; ++s)
            {
                estimator.computeMask (golden.magnitudes (f, s), s, mask.data());
                for (size_t k = 0; k < 513; ++k)
                    worst = std::max (worst, (double) std::abs (mask[k] - golden.mask (f, s)[k]));
            }
        // worst is the largest absolute difference over all frames, streams and bins, so a single
        // bad bin fails the source.
        EXPECT_LT (worst, 1e-4);
    }
}

TEST (ModelParity, ProcessorLoadsTheFourCompiledInModels)
{
    ZintraProcessor processor;
    for (size_t source = 0; source < (size_t) profile::numSources; ++source)
    {
        SCOPED_TRACE (zintra::drumSources[source].name);
        const auto& estimator = processor.estimators[source];
        EXPECT_TRUE (estimator.loaded);
        EXPECT_EQ (estimator.bins, 513);
        EXPECT_EQ (estimator.bands, 48);
        EXPECT_EQ (estimator.hidden, 96);
        EXPECT_TRUE (processor.isModelLoaded ((int) source));
    }
    // Index 4 lies one past the four sources and -1 below zero; both must report no model rather
    // than read past the estimators.
    EXPECT_FALSE (processor.isModelLoaded (4));
    EXPECT_FALSE (processor.isModelLoaded (-1));
}
} // namespace
