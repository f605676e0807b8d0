/*
 * Renders a two-channel input through a new processor block by block, applying control changes at
 * exact sample positions and counting the heap allocations made during each processing call. Each
 * block is cut short at the next event, so every change starts on the first sample of a block.
 * Bypass goes through either the "bypass" parameter or processBlockBypassed, depending on the
 * route.
 */
#include "SwitchRender.h"

#include "AllocationCounter.h"

namespace zintra::test
{
Render render (const juce::AudioBuffer<float>& input, double rate, int blockSize, Route route, Controls controls,
               const std::vector<Event>& events)
{
    auto processor = std::make_unique<ZintraProcessor>();
    auto apply = [&] (const Controls& c)
    {
        setParameter (*processor, "live", c.live ? 1.0f : 0.0f);
        setParameter (*processor, "delta", c.listenRemoved ? 1.0f : 0.0f);
        setParameter (*processor, "bypass", c.bypassed && route == Route::parameter ? 1.0f : 0.0f);
        processor->sourceIndex = c.source;
        // The lambda captures `controls` by reference, so the bypass check in the loop sees the
        // latest settings.
        controls = c;
    };
    // Prepared with the mode it starts in, so the host knows its latency.
    apply (controls);
    prepare (*processor, rate, blockSize);

    Render r { input, 0 };
    juce::MidiBuffer midi;
    size_t next = 0;
    const int total = input.getNumSamples();
    for (int start = 0; start < total;)
    {
        // Events must be sorted by `at`. When several share one position, they are all applied in
        // order and the last one wins.
        while (next < events.size() && events[next].at <= start)
            apply (events[next++].controls);
        int length = std::min (blockSize, total - start);
        // With blockSize 512 and an event at 700, the block starting at 512 is cut to 188 samples,
        // so the event lands on the next block's first sample.
        if (next < events.size())
            length = std::min (length, events[next].at - start);

        // The block points into r.output at `start`, which still holds a copy of the input there,
        // so the processor overwrites it in place.
        juce::AudioBuffer<float> block (r.output.getArrayOfWritePointers(), 2, start, length);
        AllocationCounter counter;
        if (controls.bypassed && route == Route::hostCall)
            processor->processBlockBypassed (block, midi);
        else
            processor->processBlock (block, midi);
        r.allocationsInBlocks += counter.count();
        start += length;
    }
    processor->cancelPendingUpdate();
    return r;
}
} // namespace zintra::test
