// A host's session around a chunk from a project file: the input is the chunk
// followed by a script, its last bytes, one host operation each (restore,
// save and restore the save, blocks with automation, a source or LIVE change,
// A/B, a new rate and block size). Whatever the chunk and the order, the
// audio stays finite, and a save restored gives the same bytes when saved
// again.
#include "FuzzSupport.h"
#include "ProcessorHarness.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace
{
constexpr size_t scriptBytes = 12;
constexpr int largestBlock = 1024;
constexpr std::array<double, 4> rates { 48000.0, 44100.0, 96000.0, 22050.0 };
constexpr std::array<int, 4> blockSizes { 256, 64, 512, largestBlock };

juce::MemoryBlock freshChunk;
int blockSize = blockSizes[0];

juce::MemoryBlock save (ZintraProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

void restore (ZintraProcessor& processor, const void* data, size_t size)
{
    processor.setStateInformation (data, zintra::fuzz::chunkSize (size));
}

// What a save writes must load whole: restored and saved again, the same
// bytes.
void checkSaveLoadsAgain (ZintraProcessor& processor)
{
    const auto saved = save (processor);
    restore (processor, saved.getData(), saved.getSize());
    if (const auto again = save (processor); again != saved)
    {
        std::fprintf (stderr, "saved:\n%s\nsaved after restoring it:\n%s\n",
                      juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8, (int) saved.getSize() - 8).toRawUTF8(),
                      juce::String::fromUTF8 (static_cast<const char*> (again.getData()) + 8, (int) again.getSize() - 8).toRawUTF8());
        zintra::fuzz::fail ("a saved chunk, restored, saves other bytes");
    }
}

void processBlocks (ZintraProcessor& processor, int count, int seed)
{
    static juce::AudioBuffer<float> block (2, largestBlock);
    static juce::MidiBuffer midi;
    static const auto noise = zintra::test::makeNoise (2, largestBlock, 0.5f, 5);
    for (int b = 0; b < count; ++b)
    {
        block.setSize (2, blockSize, false, false, true);
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, noise, c, (seed * 37 + b * 101) % (largestBlock - blockSize + 1), blockSize);
        processor.processBlock (block, midi);
        if (! zintra::fuzz::allFinite (block))
            zintra::fuzz::fail ("a session made the processor output a non-finite sample");
    }
}

// The message thread's share of a host's loop: the parameter tree catches up
// and a restore handed over is swapped in.
void messageThreadTick (ZintraProcessor& processor)
{
    zintra::test::flushParameterTree (processor);
    processor.handleAsyncUpdate();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    freshChunk = save (zintra::fuzz::sharedProcessor (blockSize));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = zintra::fuzz::sharedProcessor (blockSizes[0]);
    // Every session starts from the same fresh instance.
    blockSize = blockSizes[0];
    processor.prepareToPlay (rates[0], blockSize);
    restore (processor, freshChunk.getData(), freshChunk.getSize());
    messageThreadTick (processor);

    const auto scriptLength = std::min (size, scriptBytes);
    const auto* script = data + size - scriptLength;
    const auto& parameters = processor.getParameters();

    for (size_t i = 0; i < scriptLength; ++i)
    {
        const int op = script[i] % 8;
        const int arg = script[i] / 8;
        switch (op)
        {
            case 0: restore (processor, data, size); break;
            case 1: checkSaveLoadsAgain (processor); break;
            case 2:
            {
                auto* parameter = parameters[arg % parameters.size()];
                parameter->setValueNotifyingHost ((float) (i + 1 < scriptLength ? script[i + 1] : arg) / 255.0f);
                processBlocks (processor, 1 + arg % 3, arg);
                break;
            }
            case 3:
                processor.sourceIndex = arg % 4;
                processBlocks (processor, 2, arg);
                break;
            case 4:
                if (auto* live = processor.apvts.getParameter ("live"))
                    live->setValueNotifyingHost (live->getValue() > 0.5f ? 0.0f : 1.0f);
                processBlocks (processor, 2, arg);
                break;
            case 5:
                blockSize = blockSizes[(size_t) arg % blockSizes.size()];
                processor.prepareToPlay (rates[(size_t) (arg / 4) % rates.size()], blockSize);
                processBlocks (processor, 1, arg);
                break;
            case 6:
                switch (arg % 4)
                {
                    case 0: processor.setSlot (1 - processor.currentSlot); break;
                    case 1: processor.copyToOtherSlot(); break;
                    case 2: processor.undo(); break;
                    default: processor.redo(); break;
                }
                break;
            default: messageThreadTick (processor); break;
        }
    }

    checkSaveLoadsAgain (processor);
    return 0;
}
