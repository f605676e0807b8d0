// The LV2 bundle's entry points driven as a bare LV2 host drives them:
// dlopen, lv2_descriptor, ports connected by index, atom sequences built and
// read by hand. Unlike the framework's own LV2 host, which fills its
// parameters from the bundle's defaults, this shows exactly what the plug-in
// tells the host.

#include "AllocationCounter.h"
#include "BufferChecks.h"
#include "Lv2StateStrings.h"
#include "RaceLength.h"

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

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// One value the host announces in its options feature.
struct OptionValue
{
    const char* type = LV2_ATOM__Int; // an atom type's URI
    uint32_t size = 0;
    // Aligned as a host's values are: the framework reads them in place.
    alignas (8) std::array<uint8_t, 8> bytes {};

    template <typename Number>
    static OptionValue of (const char* type, Number value)
    {
        OptionValue option { type, (uint32_t) sizeof (value), {} };
        std::memcpy (option.bytes.data(), &value, sizeof (value));
        return option;
    }
};

class BareHost
{
public:
    explicit BareHost (uint32_t maxBlock) : BareHost (std::vector<OptionValue> { OptionValue::of (LV2_ATOM__Int, (int32_t) maxBlock) }) {}

    // Announces each value as a maximum block length, in this order; none
    // leaves the option out.
    explicit BareHost (std::vector<OptionValue> blockLengths) : announced (std::move (blockLengths))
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
    const std::vector<OptionValue> announced;
    const std::vector<LV2_Options_Option> options = [this]
    {
        std::vector<LV2_Options_Option> list;
        for (const auto& value : announced)
            list.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), value.size,
                              urids.map (value.type), value.bytes.data() });
        list.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        return list;
    }();
    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options.data()) };
    const LV2_Feature* const features[4] { &mapFeature, &boundedFeature, &optionsFeature, nullptr };

private:
    void* module = nullptr;
};

// The properties a host keeps from a state save, by key.
struct Property
{
    std::string bytes;
    LV2_URID type = 0;
    bool operator== (const Property& other) const { return bytes == other.bytes && type == other.type; }
};
using SavedState = std::map<LV2_URID, Property>;

