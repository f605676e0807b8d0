/*
 * Finds and loads a drum source's neural model. It tries the names listed for that source first
 * among compiled-in resources, then in a fixed set of folders, and stops at the first data the
 * estimator accepts.
 */
#include "ModelLookup.h"

#include "DrumSources.h"
#include "RegularFiles.h"

namespace zintra
{
const std::vector<const char*>& modelCandidates (int source)
{
    // Built once, on the first call, from the drum source table with null name slots skipped;
    // every later call returns the same lists.
    static const auto candidates = [] {
        std::array<std::vector<const char*>, profile::numSources> lists;
        for (std::size_t s = 0; s < lists.size(); ++s)
            for (const char* name : drumSources[s].models)
                if (name != nullptr)
                    lists[s].push_back (name);
        return lists;
    }();
    // An out-of-range source is clamped before indexing.
    return candidates[(std::size_t) profile::clampSource (source)];
}

juce::Array<juce::File> modelSearchFolders()
{
    const auto userData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    const auto commonData = juce::File::getSpecialLocation (juce::File::commonApplicationDataDirectory);
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);

    // Five folders, searched in this order: the per-user ones before the shared ones, and
    // Documents last.
    return { userData.getChildFile ("Application Support").getChildFile ("Zintra"),
             userData.getChildFile ("Zintra"),
             commonData.getChildFile ("Application Support").getChildFile ("Zintra"),
             commonData.getChildFile ("Zintra"),
             documents.getChildFile ("Zintra") };
}

bool loadModel (NeuralMaskEstimator& estimator, int source, const ResourceLookup& resources,
                const juce::Array<juce::File>& folders)
{
    const auto& names = modelCandidates (source);

    if (resources)
        for (const char* name : names)
        {
            // Resource names replace dots with underscores, so a name such as model.bin is looked
            // up as model_bin.
            const auto resourceName = juce::String (name).replaceCharacter ('.', '_');
            int size = 0;
            const char* data = resources (resourceName.toRawUTF8(), size);
            if (data != nullptr && size > 0 && estimator.load (data, (size_t) size))
                return true;
        }

    for (const auto& folder : folders)
        for (const char* name : names)
        {
            const auto file = folder.getChildFile (name);

            // The names are fixed, but a name must never reach outside its folder.
            if (file.getParentDirectory() != folder)
                continue;

            // A file over maxModelFileBytes, or one that is not a regular file, yields nothing,
            // and the next name is tried.
            const auto data = files::readRegularFile (file, maxModelFileBytes);
            if (data && estimator.load (data->getData(), data->getSize()))
                return true;
        }

    return false;
}
} // namespace zintra
