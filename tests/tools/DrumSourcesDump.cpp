// Prints, as JSON, what the C++ side makes of the drum-source table: the rows
// as the compiler read them, and what the places that use them ended up with
// (model lookup, parameter layout). drum_sources_test.py holds it against
// what the Python tools read from the same file.

#include "DrumSources.h"
#include "ModelLookup.h"
#include "ParameterIDs.h"
#include "processor/ZintraProcessor.h"

#include <iostream>

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [key, value] : fields)
        o->setProperty (key, value);
    return juce::var (o);
}
} // namespace

int main()
{
    namespace profile = zintra::profile;

    juce::Array<juce::var> columns;
#define ZINTRA_PROFILE_COLUMN(name) columns.add (#name);
#include "DrumSources.def"

    juce::Array<juce::var> sources;
    for (int s = 0; s < profile::numSources; ++s)
    {
        const auto& source = zintra::drumSources[s];
        juce::Array<juce::var> models, row;
        for (const char* name : zintra::modelCandidates (s))
            models.add (name);
        for (float value : profile::table[s])
            row.add ((double) value);

        sources.add (object ({ { "index", s },
                               { "name", source.name },
                               { "tab_text", source.tabText },
                               { "tab_icon", source.tabIcon },
                               { "display_name", source.displayName },
                               { "id_suffix", source.idSuffix },
                               { "models", models },
                               { "profile", row } }));
    }

    // The detector cut-offs as the host sees them, in the host's order.
    juce::ScopedJuceInitialiser_GUI juce;
    ZintraProcessor processor;
    juce::Array<juce::var> cutOffs;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (const auto id = ranged->getParameterID();
                id.startsWith (zintra::paramID::gateLowPrefix) || id.startsWith (zintra::paramID::gateHighPrefix))
                cutOffs.add (object ({ { "id", id },
                                       { "name", ranged->getName (100) },
                                       { "default", (double) ranged->convertFrom0to1 (ranged->getDefaultValue()) } }));

    std::cout << juce::JSON::toString (object ({ { "columns", columns }, { "sources", sources }, { "cut_offs", cutOffs } }))
              << "\n";
    return 0;
}
