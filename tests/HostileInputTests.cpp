#include "BufferChecks.h"
#include "PresetFiles.h"
#include "ProcessorHarness.h"
#include "StateChecks.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zintra::test;

namespace
{
// The written text with one parameter's "value" attribute replaced.
std::string withParamValue (const std::string& text, const std::string& id, const std::string& value)
{
    const std::string key = "id=\"" + id + "\" value=\"";
    const auto start = text.find (key);
    EXPECT_NE (start, std::string::npos) << id;
    if (start == std::string::npos)
        return text;
    const auto valueStart = start + key.size();
    return text.substr (0, valueStart) + value + text.substr (text.find ('"', valueStart));
}

float real (ZintraProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

float normalised (ZintraProcessor& processor, const char* id)
{
    return processor.apvts.getParameter (id)->getValue();
}

// A chunk from an instance with debleed 80 and punch 60, to show what a
// defaulted value leaves applied.
std::string writtenChunk (bool withInactiveSlot = false)
{
    ZintraProcessor writer;
    setParameter (writer, "debleed", 80.0f);
    setParameter (writer, "punch", 60.0f);
    if (withInactiveSlot)
        writer.copyToOtherSlot();
    return chunkText (writer);
}

using Check = std::function<void (ZintraProcessor&)>;

void appliedWithDefaultDebleed (ZintraProcessor& p)
{
    EXPECT_FLOAT_EQ (real (p, "debleed"), 50.0f);
    EXPECT_FLOAT_EQ (real (p, "punch"), 60.0f);
    EXPECT_TRUE (std::isfinite (p.apvts.getParameter ("debleed")->getValue()));
}

void presetAppliedWithDefaultDebleed (ZintraProcessor& p)
{
    EXPECT_FLOAT_EQ (normalised (p, "debleed"), 0.5f);
    EXPECT_FLOAT_EQ (normalised (p, "punch"), 0.6f);
}

// A number our reader takes but the framework's own reader overflows on.
void debleedAtItsMinimum (ZintraProcessor& p)
{
    EXPECT_FLOAT_EQ (real (p, "debleed"), 0.0f);
    EXPECT_FLOAT_EQ (real (p, "punch"), 60.0f);
}

void presetDebleedAtItsMinimum (ZintraProcessor& p)
{
    EXPECT_FLOAT_EQ (normalised (p, "debleed"), 0.0f);
    EXPECT_FLOAT_EQ (normalised (p, "punch"), 0.6f);
}

// Bypass given as 10 and live as -3. A switch may hold any normalised value
// in 0..1 a host sent it (the instance under test starts at 0.81 and 0.2),
// so the checks are on the state and on what the next save writes.
void switchesInRange (ZintraProcessor& p)
{
    for (const auto& [id, on] : { std::pair ("bypass", true), std::pair ("live", false) })
    {
        SCOPED_TRACE (id);
        const auto value = normalised (p, id);
        EXPECT_GE (value, 0.0f);
        EXPECT_LE (value, 1.0f);
        EXPECT_EQ (value >= 0.5f, on);
        EXPECT_EQ (real (p, id), on ? 1.0f : 0.0f);

        const auto xml = juce::parseXML (juce::String (chunkText (p)));
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getChildByAttribute ("id", id)->getDoubleAttribute ("value"), on ? 1.0 : 0.0);
    }
}

void presetPunchApplied (ZintraProcessor& p)
{
    EXPECT_FLOAT_EQ (normalised (p, "punch"), 0.6f);
    EXPECT_EQ (p.presetName, "Hostile");
}

// Unknown content that leaves room for what the plug-in's own save adds is
// kept, as content a later build might have written.
void debleedAndPunchApplied (ZintraProcessor& p)
{
    EXPECT_FLOAT_EQ (real (p, "debleed"), 80.0f);
    EXPECT_FLOAT_EQ (real (p, "punch"), 60.0f);
}

// One hostile input, as a chunk (its XML text, wrapped as the writer wraps
// it) and as a preset file (its bytes). An empty text means the form does not
// apply; an empty check means the input must be refused with nothing changed.
struct HostileCase
{
    const char* what;
    std::string chunk;
    Check chunkCheck;
    std::string preset;
    Check presetCheck;
};

std::vector<HostileCase> hostileCases()
{
    const auto written = writtenChunk();
    const std::string cutUtf8 = "<SLOT debleed=\"\xff";
    const std::string cutReference = "<SLOT>&<X>&#x1;</SLOT>";
    const std::string recursiveEntity = "<!DOCTYPE SLOT [<!ENTITY a \"&xa;\">]><SLOT debleed=\"&a;\"/>";
    const std::string externalDtd = "<!DOCTYPE SLOT SYSTEM \"/dev/zero\"><SLOT debleed=\"&x;\"/>";

    return {
        { "value cut inside a UTF-8 sequence", cutUtf8, {}, cutUtf8, {} },
        { "the same inside a written chunk", replaced (written, "</PARAMS>", cutUtf8), {}, "", {} },
        { "cut numeric reference", cutReference, {}, cutReference, {} },
        { "entity that names itself", recursiveEntity, {}, recursiveEntity, {} },
        { "processing instruction and text", "<PARAMS layout=\"7\"><?a?>b</PARAMS>", {}, "<SLOT><?a?>b</SLOT>", {} },
        { "external DTD", externalDtd, {}, externalDtd, {} },
        { "declaration, then an external DTD",
          replaced (written, "<PARAMS ", "<!DOCTYPE PARAMS SYSTEM \"/dev/zero\"><PARAMS "), {},
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE SLOT SYSTEM \"/dev/zero\">\r\n<SLOT debleed=\"0.1\"/>", {} },
        { "nan", withParamValue (written, "debleed", "nan"), appliedWithDefaultDebleed,
          "<SLOT debleed=\"nan\" punch=\"0.6\"/>", presetAppliedWithDefaultDebleed },
        { "beyond double's range", withParamValue (written, "debleed", "1e99999999999"), appliedWithDefaultDebleed,
          "<SLOT debleed=\"1e99999999999\" punch=\"0.6\"/>", presetAppliedWithDefaultDebleed },
        { "zero with a huge exponent", withParamValue (written, "debleed", "0e9999999999"), debleedAtItsMinimum,
          "<SLOT debleed=\"0e9999999999\" punch=\"0.6\"/>", presetDebleedAtItsMinimum },
        { "duplicated attribute", replaced (written, "layout=\"7\"", "layout=\"7\" layout=\"0\""), {},
          "<SLOT debleed=\"0.1\" debleed=\"0.9\"/>", {} },
        { "two inactive slots", replaced (writtenChunk (true), "</PARAMS>", "<SLOT debleed=\"0.1\"/></PARAMS>"), {}, "", {} },
        // A parameter's ID on more than one child, or on a child that is no
        // "PARAM": the framework's tree binds the last such child, whatever
        // its type, while a restore or a save would read another.
        { "two entries for one parameter", replaced (written, "<PARAM ", "<PARAM id=\"debleed\" value=\"5.0\"/><PARAM "),
          {}, "", {} },
        { "an inactive slot carrying a parameter's ID",
          replaced (written, "<PARAM id=\"debleed\" value=\"80.0\"/>", "<SLOT id=\"debleed\" value=\"5.0\"/>"), {}, "", {} },
        { "an unknown child carrying a parameter's ID",
          replaced (written, "<PARAM ", "<X id=\"debleed\" value=\"5.0\"/><PARAM "), {}, "", {} },
        { "switches out of range", withParamValue (withParamValue (written, "bypass", "10"), "live", "-3"), switchesInRange,
          "<SLOT bypass=\"10\" live=\"-3\"/>", switchesInRange },
        // The framework's conversion of XML to a tree reads an attribute
        // named "base64:..." as binary data and sizes a buffer from the text
        // before the dot: 2^64 - 1 bytes, or 2 GB saved back as 3.5 GB.
        { "binary attribute of 2^64 - 1 bytes", "<PARAMS layout=\"7\" base64:x=\"-1.A\"/>", {},
          "<SLOT base64:punch=\"-1.A\"/>", {} },
        { "binary attribute of 2 GB", replaced (written, "<PARAMS ", "<PARAMS base64:x=\"2000000000.A\" "), {},
          "<SLOT base64:punch=\"2000000000.A\" punch=\"0.6\"/>", {} },
        { "prefixed names", replaced (written, "<PARAMS ", "<PARAMS xmlns:a=\"x\" a:b=\"1\" "), {},
          "<a:SLOT punch=\"0.6\"/>", {} },
        // Accepted as they stand, but the plug-in's own save adds its
        // attributes and parameters, and the chunk it writes would then be
        // past the reader's limits: a project that never loads again.
        { "root attributes a save would take past the limit",
          "<PARAMS layout=\"7\"" + manyAttributes (250) + "/>", {},
          "<SLOT punch=\"0.6\"" + manyAttributes (250) + "/>", presetPunchApplied },
        { "elements a save would take past the limit",
          "<PARAMS layout=\"7\">" + manyElements (4095) + "</PARAMS>", {},
          "<SLOT punch=\"0.6\">" + manyElements (4095) + "</SLOT>", presetPunchApplied },
        { "unknown content with room for the save",
          replaced (written, "</PARAMS>", manyElements (4000) + "</PARAMS>"), debleedAndPunchApplied, "", {} },
    };
}

// Loads one input into an instance with every setting away from its
// default, then checks it: an empty check means the input must have been
// refused with nothing changed. Whatever the instance then holds, its next
// chunk must load into another instance whole: written again there, it is
// the same bytes. Returns what `load` returned.
bool expectSafeLoad (const std::function<bool (ZintraProcessor&)>& load, const Check& check)
{
    ZintraProcessor processor;
    changeEverything (processor);
    const auto before = InstanceState::of (processor);

    const bool loaded = load (processor);

    if (check)
        check (processor);
    else
        EXPECT_TRUE (InstanceState::of (processor) == before);

    const auto chunk = save (processor);
    ZintraProcessor other;
    const auto fresh = InstanceState::of (other);
    restore (other, chunk);
    EXPECT_FALSE (InstanceState::of (other) == fresh) << "the chunk was refused";
    EXPECT_EQ (save (other), chunk);

    // The instance goes on: its audio stays finite, and the next good chunk
    // loads whole and is written back byte for byte.
    prepare (processor, 48000.0, 256);
    auto block = makeNoise (2, 256, 0.5f);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    EXPECT_TRUE (allFinite (block));

    juce::MemoryBlock good;
    EXPECT_TRUE (juce::File (ZINTRA_STATE_DIR "/written.chunk").loadFileAsData (good));
    restore (processor, good);
    EXPECT_EQ (save (processor), good);
    return loaded;
}

TEST (HostileInput, ChunksAreRefusedWithNothingChangedOrTakeDefaults)
{
    for (const auto& c : hostileCases())
    {
        if (c.chunk.empty())
            continue;
        SCOPED_TRACE (c.what);
        expectSafeLoad ([&] (ZintraProcessor& p) { restore (p, chunkFromBytes (c.chunk)); return true; }, c.chunkCheck);
    }
}

TEST (HostileInput, PresetFilesAreRefusedWithNothingChangedOrTakeDefaults)
{
    TemporaryHome home;
    ASSERT_TRUE (home.isReady());

    for (const auto& c : hostileCases())
    {
        if (c.preset.empty())
            continue;
        SCOPED_TRACE (c.what);
        const auto file = ZintraProcessor::getPresetDir().getChildFile ("Hostile.zintra");
        ASSERT_TRUE (file.replaceWithData (c.preset.data(), c.preset.size()));

        const bool loaded = expectSafeLoad ([] (ZintraProcessor& p) { return zintra::presets::load (p, "Hostile"); },
                                            c.presetCheck);
        EXPECT_EQ (loaded, (bool) c.presetCheck);
    }
}

// A chunk with as much unknown content as a restore takes: whatever the
// instance then changes (every parameter to a value of long text, the
// inactive slot, the longest name a preset file can have, every property),
// the chunk it saves still loads whole.
TEST (HostileInput, ChunkAtTheLimitStillLoadsAfterEveryEdit)
{
    const auto written = writtenChunk();
    const std::string padding = "<X a=\"" + std::string (1000, 'x') + "\"/>";
    const auto padded = [&] (int count) {
        std::string extra;
        for (int i = 0; i < count; ++i)
            extra += padding;
        return chunkFromBytes (replaced (written, "</PARAMS>", extra + "</PARAMS>"));
    };
    const auto accepts = [&] (int count) {
        ZintraProcessor processor;
        restore (processor, padded (count));
        return real (processor, "debleed") == 80.0f;
    };

    // More padding than a chunk can hold is refused; find the most taken.
    int taken = 0, refused = 1100;
    ASSERT_TRUE (accepts (taken));
    ASSERT_FALSE (accepts (refused));
    while (refused - taken > 1)
    {
        const int middle = (taken + refused) / 2;
        (accepts (middle) ? taken : refused) = middle;
    }

    ZintraProcessor processor;
    restore (processor, padded (taken));
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (0.123456789f);
    processor.copyToOtherSlot();
    processor.presetName = juce::String::repeatedString (juce::String::charToString ((juce::juce_wchar) 0x10ffff), 128);
    processor.guiScale = 1.23456789f;
    processor.sourceIndex = 3;
    processor.gateExpanded = true;
    processor.setSlot (1);

    const auto chunk = save (processor);
    ZintraProcessor other;
    restore (other, chunk);
    EXPECT_EQ (save (other), chunk);
}

// Every chunk the fuzzers kept, hostile or found, that an instance accepts:
// its save, restored into a fresh instance, saves the same bytes again.
TEST (HostileInput, EveryAcceptedKeptChunkSavesWhatLoadsAgain)
{
    int accepted = 0;
    for (const auto* target : { "state_round_trip", "restore_and_process", "session" })
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File (ZINTRA_FUZZ_CORPUS_DIR).getChildFile (target),
                                                                  false, "*", juce::File::findFiles))
        {
            SCOPED_TRACE (entry.getFile().getFullPathName());
            juce::MemoryBlock input;
            ASSERT_TRUE (entry.getFile().loadFileAsData (input));

            ZintraProcessor processor;
            const auto fresh = save (processor);
            restore (processor, input);
            const auto saved = save (processor);
            if (saved == fresh)
                continue;
            ++accepted;

            ZintraProcessor other;
            restore (other, saved);
            EXPECT_EQ (save (other), saved);
        }
    EXPECT_GT (accepted, 0);
}

// A switch in a restored inactive slot is brought into range when the slot
// is entered, not handed to the host as it stood.
TEST (HostileInput, InactiveSlotSwitchesAreClampedWhenApplied)
{
    ZintraProcessor processor;
    restore (processor, chunkFromBytes (replaced (writtenChunk (true), " bypass=\"0.0\"", " bypass=\"10\"")));
    ASSERT_TRUE (processor.otherSlot.isValid());
    processor.setSlot (1);
    EXPECT_EQ (normalised (processor, "bypass"), 1.0f);
}
} // namespace
