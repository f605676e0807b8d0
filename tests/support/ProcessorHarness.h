#pragma once

#include "processor/ZintraProcessor.h"

#include <functional>
#include <memory>

namespace zintra::test
{
// Sets a parameter in its real units, as a host or the editor would.
void setParameter (ZintraProcessor& processor, const juce::String& id, float realValue);

// The parameter tree, and with it the undo history, catches up with parameter
// changes on a framework timer; tests without a message loop flush it here.
void flushParameterTree (ZintraProcessor& processor);

// Puts the processor's buses into the given channel counts (sidechain 0 =
// disabled) and prepares it.
void prepare (ZintraProcessor& processor, double sampleRate, int blockSize,
              int mainChannels = 2, int sidechainChannels = 0);

// A processor that is prepared and ready for blocks.
std::unique_ptr<ZintraProcessor> makePrepared (double sampleRate = 48000.0, int blockSize = 512,
                                               int mainChannels = 2, int sidechainChannels = 0);

// Runs `signal` through processBlock in blocks of `blockSize` samples and
// returns the processed audio (same channel count and length).
juce::AudioBuffer<float> processInBlocks (ZintraProcessor& processor, const juce::AudioBuffer<float>& signal,
                                          int blockSize);

// Delivers the messages and timer callbacks of the message thread (the
// calling thread) until `done` holds or `timeoutMs` has passed; whether it
// held.
bool runMessageThreadUntil (const std::function<bool()>& done, int timeoutMs = 2000);

// Deterministic test noise in [-amplitude, amplitude].
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude = 0.5f, int seed = 7);
} // namespace zintra::test
