#include "BufferChecks.h"
#include "PresetFiles.h"
#include "ProcessorHarness.h"
#include "RaceLength.h"
#include "StateChecks.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace juce
{
// The framework's own delivery of one queued message (juce_linux_Messaging);
// its dispatch loops are compiled out of this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace zintra::test;

namespace
{
// Delivers what is queued for the message thread, as its loop would.
void deliverMessages()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// The host's audio thread: blocks of noise through the processor until told
// to stop, noting any output sample that is not finite.
std::thread audioThread (ZintraProcessor& p, const std::atomic<bool>& stop, std::atomic<bool>& finite,
                         const std::atomic<int>& seed)
{
    return std::thread ([processor = &p, stop = &stop, finite = &finite, seed = &seed] {
        auto buffer = makeNoise (2, 256, 0.3f);
        juce::MidiBuffer midi;
        while (! *stop)
        {
            processor->processBlock (buffer, midi);
            if (! allFinite (buffer))
                *finite = false;
            buffer = makeNoise (2, 256, 0.3f, seed->load());
        }
    });
}

// What the instance writes after a race is a chunk another instance takes
// whole: written again there, it is the same bytes.
void expectSaveLoadsWhole (ZintraProcessor& p)
{
    const auto chunk = save (p);
    ZintraProcessor other;
    restore (other, chunk);
    EXPECT_EQ (save (other), chunk);
}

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

    auto audio = audioThread (p, stop, audioFinite, restores);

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

    const auto deadline = juce::Time::getMillisecondCounter() + raceMilliseconds (700);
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

    expectSaveLoadsWhole (p);
}
// An LV2 host with the editor open: the host restores state from a thread of
// its own every few milliseconds while the message thread runs gestures as
// the editor's controls do (each starting an undo transaction, as the
// framework's attachments do), A/B, COPY, undo and redo, and delivers its
// messages, among them the editor's own refresh, which reads the undo
// history. The framework's tree and the undo history are the message
// thread's alone; under ThreadSanitizer this must be clean.
TEST (StateRaces, Lv2RestoresFromAHostThreadBesideTheEditor)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = makePrepared (48000.0, 256);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    auto& p = *processor;
    ASSERT_EQ (p.wrapperType, juce::AudioProcessor::wrapperType_LV2);

    // Values between a parameter's steps, as a hand-edited or older project
    // may hold them: the framework's swap writes the stepped value back into
    // its tree through the undo manager.
    ZintraProcessor changed;
    changeEverything (changed);
    auto betweenSteps = juce::AudioProcessor::getXmlFromBinary (save (changed).getData(), (int) save (changed).getSize());
    ASSERT_NE (betweenSteps, nullptr);
    for (auto* child : betweenSteps->getChildIterator())
        if (child->getStringAttribute ("id").startsWith ("gate"))
            child->setAttribute ("value", child->getDoubleAttribute ("value") + 0.37);
    juce::MemoryBlock betweenStepsChunk;
    juce::AudioProcessor::copyXmlToBinary (*betweenSteps, betweenStepsChunk);
    const juce::MemoryBlock chunks[] = { betweenStepsChunk, save (p) };
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    std::vector<std::unique_ptr<juce::ParameterAttachment>> gestures;
    for (auto* parameter : p.getParameters())
        gestures.push_back (std::make_unique<juce::ParameterAttachment> (*dynamic_cast<juce::RangedAudioParameter*> (parameter),
                                                                         [] (float) {}, &p.undoManager));

    std::atomic<bool> stop { false };
    std::atomic<bool> audioFinite { true };
    std::atomic<int> restores { 0 };

    auto audio = audioThread (p, stop, audioFinite, restores);

    std::thread hostRestores ([&] {
        for (int n = 0; ! stop; ++n)
        {
            restore (p, chunks[n % 2]);
            ++restores;
            std::this_thread::sleep_for (std::chrono::milliseconds (1 + n % 4));
        }
    });

    const auto deadline = juce::Time::getMillisecondCounter() + raceMilliseconds (700);
    for (int step = 0; juce::Time::getMillisecondCounter() < deadline; ++step)
    {
        auto& gesture = *gestures[(size_t) step % gestures.size()];
        gesture.beginGesture();
        gesture.setValueAsPartOfGesture ((float) (step % 100) / 100.0f);
        gesture.endGesture();

        switch (step % 6)
        {
            case 0: p.setSlot (1); break;
            case 1: p.setSlot (0); break;
            case 2: p.copyToOtherSlot(); break;
            case 3: p.undo(); break;
            case 4: p.redo(); break;
            default: break;
        }
        deliverMessages();
    }

    stop = true;
    audio.join();
    hostRestores.join();
    deliverMessages();
    editor.reset();

    EXPECT_TRUE (audioFinite.load());
    EXPECT_GT (restores.load(), 0);
    // A restore's history is cleared once the message thread has had it.
    std::thread ([&] { restore (p, chunks[1]); }).join();
    deliverMessages();
    EXPECT_FALSE (p.undoManager.canUndo());

    expectSaveLoadsWhole (p);
}
// A host may delete an instance on its own thread right after restoring it
// there (JUCE's LV2 client does, when a host re-instantiates to change the
// rate or block size), with the swap still queued for the message thread,
// whose loop runs meanwhile. Delivered after the instance is gone, the swap
// must touch nothing (the AddressSanitizer build would report it).
TEST (StateRaces, SwapQueuedForADeletedInstanceTouchesNothing)
{
    ZintraProcessor changed;
    changeEverything (changed);
    const auto chunk = save (changed);

    auto processor = std::make_unique<ZintraProcessor>();
    std::atomic<bool> deleted { false };
    std::thread host ([&] {
        restore (*processor, chunk);
        processor.reset();
        deleted = true;
    });
    EXPECT_TRUE (runMessageThreadUntil ([&] { return deleted.load(); }));
    host.join();
    EXPECT_EQ (processor, nullptr);
    deliverMessages();
}

