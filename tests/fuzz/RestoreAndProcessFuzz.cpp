// A restored chunk reaches the audio thread: after each restore one block of
// noise runs through the processor, which must keep every output sample
// finite whatever settings the chunk held.
#include "FuzzSupport.h"
#include "ProcessorHarness.h"

namespace
{
// One spectral frame per input at full precision's hop.
constexpr int blockSize = 256;

const juce::AudioBuffer<float>& noise()
{
    static const auto buffer = zintra::test::makeNoise (2, blockSize, 0.5f, 11);
    return buffer;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    zintra::fuzz::sharedProcessor (blockSize);
    noise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = zintra::fuzz::sharedProcessor (blockSize);
    processor.setStateInformation (data, zintra::fuzz::chunkSize (size));

    static juce::AudioBuffer<float> block (2, blockSize);
    static juce::MidiBuffer midi;
    block.makeCopyOf (noise(), true);
    processor.processBlock (block, midi);
    if (! zintra::fuzz::allFinite (block))
        zintra::fuzz::fail ("a restored chunk made the processor output a non-finite sample");
    return 0;
}
