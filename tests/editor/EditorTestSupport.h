#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// The framework's own Linux message pump step (not in its public headers):
// lets tests deliver posted messages without a modal loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace zintra::test
{
inline void pumpMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// A click as the framework delivers it: toggling, radio groups, onClick.
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpMessages();
}
} // namespace zintra::test
