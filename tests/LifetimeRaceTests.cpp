#include "BufferChecks.h"
#include "ProcessorHarness.h"
#include "RaceLength.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace zintra::test;

namespace
{
// Hosts build and delete instances on threads of their own (JUCE's LV2
// client deletes them on the host's thread) while the message loop runs
// each instance's timers: the parameter tree's flush, which LIVE flips give
// work, and the latency poll. Each instance lives from a few blocks to a few
// of the flush's periods, so deletions meet the timers at every phase. Run
// under ThreadSanitizer by tools/sanitize.sh, where no lifetime may race one.
TEST (LifetimeRaces, InstancesBuiltAndDeletedOnHostThreadsWhileTheMessageLoopRuns)
{
    constexpr int hostThreads = 4;
    const int lifetimes = raceLifetimes (24);
    std::atomic<int> started { 0 }, ended { 0 }, threadsDone { 0 };
    std::atomic<bool> finite { true };

    std::vector<std::thread> hosts;
    for (int t = 0; t < hostThreads; ++t)
        hosts.emplace_back ([&, t] {
            juce::MidiBuffer midi;
            for (int n = started++; n < lifetimes; n = started++)
            {
                auto processor = std::make_unique<ZintraProcessor>();
                processor->prepareToPlay (48000.0, 256);
                auto block = makeNoise (2, 256, 0.3f, n);
                const int blocks = 2 + (n * 7 + t) % 40;
                for (int b = 0; b < blocks; ++b)
                {
                    setParameter (*processor, "live", (float) (b % 2));
                    processor->processBlock (block, midi);
                    if (! allFinite (block))
                        finite = false;
                    // About a block's real time, so that an instance spans
                    // up to a few of the flush's periods.
                    std::this_thread::sleep_for (std::chrono::milliseconds (4));
                }
                processor.reset();
                ++ended;
            }
            ++threadsDone;
        });

    const bool allEnded = runMessageThreadUntil ([&] { return threadsDone.load() == hostThreads; },
                                                 1000 * 60 * 30);
    for (auto& host : hosts)
        host.join();

    EXPECT_TRUE (allEnded);
    EXPECT_EQ (ended.load(), lifetimes);
    EXPECT_TRUE (finite.load());
}
} // namespace
