#pragma once

#include "ProcessorHarness.h"

#include <vector>

// Renders of the processor while the user switches things at exact sample
// positions, for the tests of what every switch must sound like.
namespace zintra::test
{
enum class Route
{
    parameter, // the "bypass" parameter: editor, automation, a VST3 host's bypass
    hostCall   // the host calls processBlockBypassed
};

// What the user has set.
struct Controls
{
    bool bypassed = false;
    int source = 1;
    bool live = false;
    bool listenRemoved = false;
};

struct Event
{
    int at;
    Controls controls;
};

struct Render
{
    juce::AudioBuffer<float> output;
    long allocationsInBlocks = 0;
};

// Runs `input` (two channels) through a new processor prepared with
// `controls`, in blocks of `blockSize`, cut at every event.
Render render (const juce::AudioBuffer<float>& input, double rate, int blockSize, Route route, Controls controls,
               const std::vector<Event>& events);
} // namespace zintra::test
