#pragma once

#include "BinaryData.h"
#include "DrumProfiles.h"
#include "ModelBlob.h"
#include "ModelLookup.h"

namespace zintra::bench
{
// Loads the compiled-in models; a random model of the same geometry stands in
// for one that is missing (the cost of inference barely depends on the weights).
inline void loadModels (std::array<NeuralMaskEstimator, profile::numSources>& estimators)
{
    for (int source = 0; source < profile::numSources; ++source)
    {
        auto& estimator = estimators[(size_t) source];
        if (! estimator.loaded)
            loadModel (estimator, source, BinaryData::getNamedResource, {});
        if (! estimator.loaded)
        {
            const auto blob = test::toBlob (test::makeModel (513, 48, 96, 17, 0.2f));
            estimator.load (blob.data(), blob.size());
        }
    }
}
} // namespace zintra::bench
