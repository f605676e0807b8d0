#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace zintra::test
{
// Points HOME (and with it the user's application-data folder) at a fresh
// empty folder for as long as it lives. CTest runs test programs side by side,
// so the folder is made atomically under a unique name: checking for a free
// name and then creating it would let two programs share, and delete, one home.
class TemporaryHome
{
public:
    TemporaryHome()
    {
        if (const char* old = std::getenv ("HOME"))
            previous = old;
        std::string pattern = "/tmp/zintra-home-XXXXXX";
        if (mkdtemp (pattern.data()) != nullptr && setenv ("HOME", pattern.c_str(), 1) == 0)
            folder = juce::File (pattern);
    }

    ~TemporaryHome()
    {
        if (previous)
            setenv ("HOME", previous->c_str(), 1);
        else
            unsetenv ("HOME");
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TemporaryHome (const TemporaryHome&) = delete;
    TemporaryHome& operator= (const TemporaryHome&) = delete;

    bool isReady() const { return folder.isDirectory(); }
    const juce::File& getFolder() const { return folder; }

private:
    juce::File folder;
    std::optional<std::string> previous;
};
} // namespace zintra::test
