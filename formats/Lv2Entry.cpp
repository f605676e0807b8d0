// The LV2 bundle's entry points. They hand out the framework's descriptors
// with steps of their own around the framework's plug-in instance, which each
// handle given to the host wraps:
// - every audio input port that the host has not connected (the sidechain's
//   ports are optional, so a host may leave them so) reads a run of zeros,
//   because the framework's run() copies every input port without checking
//   it;
// - a run longer than the maximum block length the host announced is
//   processed in pieces of that length, which is what the framework
//   prepared for: it grew its buffer on the audio thread for a longer one,
//   and took a count above INT_MAX as negative;
// - the latency port shows the processor's own latency atomic, which the
//   audio thread keeps, rather than the framework's plain int;
// - every parameter's value is announced to the host (patch:Set on the
//   notify port) after instantiation, after an accepted state restore and
//   whenever the host asks with patch:Get; the framework announces only
//   values that change later, so hosts that read parameters from those
//   messages (Ardour) showed 0 for all the others;
// - no instance is made for a sample rate outside the processor's range (NaN
//   included) or for a maximum block length that is missing, not a number
//   the framework reads the same way, or outside 1 to the processor's longest
//   block (Lv2HostOptions.h), because the framework prepares with whatever
//   the host announces: -1 crashed the host, INT_MIN threw std::bad_alloc,
//   INT_MAX allocated 22.8 GB, and a NaN or negative rate gave non-finite
//   output;
// - a state restore is the entry's own (Lv2StateString.h): each property is
//   retrieved once and checked before anything is sized from it, and one
//   that is not what the framework writes is refused with a failure status
//   and nothing changed, because the framework sized a memory block from the
//   state string's text, so "-1.AAAA" in an edited session threw
//   std::bad_alloc out of the host and Ardour refused the whole session.
// The editor's descriptor is handed out too, with the instance-access
// feature pointing at the framework's own instance, which it casts.

#include "Lv2HostOptions.h"
#include "Lv2StateString.h"
#include "processor/ZintraProcessor.h"

// The LV2 headers' own inline functions declare with macros that C++ warns
// about.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// The framework's entry points, renamed in their own translation unit by the
// build (cmake/JuceFixes.cmake).
extern "C" const LV2_Descriptor* zintraFrameworkLv2Descriptor (uint32_t index);
extern "C" const LV2UI_Descriptor* zintraFrameworkLv2UiDescriptor (uint32_t index);

namespace
{
const LV2_Descriptor& framework() { return *zintraFrameworkLv2Descriptor (0); }

// Zeros shared by every instance; nothing ever writes them. Runs reach the
// framework in pieces no longer than the longest block an instance is made
// for, so no piece reads past them. glibc serves a calloc this large with
// fresh pages of zeros, which reading never makes resident. Freed when the
// library is unloaded, after the host has cleaned up every instance.
constexpr uint32_t silenceLength = uint32_t { 1 } << 22;
static_assert (ZintraProcessor::longestBlock <= silenceLength);

const float* silence()
{
    static const std::unique_ptr<float, decltype (&std::free)> zeros {
        static_cast<float*> (std::calloc (silenceLength, sizeof (float))), &std::free
    };
    return zeros.get();
}

// The framework's port numbering: the audio inputs of every bus (the
// sidechain's included, as its LV2 client enables all buses), then the audio
// outputs, then its five ports in this order (checked against the framework
// at configure time).
struct PortNumbers
{
    uint32_t audioInputs = 0, audioOutputs = 0;

