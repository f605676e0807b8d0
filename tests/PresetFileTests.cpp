/*
 * Exercises preset files on disk: saving the processor's state as XML in the user's preset folder,
 * loading it back by name as one undoable change, listing presets and resetting to defaults. Each
 * test runs in a temporary home, so the preset folder starts absent. The tests check that a failed
 * save or load leaves the old file, the parameters, the preset name and the open undo transaction
 * as they were. WriteLimit caps file size to cut a save short. Special files such as fifos and
 * devices check that listing and loading skip anything that is not a plain preset.
 */
#include "PresetFiles.h"
#include "ProcessorHarness.h"
#include "SpecialFiles.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace zintra::test;
namespace presets = zintra::presets;

namespace
{
// Points the user's application-data folder (~/.config here) at a fresh
// temporary home.
class PresetFileTest : public ::testing::Test
{
protected:
    // Fails before anything is written if the temporary home could not be set up; configHome is
    // where the preset folder is expected.
    void SetUp() override
    {
        ASSERT_TRUE (home.isReady());
        root = home.getFolder();
        configHome = root.getChildFile (".config");
    }

    // The expected location is built independently and compared with getPresetDir, so a wrong
    // location is caught.
    juce::File presetFolder() const { return configHome.getChildFile ("TerValisco/Zintra/Presets"); }

    // Reads the plain value in the parameter's own range, e.g. 50 for debleed at its default, not
    // the normalised one.
    float real (const char* id) { return processor.apvts.getRawParameterValue (id)->load(); }

    TemporaryHome home;
    juce::File root, configHome;
    ZintraProcessor processor;
};

// While it lives, no file of this process may grow past `bytes`, as when a
// disk or a quota fills part-way through a save: a write that would pass it
// writes what fits and then fails, rather than raising SIGXFSZ.
class WriteLimit
{
public:
    // The signal is ignored before the limit is set, so an over-long write returns an error
    // instead of ending the process. ready stays false if the limit could not be read or set, and
    // every test asserts on it.
    explicit WriteLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        if (::getrlimit (RLIMIT_FSIZE, &previous) != 0)
            return;
        auto limited = previous;
        limited.rlim_cur = bytes;
        ready = ::setrlimit (RLIMIT_FSIZE, &limited) == 0;
    }

    // Puts back the previous limit and signal handler, so writes after the scope are unrestricted
    // again.
    ~WriteLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }

    bool ready = false;

private:
    rlimit previous {};
    void (*previousHandler) (int) = SIG_DFL;
};

// The folder is absent in the fresh home, and getPresetDir creates it as a side effect of being
// asked.
TEST_F (PresetFileTest, FolderIsCreatedUnderTheUsersApplicationData)
{
    EXPECT_FALSE (presetFolder().exists());
    EXPECT_EQ (ZintraProcessor::getPresetDir(), presetFolder());
    EXPECT_TRUE (presetFolder().isDirectory());
}

TEST_F (PresetFileTest, WriterUsesTheFrameworksDefaultXmlText)
{
    ASSERT_TRUE (presets::save (processor, "Tight"));
    const auto file = presetFolder().getChildFile ("Tight.zintra");
    const auto text = file.loadFileAsString();

    // The file is exactly JUCE's default XmlElement text of the current state: UTF-8 header, CRLF
    // line ends, no DOCTYPE, and long attribute lists wrapped over several lines.
    EXPECT_EQ (text, processor.retratoAtual().createXml()->toString());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SLOT debleed=\"0.5\" "));
    EXPECT_TRUE (text.endsWith ("/>\r\n"));
    EXPECT_FALSE (text.contains ("DOCTYPE"));
    EXPECT_GT (juce::StringArray::fromLines (text).size(), 4) << "long attribute lists wrap";
    EXPECT_EQ (processor.presetName, "Tight");
}

TEST_F (PresetFileTest, ReaderAppliesByAttributeWithDefaultsAndIgnoresTheRootTag)
{
    // Both the root tag and one attribute match nothing the processor knows, and both must be
    // ignored.
    ASSERT_TRUE (ZintraProcessor::getPresetDir().getChildFile ("Odd.zintra")
                     .replaceWithText ("<?xml version=\"1.0\"?>\n<WHATEVER debleed=\"0.9\" unknown=\"1\"/>"));
    // Punch is moved away from its default so the load can show that an attribute absent from the
    // file resets to its default, 20.
    setParameter (processor, "punch", 80.0f);
    flushParameterTree (processor);

    ASSERT_TRUE (presets::load (processor, "Odd"));
    flushParameterTree (processor);
    EXPECT_FLOAT_EQ (real ("debleed"), 90.0f);
    EXPECT_FLOAT_EQ (real ("punch"), 20.0f);
    EXPECT_EQ (processor.presetName, "Odd");
    // The load is one undo transaction named after the preset; undoing it brings punch back to 80
    // but leaves the preset name as loaded.
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Odd");

    processor.undoManager.undo();
    EXPECT_FLOAT_EQ (real ("punch"), 80.0f);
    EXPECT_EQ (processor.presetName, "Odd") << "undo leaves the name";
}

