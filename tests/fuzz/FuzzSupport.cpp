#include "FuzzSupport.h"

#include "ProcessorHarness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace zintra::fuzz
{
void startFramework()
{
    static juce::ScopedJuceInitialiser_GUI framework;
}

ZintraProcessor& sharedProcessor (int blockSize)
{
    startFramework();
    // Built after the framework, so destroyed before it at exit.
    static const auto processor = zintra::test::makePrepared (48000.0, blockSize);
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
