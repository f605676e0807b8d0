#include "PathArgument.h"

#include "EscapedBytes.h"
#include "StrictUtf8.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace zintra::cli
{
namespace
{
juce::File fileAt (const std::string& absolutePath)
{
    return juce::File (juce::String::fromUTF8 (absolutePath.data(), (int) absolutePath.size()));
}

// The folder's path with links, "." and ".." resolved; empty when the folder
// does not exist (or its real path is not text the framework can hold).
std::string realFolder (const std::string& folder)
{
    const std::unique_ptr<char, decltype (&std::free)> real (::realpath (folder.c_str(), nullptr), &std::free);
    if (real == nullptr || ! isStrictUtf8 (real.get()))
        return {};
    return real.get();
}
} // namespace

PathArgument PathArgument::child (const juce::String& name) const
{
    return { typed.endsWithChar ('/') ? typed + name : typed + "/" + name,
             juce::File (file.getFullPathName() + "/" + name) };
}

PathArgument pathArgument (const juce::String& typed)
{
    if (typed.isEmpty())
        return {};

    auto path = typed.toStdString();
    if (path.front() != '/')
        path = juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString() + "/" + path;

    const auto lastSlash = path.rfind ('/');
    const auto folder = realFolder (path.substr (0, lastSlash + 1));
    const auto name = path.substr (lastSlash + 1);
    // A folder that does not exist yet has no links in it to follow: an
    // output folder made with its parents ends up where the text says.
    if (folder.empty())
        return { typed, fileAt (path) };
    return { typed, fileAt ((folder == "/" ? "" : folder) + "/" + name) };
}

bool filesEndingWith (const PathArgument& folder, const juce::String& ending, juce::StringArray& names,
                      juce::String& error)
{
    const auto folderPath = folder.file.getFullPathName().toStdString();
    struct Closer
    {
        void operator() (DIR* d) const { ::closedir (d); }
    };
    const std::unique_ptr<DIR, Closer> listing (::opendir (folderPath.c_str()));
    if (listing == nullptr)
    {
        error = "cannot read the folder " + folder.typed;
        return false;
    }

    const auto end = ending.toStdString();
    while (const auto* entry = ::readdir (listing.get()))
    {
        const std::string name (entry->d_name);
        if (name.size() < end.size() || name.compare (name.size() - end.size(), end.size(), end) != 0)
            continue;
        if (! isStrictUtf8 (name))
        {
            error = "a file name in " + folder.typed + " is not UTF-8 text: " + escapedBytes (name);
            return false;
        }
        struct stat info;
        if (::stat ((folderPath + "/" + name).c_str(), &info) == 0 && S_ISREG (info.st_mode))
            names.add (juce::String::fromUTF8 (name.data(), (int) name.size()));
    }
    names.sort (false);
    return true;
}
} // namespace zintra::cli