TEST_F (PresetFileTest, UnparsableOrMissingFilesChangeNothing)
{
    // One file that is not XML, one that is empty, and in the loop a name with no file at all.
    ASSERT_TRUE (ZintraProcessor::getPresetDir().getChildFile ("Broken.zintra").replaceWithText ("debleed = 0.9"));
    ASSERT_TRUE (ZintraProcessor::getPresetDir().getChildFile ("Empty.zintra").create());
    setParameter (processor, "debleed", 33.0f);
    processor.undoManager.clearUndoHistory();
    // An open named transaction lets the loop check that a failed load does not start a new one.
    processor.undoManager.beginNewTransaction ("marker");

    for (const char* name : { "Broken", "Empty", "Missing" })
    {
        EXPECT_FALSE (presets::load (processor, name));
        EXPECT_FLOAT_EQ (real ("debleed"), 33.0f);
        EXPECT_EQ (processor.presetName, "Default");
        EXPECT_EQ (processor.undoManager.getCurrentTransactionName(), "marker");
    }
}

TEST_F (PresetFileTest, SavingUnderAnExistingNameReplacesIt)
{
    setParameter (processor, "debleed", 10.0f);
    ASSERT_TRUE (presets::save (processor, "Same"));
    setParameter (processor, "debleed", 70.0f);
    ASSERT_TRUE (presets::save (processor, "Same"));

    // Saving twice under one name leaves a single preset holding the second save's values and no
    // temporary file beside it.
    EXPECT_EQ (presets::list(), juce::StringArray ("Same"));
    setParameter (processor, "debleed", 0.0f);
    ASSERT_TRUE (presets::load (processor, "Same"));
    EXPECT_NEAR (real ("debleed"), 70.0f, 1e-3f);
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";
}

TEST_F (PresetFileTest, FailedWriteLeavesTargetAndNameAlone)
{
    // A non-empty folder where the preset file would go cannot be replaced.
    const auto blocker = ZintraProcessor::getPresetDir().getChildFile ("Blocked.zintra");
    // A directory holding a file sits at the target path, so replacing it with the preset cannot
    // succeed.
    ASSERT_TRUE (blocker.getChildFile ("keep").create());

    EXPECT_FALSE (presets::save (processor, "Blocked"));
    EXPECT_TRUE (blocker.isDirectory());
    EXPECT_EQ (processor.presetName, "Default");
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";
}

TEST_F (PresetFileTest, SaveCutShortByAFillingDiskFailsAndKeepsTheOldPreset)
{
    ASSERT_TRUE (presets::save (processor, "Kept"));
    const auto file = presetFolder().getChildFile ("Kept.zintra");
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    presets::loadDefaults (processor);
    setParameter (processor, "debleed", 70.0f);
    // The text a complete save would write; its UTF-8 length sets the sizes tried below.
    const auto wanted = processor.retratoAtual().createXml()->toString();
    const auto length = (rlim_t) wanted.getNumBytesAsUTF8();

    // Every size is too small for the whole file, from nothing up to one byte short; each save
    // must fail and leave the earlier preset byte for byte.
    for (const rlim_t room : { (rlim_t) 0, (rlim_t) 1, (rlim_t) 100, (rlim_t) 400, length / 2, length - 1 })
    {
        SCOPED_TRACE (juce::String ((int) room) + " of " + juce::String ((int) length) + " bytes fit");
        bool saved = true;
        {
            // Scoped so the limit is lifted before the checks read the file back.
            const WriteLimit limit (room);
            ASSERT_TRUE (limit.ready);
            saved = presets::save (processor, "Kept");
        }
        EXPECT_FALSE (saved);
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == before) << "the old preset is now:\n" << after.toString();
        EXPECT_EQ (processor.presetName, "Default");
        EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";
    }

    {
        // With room for exactly the whole text the save succeeds, showing the failures above come
        // from the limit and not from the setup.
        const WriteLimit limit (length);
        ASSERT_TRUE (limit.ready);
        EXPECT_TRUE (presets::save (processor, "Kept")) << "exactly room enough";
    }
    EXPECT_EQ (file.loadFileAsString(), wanted);
    EXPECT_EQ (processor.presetName, "Kept");
}

