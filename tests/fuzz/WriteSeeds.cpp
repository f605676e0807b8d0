// Writes the fuzzers' seed inputs into a corpus folder: chunks and preset
// files as the processor writes them with varied settings, the small model
// blob, and the hostile inputs that once crashed or froze a host, in both
// wrappings (a host's chunk and a preset file); and the LV2 state strings of
// those chunks with the hostile edits of one. Run it again when the chunk or
// preset format changes:
//   zintra_fuzz_seeds tests/fuzz/corpus
// The trained model blobs are copied from resources/ by hand.
#include "FuzzSupport.h"
#include "Lv2StateStrings.h"
#include "PresetFiles.h"
#include "ProcessorHarness.h"
#include "StateChecks.h"
#include "TemporaryHome.h"
#include "TinyModel.h"

#include <cstdio>
#include <functional>
#include <string>

namespace
{
using zintra::test::manyAttributes;
using zintra::test::manyElements;
using zintra::test::replaced;
using Settings = std::function<void (ZintraProcessor&)>;

void setAll (ZintraProcessor& processor, float normalised)
{
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (normalised);
}

void setRandom (ZintraProcessor& processor, int seed)
{
    juce::Random random (seed);
    for (auto* parameter : processor.getParameters())
        parameter->setValueNotifyingHost (random.nextFloat());
    processor.sourceIndex = random.nextInt (4);
    processor.guiScale = 0.8f + 0.8f * random.nextFloat();
    processor.gateExpanded = random.nextBool();
}

const std::pair<const char*, Settings> settings[] = {
    { "default", [] (ZintraProcessor&) {} },
    { "live-kick", [] (ZintraProcessor& p) {
          zintra::test::setParameter (p, "live", 1.0f);
          zintra::test::setParameter (p, "debleed", 100.0f);
          p.sourceIndex = 0;
      } },
    { "bypass-delta-toms", [] (ZintraProcessor& p) {
          zintra::test::setParameter (p, "bypass", 1.0f);
          zintra::test::setParameter (p, "delta", 1.0f);
          p.sourceIndex = 3;
          p.guiScale = 1.6f;
          p.gateExpanded = true;
      } },
    { "slot-b", [] (ZintraProcessor& p) {
          zintra::test::setParameter (p, "punch", 80.0f);
          p.setSlot (1);
          zintra::test::setParameter (p, "threshold", -30.0f);
      } },
    { "all-minimum", [] (ZintraProcessor& p) { setAll (p, 0.0f); } },
    { "all-maximum", [] (ZintraProcessor& p) { setAll (p, 1.0f); } },
    { "sidechain-ghost-named", [] (ZintraProcessor& p) {
          zintra::test::setParameter (p, "sidechain", 1.0f);
          zintra::test::setParameter (p, "ghost", 1.0f);
          const juce::ScopedLock lock (p.stateLock);
          p.presetName = juce::String::fromUTF8 ("Fat \"Snare\" <&> \xc3\xa9\xe2\x82\xac");
      } },
    { "random-1", [] (ZintraProcessor& p) { setRandom (p, 1); } },
    { "random-2", [] (ZintraProcessor& p) { setRandom (p, 2); } },
};

juce::MemoryBlock chunkOf (const std::string& bytes)
{
    // The framework's chunk: magic, little-endian length, text, terminator.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size());
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

void write (const juce::File& file, const void* data, size_t size)
{
    if (! file.replaceWithData (data, size))
        zintra::fuzz::fail ("cannot write a seed");
}

// A session's input: the chunk, then its script (see SessionFuzz.cpp), one
// byte an operation, the operation in the low three bits: restore, save and
// restore the save, automation, source, LIVE, re-prepare, A/B and the like,
// a message-thread tick.
void writeSession (const juce::File& file, const juce::MemoryBlock& chunk)
{
    const unsigned char script[] = { 0, 1, 2 + 8 * 3, 7, 3 + 8 * 2, 4, 5 + 8 * 5, 2 + 8 * 10, 6, 6 + 8 * 1, 7, 1 };
    juce::MemoryBlock input (chunk);
    input.append (script, sizeof (script));
    write (file, input.getData(), input.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const juce::File corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto stateDirs = { corpus.getChildFile ("state_round_trip"), corpus.getChildFile ("restore_and_process") };
    const auto sessionDir = corpus.getChildFile ("session");
    sessionDir.createDirectory();
    const auto presetDir = corpus.getChildFile ("preset_reader");
    const auto modelDir = corpus.getChildFile ("model_loader");
    const auto lv2Dir = corpus.getChildFile ("lv2_state_string");
    for (const auto& dir : stateDirs)
        dir.createDirectory();
    presetDir.createDirectory();
    modelDir.createDirectory();
    lv2Dir.createDirectory();

    zintra::fuzz::startFramework();
    zintra::test::TemporaryHome home;

    juce::String freshChunkText, freshPresetText;
    for (const auto& [name, apply] : settings)
    {
        auto processor = zintra::test::makePrepared (48000.0, 256);
        apply (*processor);
        zintra::test::flushParameterTree (*processor);

        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        for (const auto& dir : stateDirs)
            write (dir.getChildFile (juce::String ("chunk-") + name), chunk.getData(), chunk.getSize());
        writeSession (sessionDir.getChildFile (juce::String ("chunk-") + name), chunk);
        // As the framework's LV2 client stores it: with the closing zero.
        const auto stateString = chunk.toBase64Encoding();
        write (lv2Dir.getChildFile (juce::String ("string-") + name), stateString.toRawUTF8(),
               (size_t) stateString.getNumBytesAsUTF8() + 1);

        if (! zintra::presets::save (*processor, name))
            zintra::fuzz::fail ("cannot save a preset");
        const auto preset = ZintraProcessor::getPresetDir().getChildFile (juce::String (name) + zintra::presets::extension);
        preset.copyFileTo (presetDir.getChildFile (juce::String ("preset-") + name));

        if (juce::String (name) == "default")
        {
            // An empty file cannot be written, and libFuzzer tries the empty
            // input anyway.
            const std::string saved (stateString.toRawUTF8(), (size_t) stateString.getNumBytesAsUTF8() + 1);
            for (const auto& edit : zintra::test::lv2strings::cases())
                if (const auto edited = edit.make (stateString.toStdString()); ! edited.empty() && edited != saved)
                    write (lv2Dir.getChildFile (juce::String ("edited-") + edit.name), edited.data(), edited.size());
            freshChunkText = juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9);
            freshPresetText = preset.loadFileAsString();
        }
    }

    const auto tiny = zintra::fuzz::tinyModel();
    write (modelDir.getChildFile ("tiny-model"), tiny.data(), tiny.size());

    // Inputs that crashed, froze or corrupted a host, each loaded both as a
    // chunk and as a preset file. Bytes, not text: a cut UTF-8 sequence must
    // stay cut.
    const auto chunkText = freshChunkText.toStdString();
    const auto presetText = freshPresetText.toStdString();
    const auto withParamValue = [&] (const std::string& id, const std::string& value) {
        const auto key = "id=\"" + id + "\" value=\"";
        const auto at = chunkText.find (key) + key.size();
        return chunkText.substr (0, at) + value + chunkText.substr (chunkText.find ('"', at));
    };
    const auto withPresetValue = [&] (const std::string& id, const std::string& value) {
        const auto key = " " + id + "=\"";
        const auto at = presetText.find (key) + key.size();
        return presetText.substr (0, at) + value + presetText.substr (presetText.find ('"', at));
    };
    const auto withChildren = [&] (const std::string& children) {
        return replaced (chunkText, "</PARAMS>", children + "</PARAMS>");
    };

    const std::pair<const char*, std::string> hostileXml[] = {
        { "utf8-cut-in-value", "<SLOT debleed=\"\xff" },
        { "cut-numeric-reference", "<SLOT>&<X>&#x1;</SLOT>" },
        { "recursive-entity", "<!DOCTYPE SLOT [<!ENTITY a \"&xa;\">]><SLOT debleed=\"&a;\"/>" },
        { "processing-instruction-loop", "<PARAMS layout=\"7\"><?a?>b</PARAMS>" },
        { "external-dtd-dev-zero", "<!DOCTYPE SLOT SYSTEM \"/dev/zero\"><SLOT debleed=\"&x;\"/>" },
        { "external-dtd-dev-zero-params", "<!DOCTYPE PARAMS SYSTEM \"/dev/zero\"><PARAMS layout=\"7\" preset=\"&x;\"/>" },
        { "nan-value", withParamValue ("debleed", "nan") },
        { "huge-exponent", withParamValue ("outputgain", "1e99999999999") },
        // Below the parameter's range: saved back as it was read, so the
        // chunk restored once more gives other settings.
        { "below-range", withParamValue ("gatelow_kick", "10.0") },
        { "bypass-ten", withParamValue ("bypass", "10") },
        { "duplicated-layout", replaced (chunkText, "layout=\"7\"", "layout=\"7\" layout=\"0\"") },
        { "two-slots", withChildren ("<SLOT debleed=\"0.25\"/><SLOT debleed=\"0.75\"/>") },
        // A parameter bound twice: the framework's tree takes the last child
        // carrying its ID, whatever its type.
        { "two-entries-for-one-parameter", replaced (chunkText, "<PARAM ", "<PARAM id=\"debleed\" value=\"5.0\"/><PARAM ") },
        { "slot-carrying-a-parameter-id",
          replaced (chunkText, "<PARAM id=\"debleed\" value=\"50.0\"/>", "<SLOT id=\"debleed\" value=\"5.0\"/>") },
        { "child-carrying-a-parameter-id", withChildren ("<X id=\"debleed\" value=\"5.0\"/>") },
        { "slot-bypass-ten", withChildren ("<SLOT bypass=\"10\" live=\"-3\"/>") },
        { "binary-attribute-of-2-64-bytes", "<PARAMS layout=\"7\" base64:x=\"-1.A\"/>" },
        { "binary-attribute-of-2-gb", replaced (chunkText, "<PARAMS ", "<PARAMS base64:x=\"2000000000.A\" ") },
        { "root-attributes-a-save-takes-past-the-limit", "<PARAMS layout=\"7\"" + manyAttributes (250) + "/>" },
        { "elements-a-save-takes-past-the-limit", "<PARAMS layout=\"7\">" + manyElements (4095) + "</PARAMS>" },
    };
    const std::pair<const char*, std::string> hostilePresets[] = {
        { "nan-value", withPresetValue ("debleed", "nan") },
        { "huge-exponent", withPresetValue ("outputgain", "1e99999999999") },
        { "bypass-ten", withPresetValue ("bypass", "10") },
        { "duplicated-attribute", replaced (presetText, "<SLOT debleed=\"0.5\"", "<SLOT debleed=\"0.5\" debleed=\"0.9\"") },
        { "binary-attribute-of-2-64-bytes", "<SLOT base64:punch=\"-1.A\"/>" },
        { "binary-attribute-of-2-gb", "<SLOT base64:punch=\"2000000000.A\" punch=\"0.6\"/>" },
    };

    for (const auto& [name, xml] : hostileXml)
    {
        const auto chunk = chunkOf (xml);
        for (const auto& dir : stateDirs)
            write (dir.getChildFile (juce::String ("hostile-") + name), chunk.getData(), chunk.getSize());
        writeSession (sessionDir.getChildFile (juce::String ("hostile-") + name), chunk);
        write (presetDir.getChildFile (juce::String ("hostile-") + name), xml.data(), xml.size());
    }
    for (const auto& [name, xml] : hostilePresets)
        write (presetDir.getChildFile (juce::String ("hostile-preset-") + name), xml.data(), xml.size());

    return 0;
}
