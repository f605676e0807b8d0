#pragma once

#include "processor/ZintraProcessor.h"

#include <cstddef>
#include <cstdint>

// What the fuzz targets share. Each target is one LLVMFuzzerTestOneInput; with
// clang it links libFuzzer, and the normal build links the same file with
// ReplayMain.cpp, which feeds it every file of its committed corpus.
namespace zintra::fuzz
{
// The framework's message manager and the processor's timers must exist
// before the first processor is built; idempotent.
void startFramework();

// One prepared processor for the whole run, as a host keeps one instance
// alive across many restores: building one per input would cost more than
// the input itself.
ZintraProcessor& sharedProcessor (int blockSize);

// The size the state functions take, for inputs longer than an int can say.
int chunkSize (size_t size);

// Reports a broken property and stops the run, so that libFuzzer keeps the
// input as a crash and a replay fails.
[[noreturn]] void fail (const char* what);

bool allFinite (const juce::AudioBuffer<float>& buffer);
} // namespace zintra::fuzz