    uint32_t audioPorts() const { return audioInputs + audioOutputs; }
    uint32_t controlIn() const { return audioPorts(); }
    uint32_t notifyOut() const { return audioPorts() + 1; }
    uint32_t latency() const { return audioPorts() + 2; }
};

PortNumbers portNumbers()
{
    PortNumbers n;
    const auto buses = ZintraProcessor::busesProperties();
    for (const auto& bus : buses.inputLayouts)
        n.audioInputs += (uint32_t) bus.defaultLayout.size();
    for (const auto& bus : buses.outputLayouts)
        n.audioOutputs += (uint32_t) bus.defaultLayout.size();
    return n;
}

// One patch:Set with a float value, as the framework writes them: event
// header, object header, two properties.
constexpr uint32_t patchSetBytes = 72;

struct Announced
{
    const juce::RangedAudioParameter* parameter;
    LV2_URID urid;
};

class Instance
{
public:
    Instance (LV2_Handle frameworkHandle, ZintraProcessor& processorIn, const LV2_URID_Map& map,
              uint32_t maxBlockLength)
        : handle (frameworkHandle), processor (processorIn), ports (portNumbers()), longestPiece (maxBlockLength),
          stateKeys (zintra::lv2state::Keys::map (map)), hostAudio (ports.audioPorts(), nullptr),
          pieceSequence (pieceSequenceBytes / sizeof (uint64_t))
    {
        lv2_atom_forge_init (&forge, const_cast<LV2_URID_Map*> (&map));
        const auto uri = [&map] (const char* text) { return map.map (map.handle, text); };
        patchSet = uri (LV2_PATCH__Set);
        patchGet = uri (LV2_PATCH__Get);
        patchProperty = uri (LV2_PATCH__property);
        patchValue = uri (LV2_PATCH__value);
        atomSequence = uri (LV2_ATOM__Sequence);
        atomObject = uri (LV2_ATOM__Object);
        atomBlank = uri (LV2_ATOM__Blank);

        // The framework names each parameter "<plug-in URI>:<parameter ID>".
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter))
                announced.push_back ({ ranged, uri ((JucePlugin_LV2URI ":" + ranged->getParameterID()).toRawUTF8()) });

        emptyInput.atom = { sizeof (LV2_Atom_Sequence_Body), atomSequence };
        emptyInput.body = {};

        // A host may never call connect_port for an optional port at all.
        for (uint32_t port = 0; port < ports.audioInputs; ++port)
            framework().connect_port (handle, port, const_cast<float*> (silence()));
    }

    void connect (uint32_t port, void* data)
    {
        if (port < ports.audioPorts())
        {
            hostAudio[port] = static_cast<float*> (data);
            if (data == nullptr && port < ports.audioInputs)
                data = const_cast<float*> (silence());
        }
        else if (port == ports.controlIn())
            controlIn = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port == ports.notifyOut())
            notifyOut = static_cast<LV2_Atom_Sequence*> (data);
        else if (port == ports.latency())
            latencyPort = static_cast<float*> (data);

        framework().connect_port (handle, port, data);
    }

    void run (uint32_t numSamples)
    {
        if (hostAskedForValues())
            announceWanted.store (true);

        // The host sets the notify port's size to its capacity before each
        // run; the framework's run overwrites it with what it wrote.
        const uint32_t notifyCapacity = notifyOut != nullptr ? notifyOut->atom.size : 0;

        if (numSamples <= longestPiece)
            framework().run (handle, numSamples);
        else
            runInPieces (numSamples, notifyCapacity);

        if (latencyPort != nullptr)
            *latencyPort = (float) processor.latencyForHost();

        if (announceWanted.load() && announceValues (notifyCapacity))
            announceWanted.store (false);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle state)
    {
        const auto status = zintra::lv2state::restore (processor, retrieve, state, stateKeys);
        if (status == LV2_STATE_SUCCESS)
            announceWanted.store (true);
        return status;
    }

    const LV2_Handle handle;

