// The LV2 bundle's entry points driven as a bare LV2 host drives them:
// dlopen, lv2_descriptor, ports connected by index, atom sequences built and
// read by hand. Unlike the framework's own LV2 host, which fills its
// parameters from the bundle's defaults, this shows exactly what the plug-in
// tells the host.

#include "AllocationCounter.h"
#include "BufferChecks.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace
{
const char* const pluginUri = "https://tervalisco.com/plugins/zintra";

// Port indices as the bundle's dsp.ttl gives them.
enum Port : uint32_t
{
    inLeft, inRight, inSidechain, outLeft, outRight, controlIn, notifyOut, latency, freeWheeling, enabled
};

// Every parameter's ID and default in its real units.
const std::map<std::string, float> defaults {
    { "debleed", 50 },          { "reduction", -18 },        { "threshold", -30 },      { "sustain", 800 },
    { "live", 0 },              { "punch", 20 },             { "delta", 0 },            { "ghost", 0 },
    { "sidechain", 0 },         { "bypass", 0 },             { "gateattack", 0 },       { "gatehold", 30 },
    { "gatetolerance", 8 },     { "gatelookahead", 1 },      { "gatelow_kick", 35 },    { "gatehigh_kick", 160 },
    { "gatelow_snare", 140 },   { "gatehigh_snare", 1200 },  { "gatelow_bottom", 150 }, { "gatehigh_bottom", 1600 },
    { "gatelow_toms", 70 },     { "gatehigh_toms", 900 },    { "outputgain", 0 },
};

class UridMap
{
public:
    // A known URI is looked up without allocating, as a host's audio thread
    // would need it.
    LV2_URID map (const char* uri)
    {
        if (const auto found = ids.find (std::string_view (uri)); found != ids.end())
            return found->second;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    std::string unmap (LV2_URID id) const
    {
        for (const auto& [uri, value] : ids)
            if (value == id)
                return uri;
        return {};
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };

private:
    std::map<std::string, LV2_URID, std::less<>> ids;
};

// An atom sequence port's buffer, 8-byte aligned.
struct Sequence
{
    explicit Sequence (uint32_t capacity) : words ((capacity + 7) / 8, 0) {}
    LV2_Atom_Sequence* get() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }
    uint32_t capacity() const { return (uint32_t) (words.size() * 8); }
    std::vector<uint64_t> words;
};

class BareHost
{
public:
    explicit BareHost (uint32_t maxBlock)
        : maxBlockLength ((int32_t) maxBlock)
    {
        const auto library = juce::File (ZINTRA_LV2_BUNDLE).getChildFile ("libZintra.so").getFullPathName();
        module = dlopen (library.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr)
            return;
        auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (module, "lv2_descriptor"));
        descriptor = entry != nullptr ? entry (0) : nullptr;
    }

    ~BareHost()
    {
        if (module != nullptr)
            dlclose (module);
    }

    LV2_URID urid (const char* uri) { return urids.map (uri); }
    LV2_URID parameter (const std::string& id) { return urid ((std::string (pluginUri) + ":" + id).c_str()); }

    const LV2_Descriptor* descriptor = nullptr;
    UridMap urids;
    const int32_t maxBlockLength;
    const LV2_Options_Option options[2] {
        { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
          urids.map (LV2_ATOM__Int), &maxBlockLength },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature* const features[4] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

private:
    void* module = nullptr;
};

// One instance with its ports; the sidechain input is never connected.
class Plugin
{
public:
    Plugin (BareHost& hostIn, uint32_t blockLength)
        : host (hostIn), audio (4, (int) blockLength), notify (16384), control (4096)
    {
        handle = host.descriptor->instantiate (host.descriptor, 48000.0, ZINTRA_LV2_BUNDLE, host.features);
        if (handle == nullptr)
            return;
        juce::Random random (3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        host.descriptor->connect_port (handle, inLeft, audio.getWritePointer (0));
        host.descriptor->connect_port (handle, inRight, audio.getWritePointer (1));
        host.descriptor->connect_port (handle, outLeft, audio.getWritePointer (2));
        host.descriptor->connect_port (handle, outRight, audio.getWritePointer (3));
        host.descriptor->connect_port (handle, controlIn, control.get());
        host.descriptor->connect_port (handle, notifyOut, notify.get());
        host.descriptor->connect_port (handle, latency, &latencyValue);
        host.descriptor->connect_port (handle, freeWheeling, &freeWheelingValue);
        host.descriptor->connect_port (handle, enabled, &enabledValue);
        host.descriptor->activate (handle);
        clearControl();
    }

    ~Plugin()
    {
        if (handle != nullptr)
        {
            host.descriptor->deactivate (handle);
            host.descriptor->cleanup (handle);
        }
    }

    void setParameter (const std::string& id, float value)
    {
        appendObject (host.urid (LV2_PATCH__Set), host.parameter (id), value);
    }

    void askForValues() { appendObject (host.urid (LV2_PATCH__Get), 0, 0.0f); }

    // One run; returns the values the plug-in announced in it, by ID.
    std::map<std::string, float> run (uint32_t numSamples)
    {
        runOnly (numSamples);
        return announced();
    }

    // The run alone, as the host's audio thread makes it.
    void runOnly (uint32_t numSamples)
    {
        notify.get()->atom = { notify.capacity() - (uint32_t) sizeof (LV2_Atom), 0 };
        host.descriptor->run (handle, numSamples);
        clearControl();
    }

    const LV2_State_Interface* state() const
    {
        return static_cast<const LV2_State_Interface*> (host.descriptor->extension_data (LV2_STATE__interface));
    }

    BareHost& host;
    LV2_Handle handle = nullptr;
    juce::AudioBuffer<float> audio; // in left, in right, out left, out right
    float latencyValue = -1.0f, freeWheelingValue = 0.0f, enabledValue = 1.0f;

private:
    Sequence notify, control;
    uint32_t controlUsed = 0;

    void clearControl()
    {
        auto* sequence = control.get();
        sequence->atom = { sizeof (LV2_Atom_Sequence_Body), host.urid (LV2_ATOM__Sequence) };
        sequence->body = { 0, 0 };
        controlUsed = 0;
    }

    // A patch message at time 0: Set with a float value, or Get (property 0).
    void appendObject (LV2_URID type, LV2_URID property, float value)
    {
        struct Message
        {
            LV2_Atom_Event event;
            LV2_Atom_Object_Body object;
            LV2_Atom_Property_Body propertyKey;
            uint32_t propertyValue, pad1;
            LV2_Atom_Property_Body valueKey;
            float valueValue;
            uint32_t pad2;
        } m {};
        static_assert (sizeof (Message) == 72);
        m.event.time.frames = 0;
        m.event.body = { (uint32_t) (sizeof (Message) - sizeof (LV2_Atom_Event)), host.urid (LV2_ATOM__Object) };
        m.object = { 0, type };
        uint32_t size = sizeof (LV2_Atom_Object_Body);
        if (property != 0)
        {
            size = (uint32_t) (sizeof (Message) - sizeof (LV2_Atom_Event));
            m.propertyKey = { host.urid (LV2_PATCH__property), 0, { sizeof (uint32_t), host.urid (LV2_ATOM__URID) } };
            m.propertyValue = property;
            m.valueKey = { host.urid (LV2_PATCH__value), 0, { sizeof (float), host.urid (LV2_ATOM__Float) } };
            m.valueValue = value;
        }
        m.event.body.size = size;

        auto* bytes = reinterpret_cast<uint8_t*> (control.get() + 1) + controlUsed;
        const uint32_t padded = (uint32_t) sizeof (LV2_Atom_Event) + ((size + 7) & ~7u);
        std::memcpy (bytes, &m, padded);
        controlUsed += padded;
        control.get()->atom.size += padded;
    }

public:
    // The values the plug-in announced in the last run, by ID.
    std::map<std::string, float> announced()
    {
        std::map<std::string, float> values;
        const auto* sequence = notify.get();
        const auto prefix = std::string (pluginUri) + ":";
        const auto* bytes = reinterpret_cast<const uint8_t*> (sequence + 1);
        const uint32_t end = sequence->atom.size - (uint32_t) sizeof (LV2_Atom_Sequence_Body);

        for (uint32_t at = 0; at + sizeof (LV2_Atom_Event) <= end;)
        {
            const auto* event = reinterpret_cast<const LV2_Atom_Event*> (bytes + at);
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (event->body.type == host.urid (LV2_ATOM__Object) && object->body.otype == host.urid (LV2_PATCH__Set))
            {
                std::string id;
                float value = NAN;
                const auto* p = reinterpret_cast<const uint8_t*> (&object->body + 1);
                const auto* objectEnd = reinterpret_cast<const uint8_t*> (&object->body) + object->atom.size;
                while (p < objectEnd)
                {
                    const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*> (p);
                    if (property->key == host.urid (LV2_PATCH__property))
                        id = host.urids.unmap (*reinterpret_cast<const uint32_t*> (property + 1));
                    else if (property->key == host.urid (LV2_PATCH__value))
                        value = *reinterpret_cast<const float*> (property + 1);
                    p += sizeof (LV2_Atom_Property_Body) + ((property->value.size + 7) & ~7u);
                }
                if (id.rfind (prefix, 0) == 0)
                    values[id.substr (prefix.size())] = value;
            }
            at += (uint32_t) sizeof (LV2_Atom_Event) + ((event->body.size + 7) & ~7u);
        }
        return values;
    }
};

class Lv2Entry : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (host.descriptor, nullptr) << dlerror(); }
    BareHost host { 512 };
};

