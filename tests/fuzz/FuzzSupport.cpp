#include "FuzzSupport.h"

#include "ProcessorHarness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zintra::fuzz
{
// Held for the whole run and never destroyed: at exit the framework's own
// statics go first, and shutting it down after them frees their memory
// twice. Globals, not function statics, so that the pointers are kept and
// LeakSanitizer sees the objects held.
juce::ScopedJuceInitialiser_GUI* framework = nullptr;
ZintraProcessor* processor = nullptr;

void startFramework()
{
    if (framework == nullptr)
        framework = new juce::ScopedJuceInitialiser_GUI();
}

ZintraProcessor& sharedProcessor (int blockSize)
{
    startFramework();
    if (processor == nullptr)
        processor = zintra::test::makePrepared (48000.0, blockSize).release();
    return *processor;
}

int chunkSize (size_t size)
{
    return (int) std::min (size, (size_t) std::numeric_limits<int>::max());
}

void fail (const char* what)
{
    std::fprintf (stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}
} // namespace zintra::fuzz
