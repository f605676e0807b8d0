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
} // namespace zintra::cli