TEST_F (PresetFileTest, HostileNamesCannotLeaveTheFolder)
{
    // Path separators, a leading tilde and control characters are dropped and surrounding
    // whitespace is trimmed. A name that ends up empty is refused: "~" alone gives "" and the save
    // returns false. A name of ".." survives as a plain file name inside the folder.
    const std::pair<const char*, const char*> cases[] = {
        // typed name, expected file name without extension ("" = refused)
        { "../escape", "..escape" },
        { "../../../../tmp/evil", "........tmpevil" },
        { "/etc/evil", "etcevil" },
        { "sub\\dir", "subdir" },
        { "~", "" },
        { "~root", "root" },
        { "~/x", "x" },
        { "..", ".." },
        { "   ", "" },
        { "\t\n", "" },
        { "bell\x07name", "bellname" },
        { "  Fat Snare  ", "Fat Snare" },
    };

    for (const auto& [typed, expected] : cases)
    {
        SCOPED_TRACE (juce::String (typed).replace ("\n", "\\n").replace ("\t", "\\t"));
        const bool saved = presets::save (processor, typed);
        EXPECT_EQ (saved, juce::String (expected).isNotEmpty());
        if (saved)
        {
            EXPECT_TRUE (presetFolder().getChildFile (juce::String (expected) + ".zintra").existsAsFile());
            EXPECT_EQ (processor.presetName, expected);
        }
    }

    // Nothing was written anywhere but directly inside the preset folder.
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFiles))
        EXPECT_EQ (entry.getFile().getParentDirectory(), presetFolder()) << entry.getFile().getFullPathName();
}

TEST_F (PresetFileTest, ListShowsOnlyPresetFilesDirectlyInTheFolder)
{
    ASSERT_TRUE (presets::save (processor, "B Beta"));
    ASSERT_TRUE (presets::save (processor, "A Alpha"));
    const auto folder = ZintraProcessor::getPresetDir();
    ASSERT_TRUE (folder.getChildFile ("notes.txt").replaceWithText ("x"));
    ASSERT_TRUE (folder.getChildFile ("Sub").getChildFile ("Hidden.zintra").create());

    // Only .zintra files directly in the folder are listed, without extension and sorted by name,
    // although B was saved first.
    EXPECT_EQ (presets::list(), juce::StringArray ("A Alpha", "B Beta"));
}

// Under a preset's name the folder may hold what no read should wait on or
// take whole; none of it is listed, and loading it by name changes nothing.
TEST_F (PresetFileTest, FifosDevicesFoldersAndHugeFilesAreNeitherListedNorRead)
{
    ASSERT_TRUE (presets::save (processor, "Real"));
    setParameter (processor, "debleed", 33.0f);
    processor.undoManager.clearUndoHistory();
    processor.undoManager.beginNewTransaction ("marker");
    const auto folder = ZintraProcessor::getPresetDir();

    for (const auto& special : specialFiles())
    {
        SCOPED_TRACE (special.what);
        const auto name = juce::String ("Special ") + special.what;
        // The special entry gets the same legal name and extension a saved preset would, so list
        // and load meet it exactly as they would a real preset.
        ASSERT_TRUE (special.make (folder.getChildFile (presets::legalPresetName (name) + presets::extension)));

        EXPECT_EQ (presets::list(), juce::StringArray ("Real"));
        // Loading it fails and leaves the value, the name from the earlier save and the open
        // transaction untouched.
        EXPECT_FALSE (presets::load (processor, presets::legalPresetName (name)));
        EXPECT_FLOAT_EQ (real ("debleed"), 33.0f);
        EXPECT_EQ (processor.presetName, "Real");
        EXPECT_EQ (processor.undoManager.getCurrentTransactionName(), "marker");
    }
}

TEST_F (PresetFileTest, DefaultEntryResetsEverythingInItsOwnTransaction)
{
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (p->getValue() > 0.5f ? 0.1f : 0.9f);
    processor.presetName = "Other";

    flushParameterTree (processor);
    presets::loadDefaults (processor);
    flushParameterTree (processor);
    for (auto* p : processor.getParameters())
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue());
    EXPECT_EQ (processor.presetName, "Default");
    // The reset is its own undo step named "Default" and also restores the name "Default".
    EXPECT_EQ (processor.undoManager.getUndoDescription(), "Default");
}
// A preset file an earlier build wrote loads, and saving the settings it
// gave writes the same bytes.
TEST_F (PresetFileTest, FileWrittenByAnEarlierBuildLoadsAndIsWrittenAgainUnchanged)
{
    const juce::File written (ZINTRA_STATE_DIR "/written.zintra");
    ASSERT_TRUE (written.copyFileTo (ZintraProcessor::getPresetDir().getChildFile ("Earlier.zintra")));

    ASSERT_TRUE (presets::load (processor, "Earlier"));
    // getValue is normalised, so these compare 0..1 positions, not plain values.
    EXPECT_FLOAT_EQ (processor.apvts.getParameter ("debleed")->getValue(), 0.9f);
    EXPECT_FLOAT_EQ (processor.apvts.getParameter ("bypass")->getValue(), 0.81f);

    ASSERT_TRUE (presets::save (processor, "Again"));
    juce::MemoryBlock before, after;
    ASSERT_TRUE (written.loadFileAsData (before));
    ASSERT_TRUE (presetFolder().getChildFile ("Again.zintra").loadFileAsData (after));
    // The new save must match the stored file byte for byte, so both the reader's values and the
    // writer's text format are pinned.
    EXPECT_EQ (after, before);
}
} // namespace
