#pragma once

#include "NeuralMaskEstimator.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace zintra
{
// Finds a compiled-in resource by its resource name (dots replaced by
// underscores); returns null when there is none. BinaryData::getNamedResource
// has this shape.
using ResourceLookup = std::function<const char* (const char* resourceName, int& dataSizeInBytes)>;

// File names of a drum source's models, in the order they are tried.
const std::vector<const char*>& modelCandidates (int source);

// The largest model file read from a folder, far above any trained model
// (under 1 MB); a larger file, a FIFO or a device is passed over unread.
inline constexpr std::size_t maxModelFileBytes = 16 << 20;

// Folders searched for model files when no compiled-in resource loads.
juce::Array<juce::File> modelSearchFolders();

// Loads the first model of `source` that the estimator accepts: compiled-in
// resources first, then every folder in turn with every candidate name.
bool loadModel (NeuralMaskEstimator& estimator, int source, const ResourceLookup& resources,
                const juce::Array<juce::File>& folders);
} // namespace zintra
