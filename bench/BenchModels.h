#pragma once

#include "ModelBlob.h"
#include "NeuralMaskEstimator.h"

namespace zintra::bench
{
// The cost of inference does not depend on the weights, so a random model of
// the compiled-in geometry stands in wherever a compiled-in one is missing.
inline void loadMissingModels (std::array<NeuralMaskEstimator, 4>& estimators)
{
    for (auto& estimator : estimators)
        if (! estimator.loaded)
        {
            const auto blob = test::toBlob (test::makeModel (513, 48, 96, 17, 0.2f));
            estimator.load (blob.data(), blob.size());
        }
}
} // namespace zintra::bench
