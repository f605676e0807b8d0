// The LV2 bundle's entry point. It hands out the framework's descriptor with
// two steps of its own: instantiate and connect_port give every audio input
// port that the host has not connected (the sidechain's ports are optional,
// so a host may leave them so) a run of zeros to read, because the
// framework's run() copies every input port without checking it. The handle
// stays the framework's own, so its state and editor interfaces, which cast
// the handle, work unchanged.

#include "processor/ZintraProcessor.h"

#include <lv2/core/lv2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The framework's entry point, renamed in its own translation unit by the
// build (cmake/JuceFixes.cmake).
extern "C" const LV2_Descriptor* zintraFrameworkLv2Descriptor (uint32_t index);

namespace
{
const LV2_Descriptor& framework() { return *zintraFrameworkLv2Descriptor (0); }

// Zeros shared by every instance; nothing ever writes them. LV2's buf-size
// rules bound a run() by the host's maximum block, but JUCE's own LV2 host,
// for one, passes on any longer block it is given (pluginval checks that
// plug-ins survive one), so the run is far longer than any block: 2^22
// samples, about 87 s at 48 kHz. glibc serves a calloc this large with fresh
// pages of zeros, which reading never makes resident. Freed when the library
// is unloaded, after the host has cleaned up every instance.
constexpr std::size_t silenceLength = std::size_t { 1 } << 22;

const float* silence()
{
    static const std::unique_ptr<float, decltype (&std::free)> zeros {
        static_cast<float*> (std::calloc (silenceLength, sizeof (float))), &std::free
    };
    return zeros.get();
}

// The framework numbers the audio inputs 0 to n - 1 over every bus, the
// sidechain's included (its LV2 client enables all buses). Set by the first
// instantiate, before any port of any instance can be connected.
std::atomic<uint32_t> numAudioInputs { 0 };

uint32_t countAudioInputs()
{
    uint32_t n = 0;
    const auto buses = ZintraProcessor::busesProperties();
    for (const auto& bus : buses.inputLayouts)
        n += (uint32_t) bus.defaultLayout.size();
    return n;
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    // Made here, off the audio thread, before any port can point at them.
    if (silence() == nullptr)
        return nullptr;
    numAudioInputs.store (countAudioInputs());

    LV2_Handle handle = framework().instantiate (descriptor, sampleRate, bundlePath, features);
    if (handle == nullptr)
        return nullptr;

    // A host may never call connect_port for an optional port at all.
    for (uint32_t port = 0; port < numAudioInputs.load(); ++port)
        framework().connect_port (handle, port, const_cast<float*> (silence()));
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (data == nullptr && port < numAudioInputs.load())
        data = const_cast<float*> (silence());
    framework().connect_port (handle, port, data);
}
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    static const LV2_Descriptor descriptor = []
    {
        LV2_Descriptor d = framework();
        d.instantiate = instantiate;
        d.connect_port = connectPort;
        return d;
    }();
    return &descriptor;
}
