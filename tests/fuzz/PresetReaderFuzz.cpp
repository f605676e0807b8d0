// A preset file someone downloaded: loading it must not fault, and every
// parameter must come out a normalised value the host can take.
#include "FuzzSupport.h"
#include "PresetFiles.h"
#include "TemporaryHome.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr const char* presetName = "fuzz";

juce::File& presetPath()
{
    static juce::File path;
    return path;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The preset folder lives under HOME; the run's own one is never touched.
    static zintra::test::TemporaryHome home;
    if (! home.isReady())
        zintra::fuzz::fail ("no temporary home for the preset folder");
    zintra::fuzz::sharedProcessor (64);
    presetPath() = ZintraProcessor::getPresetDir().getChildFile (juce::String (presetName) + zintra::presets::extension);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A new file each time: rewriting one in place makes ext4 flush it to
    // disk on close, which costs more than everything else here.
    std::remove (presetPath().getFullPathName().toRawUTF8());
    auto* file = std::fopen (presetPath().getFullPathName().toRawUTF8(), "wb");
    if (file == nullptr || std::fwrite (data, 1, size, file) != size || std::fclose (file) != 0)
        zintra::fuzz::fail ("cannot write the preset file");

    auto& processor = zintra::fuzz::sharedProcessor (64);
    zintra::presets::load (processor, presetName);

    for (auto* parameter : processor.getParameters())
    {
        const auto value = parameter->getValue();
        if (! (value >= 0.0f && value <= 1.0f))
            zintra::fuzz::fail ("a preset left a parameter outside [0, 1]");
    }
    return 0;
}
