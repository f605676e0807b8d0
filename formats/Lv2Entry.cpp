// The LV2 bundle's entry point. It hands out the framework's descriptor with
// two steps of its own: instantiate and connect_port give every audio input
// port that the host has not connected (the sidechain's ports are optional,
// so a host may leave them so) a run of zeros to read, because the
// framework's run() copies every input port without checking it. The handle
// stays the framework's own, so its state and editor interfaces, which cast
// the handle, work unchanged.

#include "ZintraProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

// The framework's entry point, renamed in its own translation unit by the
// build (cmake/JuceFixes.cmake).
extern "C" const LV2_Descriptor* zintraFrameworkLv2Descriptor (uint32_t index);

namespace
{
const LV2_Descriptor& framework() { return *zintraFrameworkLv2Descriptor (0); }

// Zeros shared by every instance: nothing ever writes them, so one run serves
// all. A run is as long as the host's largest maximum block, which no run()
// may exceed (LV2's buf-size rules); a host with a longer one gets a longer
// run, and the shorter ones stay, since instances made earlier may still
// read them. connect_port runs on the audio thread, so it only loads the
// pointer.
class Silence
{
public:
    void growTo (std::size_t length)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (! runs.empty() && runs.back().size() >= length)
            return;
        runs.emplace_back (length, 0.0f);
        longest.store (runs.back().data());
    }

    const float* get() const noexcept { return longest.load(); }

private:
    std::mutex mutex;
    std::list<std::vector<float>> runs;
    std::atomic<const float*> longest { nullptr };
};

Silence silence;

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

template <typename Feature>
const Feature* findFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, uri) == 0)
            return static_cast<const Feature*> ((*f)->data);
    return nullptr;
}

// The host's bufsz:maxBlockLength, in any numeric atom type, as the
// framework accepts it; 0 when it is missing, and then the framework refuses
// to instantiate anyway.
std::size_t maxBlockLength (const LV2_Feature* const* features)
{
    const auto* map = findFeature<LV2_URID_Map> (features, LV2_URID__map);
    const auto* options = findFeature<LV2_Options_Option> (features, LV2_OPTIONS__options);
    if (map == nullptr || options == nullptr)
        return 0;

    const auto urid = [map] (const char* uri) { return map->map (map->handle, uri); };
    const LV2_URID key = urid (LV2_BUF_SIZE__maxBlockLength);

    for (auto* o = options; o->key != 0 || o->value != nullptr; ++o)
    {
        if (o->key != key || o->value == nullptr)
            continue;

        double length = 0.0;
        if (o->type == urid (LV2_ATOM__Int) || o->type == urid (LV2_ATOM__Bool))
            length = *static_cast<const int32_t*> (o->value);
        else if (o->type == urid (LV2_ATOM__Long))
            length = (double) *static_cast<const int64_t*> (o->value);
        else if (o->type == urid (LV2_ATOM__Float))
            length = *static_cast<const float*> (o->value);
        else if (o->type == urid (LV2_ATOM__Double))
            length = *static_cast<const double*> (o->value);
        return length > 0.0 ? (std::size_t) length : 0;
    }
    return 0;
}

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    // Grown before the framework's instance exists, so that the zeros are
    // there before a port can point at them.
    silence.growTo (std::max<std::size_t> (1, maxBlockLength (features)));
    numAudioInputs.store (countAudioInputs());

    LV2_Handle handle = framework().instantiate (descriptor, sampleRate, bundlePath, features);
    if (handle == nullptr)
        return nullptr;

    // A host may never call connect_port for an optional port at all.
    for (uint32_t port = 0; port < numAudioInputs.load(); ++port)
        framework().connect_port (handle, port, const_cast<float*> (silence.get()));
    return handle;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data)
{
    if (data == nullptr && port < numAudioInputs.load())
        data = const_cast<float*> (silence.get());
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
