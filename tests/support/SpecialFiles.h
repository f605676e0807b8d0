#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

// Entries a user's folder may hold under a file's name that no read may wait
// on or take whole: a FIFO no one writes, links to devices that never end, a
// link to a folder, a sparse file of 2 GiB.
namespace zintra::test
{
struct SpecialFile
{
    const char* what;
    bool (*make) (const juce::File& at);
};

inline bool makeSymlink (const char* target, const juce::File& at)
{
    return ::symlink (target, at.getFullPathName().toRawUTF8()) == 0;
}

inline const std::vector<SpecialFile>& specialFiles()
{
    static const std::vector<SpecialFile> kinds {
        { "FIFO", [] (const juce::File& at) { return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "link to /dev/zero", [] (const juce::File& at) { return makeSymlink ("/dev/zero", at); } },
        { "link to /dev/urandom", [] (const juce::File& at) { return makeSymlink ("/dev/urandom", at); } },
        { "link to a folder",
          [] (const juce::File& at) { return makeSymlink (at.getParentDirectory().getFullPathName().toRawUTF8(), at); } },
        { "sparse file of 2 GiB",
          [] (const juce::File& at) {
              return at.create() && ::truncate (at.getFullPathName().toRawUTF8(), (off_t) 2 << 30) == 0;
          } },
    };
    return kinds;
}
} // namespace zintra::test
