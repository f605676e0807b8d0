/*
 * Tests how a model is found for a drum source: candidate file names per source, compiled-in
 * resources tried before search folders, and refused blobs or unreadable entries passed over.
 * Models are told apart by a tag in their output bias. Tagged blobs go into a FakeResources map,
 * served through the resource lookup, which records each name asked for, or into files under a
 * temporary Folders tree. Each case calls loadModel for source 1 and checks its return and the tag
 * the estimator holds.
 */
#include "ModelBlob.h"
#include "ModelLookup.h"
#include "SpecialFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace zintra::test;
using zintra::NeuralMaskEstimator;

namespace
{
// Small models told apart by their output bias.
std::vector<unsigned char> blobTagged (float tag)
{
    auto model = makeModel (513, 4, 3, 1);
    // The bias becomes four copies of the tag, so tagOf reads it back from the front.
    model.outputBias.assign (4, tag);
    return toBlob (model);
}

float tagOf (const NeuralMaskEstimator& e)
{
    // -1 marks nothing loaded; every tag used is positive, so the cases read expectedTag > 0 as a
    // successful load.
    return e.loaded ? e.outputBias.front() : -1.0f;
}

// Header only; every case that offers it expects the loader to refuse it and go on.
const std::vector<unsigned char> refusedBlob = headerBlob (2, 513, 4, 3);

// Compiled-in resources by resource name; records every name asked for.
struct FakeResources
{
    std::map<std::string, std::vector<unsigned char>> blobs;
    std::vector<std::string> asked;

    zintra::ResourceLookup lookup()
    {
        // The lambda captures this, so the FakeResources must outlive every call. The returned
        // pointer points into the map's vector, which stays valid while blobs is left unchanged.
        return [this] (const char* name, int& size) -> const char*
        {
            asked.emplace_back (name);
            const auto found = blobs.find (name);
            if (found == blobs.end())
            {
                // A missing name reports size 0 and a null pointer.
                size = 0;
                return nullptr;
            }
            size = (int) found->second.size();
            return reinterpret_cast<const char*> (found->second.data());
        };
    }
};

struct Folders
{
    // The temporary file's path is used as a directory that holds the numbered folders; the
    // destructor removes it with everything inside.
    juce::TemporaryFile root;
    juce::Array<juce::File> folders;

    explicit Folders (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            folders.add (root.getFile().getChildFile ("folder" + juce::String (i)));
            folders.getReference (i).createDirectory();
        }
    }

    ~Folders() { root.getFile().deleteRecursively(); }

    void put (int folder, const char* name, const std::vector<unsigned char>& blob)
    {
        folders[folder].getChildFile (name).replaceWithData (blob.data(), blob.size());
    }
};

TEST (ModelLookup, CandidateNamesPerSource)
{
    const auto names = [] (int source)
    {
        std::vector<std::string> result;
        for (const char* name : zintra::modelCandidates (source))
            result.emplace_back (name);
        return result;
    };
    EXPECT_EQ (names (0), (std::vector<std::string> { "zintra_kick.bin" }));
    EXPECT_EQ (names (1), (std::vector<std::string> { "zintra_snaretop.bin", "zintra_snare.bin", "zintra_model.bin" }));
    EXPECT_EQ (names (2), (std::vector<std::string> { "zintra_snarebottom.bin", "zintra_snarebot.bin" }));
    EXPECT_EQ (names (3), (std::vector<std::string> { "zintra_toms.bin" }));
    EXPECT_EQ (zintra::modelSearchFolders().size(), 5);
}

TEST (ModelLookup, CompiledInResourceWinsOverEveryFolder)
{
    FakeResources resources;
    resources.blobs["zintra_snare_bin"] = blobTagged (2.0f);
    Folders folders (2);
    folders.put (0, "zintra_snaretop.bin", blobTagged (7.0f));

    NeuralMaskEstimator estimator;
    EXPECT_TRUE (zintra::loadModel (estimator, 1, resources.lookup(), folders.folders));
    EXPECT_EQ (tagOf (estimator), 2.0f);
    // Resource names use an underscore for the dot. The search stops at the first resource found,
    // so the folder's snaretop file, though first by name, is never read.
    EXPECT_EQ (resources.asked, (std::vector<std::string> { "zintra_snaretop_bin", "zintra_snare_bin" }));
}

TEST (ModelLookup, FoldersAreSearchedFolderFirstThenName)
{
    const struct
    {
        const char* what;
        std::function<void (Folders&)> setUp;
        float expectedTag;
    } cases[] = {
        { "a later name in the first folder beats the first name in the second",
          [] (Folders& f)
          {
              // Folder 0's third name wins over folder 1's first name: folders are the outer loop
              // and names the inner one.
              f.put (0, "zintra_model.bin", blobTagged (3.0f));
              f.put (1, "zintra_snaretop.bin", blobTagged (4.0f));
          },
          3.0f },
        { "refused blobs and a folder in place of a file are skipped",
          [] (Folders& f)
          {
              // A directory under the first name must be skipped, not read as a model.
              f.folders[0].getChildFile ("zintra_snaretop.bin").createDirectory();
              f.put (0, "zintra_snare.bin", refusedBlob);
              f.put (1, "zintra_model.bin", blobTagged (5.0f));
          },
          5.0f },
        { "nothing loads", [] (Folders& f) { f.put (2, "zintra_snare.bin", refusedBlob); }, -1.0f },
        { "a file past the size limit is not read",
          [] (Folders& f)
          {
              auto blob = blobTagged (8.0f);
              // One byte over maxModelFileBytes is enough to skip the file.
              blob.resize (zintra::maxModelFileBytes + 1);
              f.put (0, "zintra_snaretop.bin", blob);
              f.put (1, "zintra_model.bin", blobTagged (6.0f));
          },
          6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FakeResources resources;
        // Every case has a refused resource under the first name, so each also shows that a
        // refused compiled-in blob falls through to the folders.
        resources.blobs["zintra_snaretop_bin"] = refusedBlob;
        Folders folders (3);
        c.setUp (folders);

        NeuralMaskEstimator estimator;
        // loadModel returns true exactly when a tagged model was loaded.
        EXPECT_EQ (zintra::loadModel (estimator, 1, resources.lookup(), folders.folders), c.expectedTag > 0.0f);
        EXPECT_EQ (tagOf (estimator), c.expectedTag);
    }
}
// Under every name the loader tries, the first folder holds something no
// read should wait on or take whole; each is passed over unread and the
// second folder's model loads.
TEST (ModelLookup, FifosDevicesFoldersAndHugeFilesArePassedOver)
{
    for (const auto& special : specialFiles())
    {
        SCOPED_TRACE (special.what);
        Folders folders (2);
        for (const char* name : zintra::modelCandidates (1))
            ASSERT_TRUE (special.make (folders.folders[0].getChildFile (name)));
        folders.put (1, "zintra_model.bin", blobTagged (9.0f));

        NeuralMaskEstimator estimator;
        // An empty lookup, so only the folders are searched.
        EXPECT_TRUE (zintra::loadModel (estimator, 1, {}, folders.folders));
        EXPECT_EQ (tagOf (estimator), 9.0f);
    }
}
} // namespace