// A host restores a chunk on its own thread, sets De-Bleed to 80 at once and
// saves, while the message thread swaps the restored tree in sooner or
// later. The host's 80 must survive the swap, in the instance and in what it
// saved. A chunk that gives De-Bleed more than one entry, or puts its ID on
// a child that is no "PARAM", is refused at once instead: the framework's
// tree would bind the last such child, whatever its type, while the restore
// read another, and the swap set the parameter back.
TEST (StateRaces, HostChangeAfterARestoreSurvivesTheMessageThreadsSwap)
{
    ZintraProcessor writer;
    setParameter (writer, "debleed", 40.0f);
    const auto written = chunkText (writer);
    const std::string debleedEntry = "<PARAM id=\"debleed\" value=\"40.0\"/>";

    const struct
    {
        const char* what;
        std::string text;
        bool accepted;
    } cases[] = {
        { "as written", written, true },
        { "two entries", replaced (written, "<PARAM ", "<PARAM id=\"debleed\" value=\"5.0\"/><PARAM "), false },
        { "an inactive slot carrying the ID", replaced (written, debleedEntry, "<SLOT id=\"debleed\" value=\"5.0\"/>"), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto chunk = chunkFromBytes (c.text);
        ZintraProcessor processor, reloaded;

        setParameter (processor, "debleed", 65.0f);
        restore (processor, chunk);
        deliverMessages();
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("debleed")->load(), c.accepted ? 40.0f : 65.0f);

        for (int run = 0; run < 100; ++run)
        {
            juce::MemoryBlock saved;
            std::thread host ([&] {
                restore (processor, chunk);
                std::this_thread::sleep_for (std::chrono::microseconds (run % 10 * 40));
                setParameter (processor, "debleed", 80.0f);
                saved = save (processor);
            });
            std::this_thread::sleep_for (std::chrono::microseconds (run / 10 * 40));
            deliverMessages();
            host.join();
            deliverMessages();

            EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("debleed")->load(), 80.0f) << "run " << run;
            for (const auto& chunkToLoad : { saved, save (processor) })
            {
                restore (reloaded, chunkToLoad);
                EXPECT_FLOAT_EQ (reloaded.apvts.getRawParameterValue ("debleed")->load(), 80.0f) << "run " << run;
            }
        }
    }
}
} // namespace