// One instance with its ports; the sidechain input is never connected.
class Plugin
{
public:
    Plugin (BareHost& hostIn, uint32_t blockLength, double sampleRate = 48000.0)
        : host (hostIn), audio (4, (int) blockLength), notify (16384), control (4096)
    {
        {
            zintra::test::AllocationCounter counter;
            handle = host.descriptor->instantiate (host.descriptor, sampleRate, ZINTRA_LV2_BUNDLE, host.features);
            instantiationBytes = counter.bytes();
        }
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

    SavedState save()
    {
        SavedState saved;
        state()->save (
            handle,
            [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
            {
                static_cast<SavedState*> (h)->insert_or_assign (key, Property { std::string (static_cast<const char*> (value), size), type });
                return LV2_STATE_SUCCESS;
            },
            &saved, LV2_STATE_IS_POD, nullptr);
        return saved;
    }

    // Hands over the properties as a host's retrieve does, each as often as
    // the plug-in asks.
    LV2_State_Status restore (const SavedState& properties)
    {
        return state()->restore (
            handle,
            [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
            {
                const auto& given = *static_cast<const SavedState*> (h);
                const auto found = given.find (key);
                if (found == given.end())
                    return nullptr;
                *size = found->second.bytes.size();
                *type = found->second.type;
                *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                return found->second.bytes.data();
            },
            const_cast<SavedState*> (&properties), 0, nullptr);
    }

    // The main outputs of the last run.
    bool outputFinite (uint32_t numSamples)
    {
        const juce::AudioBuffer<float> output (audio.getArrayOfWritePointers() + 2, 2, (int) numSamples);
        return zintra::test::allFinite (output);
    }

    BareHost& host;
    LV2_Handle handle = nullptr;
    // What the plug-in allocated on the host's thread while it was made.
    std::size_t instantiationBytes = 0;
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
    auto changed = defaults;
    changed["debleed"] = 80.0f;
    changed["threshold"] = -45.0f;
    changed["sustain"] = 200.0f;
    SavedState saved;
    {
        Plugin first (host, 512);
        ASSERT_NE (first.handle, nullptr);
        for (const auto& id : { "debleed", "threshold", "sustain" })
            first.setParameter (id, changed[id]);
        first.run (512);
        ASSERT_NE (first.state(), nullptr);
        saved = first.save();
    }
    ASSERT_FALSE (saved.empty());

    Plugin second (host, 512);
    ASSERT_NE (second.handle, nullptr);
    second.run (512);
    ASSERT_EQ (second.restore (saved), LV2_STATE_SUCCESS);

    // The values the restore left unchanged are announced too.
    expectEveryParameter (second.run (512), changed);
}

// What a restore from the host's properties must do to an instance that
// holds a last good state.
enum class Effect
{
    none,             // refused, a program that changes nothing, or a chunk the processor refuses
    restoresSaved,    // the saved state comes back
    processorJudges,  // a well-formed string whose chunk the processor checks
};

struct RestoreCase
{
    std::string name;
    // The properties the host hands back, made from the string a save wrote
    // (without its closing zero).
    std::function<SavedState (BareHost&, const std::string& saved)> properties;
    LV2_State_Status status;
    Effect effect;
};

// Named by their names in test listings.
void PrintTo (const RestoreCase& restoreCase, std::ostream* os) { *os << restoreCase.name; }

LV2_URID stateKey (BareHost& host) { return host.urid ((std::string (pluginUri) + ":StateString").c_str()); }
LV2_URID programKey (BareHost& host) { return host.urid ((std::string (pluginUri) + ":Program").c_str()); }

SavedState stateString (BareHost& host, std::string bytes, const char* type = LV2_ATOM__String)
{
    return { { stateKey (host), { std::move (bytes), host.urid (type) } } };
}

SavedState program (BareHost& host, const std::string& bytes, const char* type = LV2_ATOM__Int)
{
    return { { programKey (host), { bytes, host.urid (type) } } };
}

template <typename Number>
std::string bytesOf (Number value)
{
    return std::string (reinterpret_cast<const char*> (&value), sizeof (value));
}

// A chunk of `size` zero bytes in the framework's encoding, the largest one a
// save can write (2^20 bytes of text and its 9 bytes of framing) and one past.
std::string zeroChunkString (size_t size) { return std::to_string (size) + "." + std::string ((size * 8 + 5) / 6, '.') + '\0'; }
constexpr size_t largestChunk = (size_t { 1 } << 20) + 9;

const std::vector<RestoreCase>& restoreCases()
{
    static const auto all = []
    {
        std::vector<RestoreCase> cases;
        for (const auto& edit : zintra::test::lv2strings::cases())
            cases.push_back ({ edit.name,
                               [make = edit.make] (BareHost& host, const std::string& saved) { return stateString (host, make (saved)); },
                               edit.wellFormed ? LV2_STATE_SUCCESS : LV2_STATE_ERR_UNKNOWN,
                               edit.wellFormed ? Effect::processorJudges : Effect::none });

        const auto savedString = [] (BareHost& host, const std::string& saved) { return stateString (host, saved + '\0'); };
        const std::vector<RestoreCase> properties {
            { "typed_as_a_chunk", [] (BareHost& h, const std::string& s) { return stateString (h, s + '\0', LV2_ATOM__Chunk); },
              LV2_STATE_ERR_BAD_TYPE, Effect::none },
            { "typed_as_an_int", [] (BareHost& h, const std::string&) { return stateString (h, bytesOf (int32_t { 7 }), LV2_ATOM__Int); },
              LV2_STATE_ERR_BAD_TYPE, Effect::none },
            { "no_property", [] (BareHost&, const std::string&) { return SavedState(); }, LV2_STATE_ERR_NO_PROPERTY, Effect::none },
            { "largest_chunk_a_save_writes", [] (BareHost& h, const std::string&) { return stateString (h, zeroChunkString (largestChunk)); },
              LV2_STATE_SUCCESS, Effect::none },
            { "one_byte_past_the_largest_chunk",
              [] (BareHost& h, const std::string&) { return stateString (h, zeroChunkString (largestChunk + 1)); },
              LV2_STATE_ERR_UNKNOWN, Effect::none },
            // The bundle's one preset names program 0, which changes nothing;
            // as in the framework, a program wins over a state string.
            { "program_zero", [] (BareHost& h, const std::string&) { return program (h, bytesOf (int32_t { 0 })); },
              LV2_STATE_SUCCESS, Effect::none },
            { "program_zero_beside_a_string",
              [savedString] (BareHost& h, const std::string& s)
              {
                  auto both = savedString (h, s);
                  both.merge (program (h, bytesOf (int32_t { 0 })));
                  return both;
              },
              LV2_STATE_SUCCESS, Effect::none },
            { "program_one", [] (BareHost& h, const std::string&) { return program (h, bytesOf (int32_t { 1 })); },
              LV2_STATE_ERR_UNKNOWN, Effect::none },
            { "program_minus_one", [] (BareHost& h, const std::string&) { return program (h, bytesOf (int32_t { -1 })); },
              LV2_STATE_ERR_UNKNOWN, Effect::none },
            { "program_as_a_long", [] (BareHost& h, const std::string&) { return program (h, bytesOf (int64_t { 0 }), LV2_ATOM__Long); },
              LV2_STATE_ERR_BAD_TYPE, Effect::none },
            { "program_of_two_bytes", [] (BareHost& h, const std::string&) { return program (h, std::string (2, '\0')); },
              LV2_STATE_ERR_BAD_TYPE, Effect::none },
        };
        cases.insert (cases.end(), properties.begin(), properties.end());
        return cases;
    }();
    return all;
}

class Lv2StateStrings : public ::testing::TestWithParam<RestoreCase>
{
protected:
    void SetUp() override { ASSERT_NE (host.descriptor, nullptr) << dlerror(); }

    // A state as a host keeps it, and the values it holds.
    struct Golden
    {
        SavedState properties;
        std::map<std::string, float> values;
    };

    Golden golden()
    {
        Golden result { {}, defaults };
        result.values["debleed"] = 80.0f;
        result.values["threshold"] = -45.0f;
        result.values["gatehold"] = 120.0f;
        Plugin plugin (host, 512);
        for (const auto& id : { "debleed", "threshold", "gatehold" })
            plugin.setParameter (id, result.values[id]);
        plugin.run (512);
        result.properties = plugin.save();
        return result;
    }

    // Several runs of noise, every output sample finite.
    static void expectFiniteRuns (Plugin& plugin)
    {
        for (int n = 0; n < 8; ++n)
        {
            plugin.run (512);
            ASSERT_TRUE (plugin.outputFinite (512)) << "run " << n;
        }
    }

    BareHost host { 512 };
};

// Whatever the properties, the instance either keeps its last good state
// (refused, with a failure status) or takes what they hold; then it
// processes finite audio and restores a real save.
TEST_P (Lv2StateStrings, RefusedWithNothingChangedOrRestoredSafely)
{
    const auto& restoreCase = GetParam();
    const auto saved = golden();
    const auto& savedString = saved.properties.at (stateKey (host)).bytes;
    ASSERT_FALSE (savedString.empty());
    ASSERT_EQ (savedString.back(), '\0') << "the framework stores the closing zero";

    Plugin plugin (host, 512);
    ASSERT_NE (plugin.handle, nullptr);
    auto lastGood = defaults;
    lastGood["debleed"] = 65.0f;
    plugin.setParameter ("debleed", lastGood["debleed"]);
    plugin.run (512);
    const auto before = plugin.save();

    const auto given = restoreCase.properties (host, savedString.substr (0, savedString.size() - 1));
    EXPECT_EQ (plugin.restore (given), restoreCase.status);

    // A well-formed string that holds the saved chunk brings it back.
    const auto withoutZero = [] (std::string text)
    {
        if (! text.empty() && text.back() == '\0')
            text.pop_back();
        return text;
    };
    auto effect = restoreCase.effect;
    if (const auto found = given.find (stateKey (host)); effect == Effect::processorJudges && found != given.end()
        && withoutZero (found->second.bytes) == withoutZero (savedString))
        effect = Effect::restoresSaved;

    if (effect == Effect::none)
    {
        EXPECT_EQ (plugin.save(), before);
        plugin.askForValues();
        expectEveryParameter (plugin.run (512), lastGood);
    }
    else if (effect == Effect::restoresSaved)
    {
        expectEveryParameter (plugin.run (512), saved.values);
    }
    expectFiniteRuns (plugin);

    ASSERT_EQ (plugin.restore (saved.properties), LV2_STATE_SUCCESS);
    expectEveryParameter (plugin.run (512), saved.values);
    expectFiniteRuns (plugin);
}

INSTANTIATE_TEST_SUITE_P (Table, Lv2StateStrings, ::testing::ValuesIn (restoreCases()),
                          [] (const auto& info) { return info.param.name; });

// A host's sample rate and maximum block length at instantiation.
struct InstantiateCase
{
    std::string name;
    double sampleRate;
    std::vector<OptionValue> blockLengths;
    bool instantiates;
};

void PrintTo (const InstantiateCase& instantiateCase, std::ostream* os) { *os << instantiateCase.name; }

const std::vector<InstantiateCase>& instantiateCases()
{
    static const auto all = []
    {
        constexpr int32_t longest = 1 << 20;
        const auto asInt = [] (int32_t v) { return OptionValue::of (LV2_ATOM__Int, v); };
        const auto asLong = [] (int64_t v) { return OptionValue::of (LV2_ATOM__Long, v); };
        const auto asFloat = [] (float v) { return OptionValue::of (LV2_ATOM__Float, v); };
        const auto asDouble = [] (double v) { return OptionValue::of (LV2_ATOM__Double, v); };
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        const auto inf = std::numeric_limits<double>::infinity();

        std::vector<InstantiateCase> cases {
            { "int_512", 48000, { asInt (512) }, true },
            { "long_512", 48000, { asLong (512) }, true },
            { "float_512", 48000, { asFloat (512) }, true },
            { "double_512", 48000, { asDouble (512) }, true },
            { "float_512_and_a_half", 48000, { asFloat (512.5f) }, true },
            { "int_1", 44100, { asInt (1) }, true },
            { "int_longest", 48000, { asInt (longest) }, true },
            { "double_longest", 96000, { asDouble (longest) }, true },
            { "rate_8k", 8000, { asInt (512) }, true },
            { "rate_768k", 768000, { asInt (512) }, true },
            { "first_of_two_512", 48000, { asInt (512), asInt (-1) }, true },

            { "absent", 48000, {}, false },
            { "first_of_two_minus_one", 48000, { asInt (-1), asInt (512) }, false },
            { "int_minus_one", 48000, { asInt (-1) }, false },
            { "int_zero", 48000, { asInt (0) }, false },
            { "int_min", 48000, { asInt (std::numeric_limits<int32_t>::min()) }, false },
            { "int_max", 48000, { asInt (std::numeric_limits<int32_t>::max()) }, false },
            { "int_longest_plus_one", 48000, { asInt (longest + 1) }, false },
            { "long_minus_one", 48000, { asLong (-1) }, false },
            { "long_zero", 48000, { asLong (0) }, false },
            { "long_min", 48000, { asLong (std::numeric_limits<int64_t>::min()) }, false },
            { "long_max", 48000, { asLong (std::numeric_limits<int64_t>::max()) }, false },
            { "long_int_max", 48000, { asLong (std::numeric_limits<int32_t>::max()) }, false },
            // 2^32 + 512: cast to int, the framework would read 512.
            { "long_wrapping_to_512", 48000, { asLong ((int64_t { 1 } << 32) + 512) }, false },
            { "long_longest_plus_one", 48000, { asLong (longest + 1) }, false },
            { "float_minus_one", 48000, { asFloat (-1.0f) }, false },
            { "float_a_half", 48000, { asFloat (0.5f) }, false },
            { "float_nan", 48000, { asFloat (std::numeric_limits<float>::quiet_NaN()) }, false },
            { "float_infinity", 48000, { asFloat (std::numeric_limits<float>::infinity()) }, false },
            { "float_1e30", 48000, { asFloat (1.0e30f) }, false },
            { "float_longest_plus_one", 48000, { asFloat ((float) longest + 1.0f) }, false },
            { "double_minus_one", 48000, { asDouble (-1.0) }, false },
            { "double_zero", 48000, { asDouble (0.0) }, false },
            { "double_nan", 48000, { asDouble (nan) }, false },
            { "double_minus_infinity", 48000, { asDouble (-inf) }, false },
            { "double_int_max", 48000, { asDouble (std::numeric_limits<int32_t>::max()) }, false },
            { "double_1e300", 48000, { asDouble (1.0e300) }, false },
            { "bool_512", 48000, { OptionValue::of (LV2_ATOM__Bool, int32_t { 512 }) }, false },
            { "int_of_eight_bytes", 48000, { OptionValue { LV2_ATOM__Int, 8, { 0, 2 } } }, false },

            { "rate_nan", nan, { asInt (512) }, false },
            { "rate_infinity", inf, { asInt (512) }, false },
            { "rate_minus_infinity", -inf, { asInt (512) }, false },
            { "rate_zero", 0, { asInt (512) }, false },
            { "rate_minus_48k", -48000, { asInt (512) }, false },
            { "rate_1e9", 1.0e9, { asInt (512) }, false },
            { "rate_below_8k", 7999, { asInt (512) }, false },
            { "rate_above_768k", 768001, { asInt (512) }, false },
        };
        return cases;
    }();
    return all;
}

class Lv2Instantiation : public ::testing::TestWithParam<InstantiateCase>
{
};

// Nothing the host announces is prepared with unchecked: an instance is made
// only for sane values, it allocates no more than the largest sane values
// ask for, and its output is finite.
TEST_P (Lv2Instantiation, RefusedOrPreparedWithinSaneBounds)
{
    const auto& instantiateCase = GetParam();

    // The largest values the plug-in takes: what any instance may allocate.
    // Measured on a second instance, when the library's first-use
    // allocations are behind it.
    std::size_t saneBytes = 0;
    for (int n = 0; n < 2; ++n)
    {
        BareHost largest (uint32_t { 1 } << 20);
        ASSERT_NE (largest.descriptor, nullptr) << dlerror();
        Plugin plugin (largest, 512, 768000.0);
        ASSERT_NE (plugin.handle, nullptr);
        saneBytes = plugin.instantiationBytes;
    }

    BareHost host (instantiateCase.blockLengths);
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    constexpr uint32_t runLength = 512;
    Plugin plugin (host, runLength, instantiateCase.sampleRate);
    EXPECT_EQ (plugin.handle != nullptr, instantiateCase.instantiates);
    EXPECT_LE (plugin.instantiationBytes, saneBytes);
    RecordProperty ("saneBytes", std::to_string (saneBytes));
    RecordProperty ("instantiationBytes", std::to_string (plugin.instantiationBytes));
    if (plugin.handle == nullptr)
        return;

    // Runs no longer than the host announced.
    const auto announced = (uint32_t) std::min<int64_t> (runLength, [&]
    {
        const auto& first = instantiateCase.blockLengths.front();
        if (first.type == std::string (LV2_ATOM__Float))
            return (int64_t) *reinterpret_cast<const float*> (first.bytes.data());
        if (first.type == std::string (LV2_ATOM__Double))
            return (int64_t) *reinterpret_cast<const double*> (first.bytes.data());
        if (first.type == std::string (LV2_ATOM__Long))
            return *reinterpret_cast<const int64_t*> (first.bytes.data());
        return (int64_t) *reinterpret_cast<const int32_t*> (first.bytes.data());
    }());
    for (int n = 0; n < 16; ++n)
    {
        plugin.run (announced);
        ASSERT_TRUE (plugin.outputFinite (announced)) << "run " << n;
    }
}

INSTANTIATE_TEST_SUITE_P (Table, Lv2Instantiation, ::testing::ValuesIn (instantiateCases()),
                          [] (const auto& info) { return info.param.name; });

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

// The plug-in takes a host's word for a block of at most 2^20 samples, and
// the zeros it reads for an unconnected input outlast that; a host that then
// runs longer than it announced still gets the zeros, the run processed in
// pieces that fit them. Once the plug-in has met such a run, the next one
// allocates nothing.
// A host that breaks its word: one run longer than the block length it
// announced, and longer than the shared zeros the unconnected sidechain
// reads. It is processed in pieces the instance was prepared for, so even
// the first such run allocates nothing on the audio thread.
TEST (Lv2EntryLongRun, RunLongerThanAnnouncedWithTheSidechainUnconnected)
{
    constexpr uint32_t longestAnnounced = uint32_t { 1 } << 20;
    constexpr uint32_t length = (uint32_t { 1 } << 22) + 4096;
    BareHost host (longestAnnounced);
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    Plugin plugin (host, length);
    ASSERT_NE (plugin.handle, nullptr);

    // Warmed up as a host would be, by runs it announced.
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

// Hosts make and delete instances through the entry on threads of their own
// (JUCE's client then deletes the processor there), while the bundle's own
// message thread runs each instance's timers: the parameter tree's flush,
// which LIVE flips give work. Each instance lives from a few blocks to a few
// of the flush's periods, so deletions meet the timers at every phase. Run
// under ThreadSanitizer by tools/sanitize.sh, where no lifetime may race one.
TEST (Lv2EntryLifetimeRaces, InstancesMadeAndDeletedOnHostThreads)
{
    constexpr int hostThreads = 4;
    constexpr uint32_t blockLength = 256;
    const int lifetimes = zintra::test::raceLifetimes (16);
    BareHost host (blockLength);
    ASSERT_NE (host.descriptor, nullptr) << dlerror();
    {
        // Maps every URI an instance uses, so that the host threads only
        // look them up: this test host's map is not made for writers racing.
        Plugin first (host, blockLength);
        ASSERT_NE (first.handle, nullptr);
        first.setParameter ("live", 1.0f);
        first.askForValues();
        first.run (blockLength);
        first.save();
    }

    // LV2 lets a host call one instantiation function (instantiate,
    // activate, deactivate, cleanup) at a time, whichever the instance;
    // runs of different instances may overlap.
    std::mutex instantiationClass;
    std::atomic<int> started { 0 }, made { 0 };
    std::atomic<bool> finite { true };
    std::vector<std::thread> hosts;
    for (int t = 0; t < hostThreads; ++t)
        hosts.emplace_back ([&, t] {
            for (int n = started++; n < lifetimes; n = started++)
            {
                std::optional<Plugin> plugin;
                {
                    const std::scoped_lock lock (instantiationClass);
                    plugin.emplace (host, blockLength);
                }
                if (plugin->handle != nullptr)
                    ++made;
                const int blocks = plugin->handle != nullptr ? 2 + (n * 7 + t) % 40 : 0;
                for (int b = 0; b < blocks; ++b)
                {
                    plugin->setParameter ("live", (float) (b % 2));
                    plugin->runOnly (blockLength);
                    if (! plugin->outputFinite (blockLength))
                        finite = false;
                    std::this_thread::sleep_for (std::chrono::milliseconds (4));
                }
                const std::scoped_lock lock (instantiationClass);
                plugin.reset();
            }
        });
    for (auto& thread : hosts)
        thread.join();

    EXPECT_EQ (made.load(), lifetimes);
    EXPECT_TRUE (finite.load());
}
} // namespace
