#include "BufferChecks.h"
#include "PresetFiles.h"
#include "ProcessorHarness.h"
#include "StateChecks.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zintra::test;

namespace
{
// A host's threads against the editor's commands: the audio thread processes,
// one thread saves and restores as a host's project load does, another saves
// every few milliseconds as a background save does, and this thread (the
// message thread) drives A/B, COPY, undo, redo, presets, LIVE and bypass,
// flushing the parameter tree and delivering the processor's asynchronous
// update as the message loop would. Short enough for every run;
// the sanitizer script runs it under ThreadSanitizer, where it must be clean.
TEST (StateRaces, HostThreadsAndEditorCommandsLeaveAConsistentInstance)
{
    TemporaryHome home;
    ASSERT_TRUE (home.isReady());

    auto processor = makePrepared (48000.0, 256);
    auto& p = *processor;
    ASSERT_TRUE (zintra::presets::save (p, "Stress"));

    std::atomic<bool> stop { false };
    std::atomic<bool> audioFinite { true };
    std::atomic<int> restores { 0 }, backgroundSaves { 0 };

    std::thread audio ([&] {
        auto buffer = makeNoise (2, 256, 0.3f);
        juce::MidiBuffer midi;
        while (! stop)
        {
            p.processBlock (buffer, midi);
            if (! allFinite (buffer))
                audioFinite = false;
            buffer = makeNoise (2, 256, 0.3f, restores.load());
        }
    });

    std::thread hostLoad ([&] {
        while (! stop)
        {
            restore (p, save (p));
            ++restores;
        }
    });

    std::thread backgroundSave ([&] {
        while (! stop)
        {
            save (p);
            ++backgroundSaves;
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
    });

    const auto deadline = juce::Time::getMillisecondCounter() + 700;
    for (int step = 0; juce::Time::getMillisecondCounter() < deadline; ++step)
    {
        p.undoManager.beginNewTransaction();
        setParameter (p, "punch", (float) (step % 100));
        // LIVE changes the latency, which the message thread reports while
        // the audio thread's bypass delay reads it.
        setParameter (p, "live", (float) (step / 3 % 2));
        setParameter (p, "bypass", (float) (step / 5 % 2));
        flushParameterTree (p);
        p.handleAsyncUpdate();

        switch (step % 7)
        {
            case 0: p.setSlot (1); break;
            case 1: p.setSlot (0); break;
            case 2: p.copyToOtherSlot(); break;
            case 3: p.undo(); break;
            case 4: p.redo(); break;
            case 5: zintra::presets::load (p, "Stress"); break;
            default: zintra::presets::loadDefaults (p); break;
        }
    }

    stop = true;
    audio.join();
    hostLoad.join();
    backgroundSave.join();

    EXPECT_TRUE (audioFinite.load());
    EXPECT_GT (restores.load(), 0);
    EXPECT_GT (backgroundSaves.load(), 0);

    // What the instance writes after all that is a chunk another instance
    // takes whole: written again, it is the same bytes.
    const auto chunk = save (p);
    ZintraProcessor other;
    restore (other, chunk);
    EXPECT_EQ (save (other), chunk);
}
} // namespace