private:
    // Room for all the framework can write in one piece of a long run: one
    // patch:Set per parameter and a state-changed notice.
    static constexpr uint32_t pieceSequenceBytes = 4096;

    ZintraProcessor& processor;
    const PortNumbers ports;
    // The maximum block length the instance was made for.
    const uint32_t longestPiece;
    const zintra::lv2state::Keys stateKeys;
    std::vector<float*> hostAudio;
    const LV2_Atom_Sequence* controlIn = nullptr;
    LV2_Atom_Sequence* notifyOut = nullptr;
    float* latencyPort = nullptr;

    // Until the host has heard every value: set at instantiation, by a
    // restore (which may come from another thread than the runs) and by
    // patch:Get.
    std::atomic<bool> announceWanted { true };
    std::vector<Announced> announced;
    LV2_Atom_Forge forge {};
    LV2_URID patchSet = 0, patchGet = 0, patchProperty = 0, patchValue = 0;
    LV2_URID atomSequence = 0, atomObject = 0, atomBlank = 0;

    LV2_Atom_Sequence emptyInput {};
    // In 64-bit words: atoms are 8-byte aligned.
    std::vector<uint64_t> pieceSequence;

    bool hostAskedForValues() const
    {
        if (controlIn == nullptr || controlIn->atom.type != atomSequence)
            return false;

        for (auto* event = lv2_atom_sequence_begin (&controlIn->body);
             ! lv2_atom_sequence_is_end (&controlIn->body, controlIn->atom.size, event);
             event = lv2_atom_sequence_next (event))
        {
            if ((event->body.type == atomObject || event->body.type == atomBlank)
                && reinterpret_cast<const LV2_Atom_Object*> (&event->body)->body.otype == patchGet)
                return true;
        }
        return false;
    }

    // Every parameter's value in its real units, appended to what the
    // framework wrote; false when the port has no room for all of them (the
    // next run tries again).
    bool announceValues (uint32_t notifyCapacity)
    {
        if (notifyOut == nullptr)
            return false;

        const uint32_t used = (uint32_t) sizeof (LV2_Atom) + lv2_atom_pad_size (notifyOut->atom.size);
        if (notifyOut->atom.type != atomSequence || notifyCapacity < used
            || notifyCapacity - used < (uint32_t) announced.size() * patchSetBytes)
            return false;

        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (notifyOut) + used, notifyCapacity - used);
        for (const auto& a : announced)
        {
            const float value = a.parameter->convertFrom0to1 (a.parameter->getValue());
            LV2_Atom_Forge_Frame frame;
            if (lv2_atom_forge_frame_time (&forge, 0) == 0 || lv2_atom_forge_object (&forge, &frame, 0, patchSet) == 0)
                return false;
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, a.urid);
            lv2_atom_forge_key (&forge, patchValue);
            if (lv2_atom_forge_float (&forge, value) == 0)
                return false;
            lv2_atom_forge_pop (&forge, &frame);
        }

        notifyOut->atom.size = lv2_atom_pad_size (notifyOut->atom.size) + forge.offset;
        return true;
    }

    // Each piece runs the framework on the host's buffers from the piece's
    // start; the unconnected inputs keep reading the zeros. The host's events
    // go to the first piece only, and what the framework writes in a later
    // piece is appended to what the first wrote.
    void runInPieces (uint32_t numSamples, uint32_t notifyCapacity)
    {
        auto* piece = reinterpret_cast<LV2_Atom_Sequence*> (pieceSequence.data());

        // 64 bits, so that the last step cannot wrap a count near 2^32.
        for (uint64_t start = 0; start < numSamples; start += longestPiece)
        {
            const auto length = (uint32_t) std::min<uint64_t> (longestPiece, numSamples - start);
            for (uint32_t port = 0; port < ports.audioPorts(); ++port)
                if (hostAudio[port] != nullptr)
                    framework().connect_port (handle, port, hostAudio[port] + start);

            if (start == 0)
            {
                framework().run (handle, length);
                framework().connect_port (handle, ports.controlIn(), &emptyInput);
                framework().connect_port (handle, ports.notifyOut(), piece);
                continue;
            }

            piece->atom.size = pieceSequenceBytes;
            framework().run (handle, length);
            appendEvents (*piece, notifyCapacity);
        }

        for (uint32_t port = 0; port < ports.audioPorts(); ++port)
            if (hostAudio[port] != nullptr)
                framework().connect_port (handle, port, hostAudio[port]);
        framework().connect_port (handle, ports.controlIn(), const_cast<LV2_Atom_Sequence*> (controlIn));
        framework().connect_port (handle, ports.notifyOut(), notifyOut);
    }

    void appendEvents (const LV2_Atom_Sequence& from, uint32_t notifyCapacity)
    {
        if (notifyOut == nullptr || from.atom.type != atomSequence || notifyOut->atom.type != atomSequence)
            return;

        const uint32_t events = from.atom.size - (uint32_t) sizeof (LV2_Atom_Sequence_Body);
        const uint32_t used = (uint32_t) sizeof (LV2_Atom) + lv2_atom_pad_size (notifyOut->atom.size);
        if (from.atom.size < sizeof (LV2_Atom_Sequence_Body) || notifyCapacity < used || notifyCapacity - used < events)
            return;

        std::memcpy (reinterpret_cast<uint8_t*> (notifyOut) + used, &from.body + 1, events);
        notifyOut->atom.size = lv2_atom_pad_size (notifyOut->atom.size) + events;
    }
};

