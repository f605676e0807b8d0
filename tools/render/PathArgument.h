#pragma once

#include <juce_core/juce_core.h>

namespace zintra::cli
{
// A file or folder named on the command line: the name as the user typed it,
// which is what messages show, and the file the system takes it to name.
struct PathArgument
{
    juce::String typed;
    juce::File file;

    bool isEmpty() const { return typed.isEmpty(); }

    // A file or folder called `name` inside this folder, shown as "typed/name".
    // `name` is one path component (a listed file's name, a clip's name).
    PathArgument child (const juce::String& name) const;
};

// `typed` resolved as the system resolves a path: from the working directory
// unless it starts with "/". The framework's File would read a leading "~" as
// a home folder and fold "folder/.." away as text, where the system goes up
// from wherever a link named "folder" points; so the folder part is resolved
// by the system and the framework gets a path it has nothing to reinterpret.
PathArgument pathArgument (const juce::String& typed);

// The names of the files in `folder` that end with `ending`, sorted. False
// with `error` set when the folder cannot be read or a matching name is not
// UTF-8: the framework's listing would garble such a name into one that
// opens nothing, or something else.
bool filesEndingWith (const PathArgument& folder, const juce::String& ending, juce::StringArray& names,
                      juce::String& error);
} // namespace zintra::cli