void expectEveryParameter (const std::map<std::string, float>& announced, const std::map<std::string, float>& expected)
{
    EXPECT_EQ (announced.size(), expected.size());
    for (const auto& [id, value] : expected)
    {
        const auto found = announced.find (id);
        ASSERT_NE (found, announced.end()) << id << " was not announced";
        EXPECT_NEAR (found->second, value, 1.0e-3f * std::max (1.0f, std::abs (value))) << id;
    }
}

TEST_F (Lv2Entry, AnnouncesEveryParameterOnceInstantiated)
{
    // The names the plug-in announces are the bundle's own.
    const auto dsp = juce::File (ZINTRA_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    for (const auto& [id, value] : defaults)
        EXPECT_TRUE (dsp.contains ("\nplug:" + juce::String (id) + "\n")) << id;

    Plugin plugin (host, 512);
    ASSERT_NE (plugin.handle, nullptr);
    expectEveryParameter (plugin.run (512), defaults);
    EXPECT_TRUE (plugin.run (512).empty()) << "announced again without a reason";
}

TEST_F (Lv2Entry, AnswersPatchGetWithEveryValue)
{
    Plugin plugin (host, 512);
    ASSERT_NE (plugin.handle, nullptr);
    plugin.setParameter ("debleed", 75.0f);
    plugin.run (512);

    plugin.askForValues();
    auto expected = defaults;
    expected["debleed"] = 75.0f;
    expectEveryParameter (plugin.run (512), expected);
}

TEST_F (Lv2Entry, AnnouncesEveryRestoredValue)
{
    std::map<LV2_URID, std::vector<uint8_t>> saved;
    std::map<LV2_URID, LV2_URID> savedTypes;
    auto changed = defaults;
    changed["debleed"] = 80.0f;
    changed["threshold"] = -45.0f;
    changed["sustain"] = 200.0f;
    {
        Plugin first (host, 512);
        ASSERT_NE (first.handle, nullptr);
        for (const auto& id : { "debleed", "threshold", "sustain" })
            first.setParameter (id, changed[id]);
        first.run (512);

        struct Store
        {
            std::map<LV2_URID, std::vector<uint8_t>>& values;
            std::map<LV2_URID, LV2_URID>& types;
        } store { saved, savedTypes };
        ASSERT_NE (first.state(), nullptr);
        first.state()->save (
            first.handle,
            [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
            {
                auto& s = *static_cast<Store*> (h);
                const auto* bytes = static_cast<const uint8_t*> (value);
                s.values[key].assign (bytes, bytes + size);
                s.types[key] = type;
                return LV2_STATE_SUCCESS;
            },
            &store, LV2_STATE_IS_POD, nullptr);
    }
    ASSERT_FALSE (saved.empty());

    Plugin second (host, 512);
    ASSERT_NE (second.handle, nullptr);
    second.run (512);

    struct Retrieve
    {
        std::map<LV2_URID, std::vector<uint8_t>>& values;
        std::map<LV2_URID, LV2_URID>& types;
    } retrieve { saved, savedTypes };
    const auto status = second.state()->restore (
        second.handle,
        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
        {
            auto& r = *static_cast<Retrieve*> (h);
            const auto found = r.values.find (key);
            if (found == r.values.end())
                return nullptr;
            *size = found->second.size();
            *type = r.types[key];
            *flags = LV2_STATE_IS_POD;
            return found->second.data();
        },
        &retrieve, 0, nullptr);
    ASSERT_EQ (status, LV2_STATE_SUCCESS);

    // The values the restore left unchanged are announced too.
    expectEveryParameter (second.run (512), changed);
}

// The host reads the latency port after each run: it follows LIVE in the very
// run that changes it, with the host's bypass (the enabled port) or the
// plug-in's own Bypass on or off.
TEST_F (Lv2Entry, LatencyPortFollowsLiveAtOnceEvenWhileBypassed)
{
    Plugin plugin (host, 512);
    ASSERT_NE (plugin.handle, nullptr);
    plugin.run (512);
    EXPECT_EQ (plugin.latencyValue, 1024.0f);

    const std::pair<float, float> bypasses[] = { { 1.0f, 0.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f } };
    for (const auto& [enabledValue, bypass] : bypasses)
        for (const float live : { 1.0f, 0.0f, 1.0f })
        {
            plugin.enabledValue = enabledValue;
            plugin.setParameter ("bypass", bypass);
            plugin.setParameter ("live", live);
            plugin.run (512);
            EXPECT_EQ (plugin.latencyValue, live > 0.5f ? 0.0f : 1024.0f)
                << "enabled " << enabledValue << ", Bypass " << bypass << ", live " << live;
        }
}

// A host may announce any maximum block; with the sidechain unconnected a run
// longer than the zeros the plug-in reads in its place is processed in
// pieces that fit them, without allocating.
TEST (Lv2EntryLongRun, RunLongerThanTheSharedZerosWithTheSidechainUnconnected)
{
    constexpr uint32_t length = (uint32_t { 1 } << 22) + 4096;
    BareHost host (length);
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    Plugin plugin (host, length);
    ASSERT_NE (plugin.handle, nullptr);

    // Warmed up as a host would be, by short runs.
    for (int n = 0; n < 4; ++n)
        plugin.run (512);
    plugin.askForValues();

    long allocations = 0;
    {
        zintra::test::AllocationCounter counter;
        plugin.runOnly (length);
        allocations = counter.count();
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (plugin.announced().size(), defaults.size());

    juce::AudioBuffer<float> output (plugin.audio.getArrayOfWritePointers() + 2, 2, (int) length);
    EXPECT_TRUE (zintra::test::allFinite (output));
    EXPECT_GT (output.getRMSLevel (0, (int) length - 4096, 4096), 0.001f);
    EXPECT_GT (output.getRMSLevel (1, 1 << 21, 4096), 0.001f);
}
} // namespace