Instance& instanceOf (LV2_Handle handle) { return *static_cast<Instance*> (handle); }

LV2_Handle instantiate (const LV2_Descriptor* descriptor, double sampleRate, const char* bundlePath,
                        const LV2_Feature* const* features)
{
    // Made here, off the audio thread, before any port can point at them.
    if (silence() == nullptr)
        return nullptr;

    // The framework reads the feature list without checking it is there,
    // and takes the first map it finds.
    if (features == nullptr)
        return nullptr;
    const LV2_URID_Map* map = nullptr;
    for (auto* const* f = features; *f != nullptr && map == nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*> ((*f)->data);
    if (map == nullptr)
        return nullptr;

    // NaN fails both comparisons.
    if (! (sampleRate >= ZintraProcessor::lowestSampleRate && sampleRate <= ZintraProcessor::highestSampleRate))
        return nullptr;
    const auto maxBlockLength = zintra::lv2options::maxBlockLength (features, *map);
    if (! maxBlockLength)
        return nullptr;

    LV2_Handle handle = framework().instantiate (descriptor, sampleRate, bundlePath, features);
    // The framework made the processor on this thread, just now.
    auto* processor = ZintraProcessor::takeLastCreatedOnThisThread();
    if (handle == nullptr)
        return nullptr;
    if (processor == nullptr)
    {
        framework().cleanup (handle);
        return nullptr;
    }
    return new Instance (handle, *processor, *map, (uint32_t) *maxBlockLength);
}

void connectPort (LV2_Handle handle, uint32_t port, void* data) { instanceOf (handle).connect (port, data); }
void activate (LV2_Handle handle) { framework().activate (instanceOf (handle).handle); }
void run (LV2_Handle handle, uint32_t numSamples) { instanceOf (handle).run (numSamples); }
void deactivate (LV2_Handle handle) { framework().deactivate (instanceOf (handle).handle); }

void cleanup (LV2_Handle handle)
{
    std::unique_ptr<Instance> instance (&instanceOf (handle));
    framework().cleanup (instance->handle);
}

const LV2_State_Interface& frameworkState()
{
    return *static_cast<const LV2_State_Interface*> (framework().extension_data (LV2_STATE__interface));
}

LV2_State_Status save (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t flags,
                       const LV2_Feature* const* features)
{
    return frameworkState().save (instanceOf (handle).handle, store, state, flags, features);
}

LV2_State_Status restore (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                          const LV2_Feature* const*)
{
    return instanceOf (handle).restore (retrieve, state);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { save, restore };
    if (std::strcmp (uri, LV2_STATE__interface) == 0)
        return &state;
    return framework().extension_data (uri);
}

// The editor finds the processor through the instance-access feature, whose
// data the host takes from our handle: it gets the framework's instead.
LV2UI_Handle instantiateUi (const LV2UI_Descriptor* descriptor, const char* pluginUri, const char* bundlePath,
                            LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                            const LV2_Feature* const* features)
{
    std::vector<LV2_Feature> copies;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
    {
        copies.push_back (**f);
        if (std::strcmp ((*f)->URI, LV2_INSTANCE_ACCESS_URI) == 0 && (*f)->data != nullptr)
            copies.back().data = instanceOf ((*f)->data).handle;
    }

    std::vector<const LV2_Feature*> pointers;
    for (const auto& copy : copies)
        pointers.push_back (&copy);
    pointers.push_back (nullptr);

    return zintraFrameworkLv2UiDescriptor (0)->instantiate (descriptor, pluginUri, bundlePath, write, controller,
                                                            widget, pointers.data());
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
        d.activate = activate;
        d.run = run;
        d.deactivate = deactivate;
        d.cleanup = cleanup;
        d.extension_data = extensionData;
        return d;
    }();
    return &descriptor;
}

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    const auto* frameworkUi = zintraFrameworkLv2UiDescriptor (index);
    if (index != 0 || frameworkUi == nullptr)
        return frameworkUi;

    static const LV2UI_Descriptor descriptor = [frameworkUi]
    {
        LV2UI_Descriptor d = *frameworkUi;
        d.instantiate = instantiateUi;
        return d;
    }();
    return &descriptor;
}
