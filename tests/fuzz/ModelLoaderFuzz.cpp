// A model blob with any header and any weights. The estimator starts from a
// small network that loaded, as one that already holds a model would; loading
// the input over it and computing one mask must not fault.
#include "NeuralMaskEstimator.h"
#include "TinyModel.h"

#include <cstdint>
#include <vector>

namespace
{
const zintra::NeuralMaskEstimator& loadedEstimator()
{
    static const auto estimator = [] {
        zintra::NeuralMaskEstimator e;
        const auto blob = zintra::fuzz::tinyModel();
        e.load (blob.data(), blob.size());
        return e;
    }();
    return estimator;
}

std::vector<float> magnitudes()
{
    std::vector<float> m (zintra::NeuralMaskEstimator::stageBins);
    for (size_t k = 0; k < m.size(); ++k)
        m[k] = 1.0f / (1.0f + (float) k);
    return m;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    loadedEstimator();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const auto frame = magnitudes();
    static std::vector<float> mask (zintra::NeuralMaskEstimator::stageBins);

    auto estimator = loadedEstimator();
    estimator.load (data, size);
    if (estimator.loaded)
        estimator.computeMask (frame.data(), 0, mask.data());
    return 0;
}
