#pragma once

#include "DrumProfiles.h"

#include <array>
#include <cstddef>

// What each drum source is called where, and which models it tries: the rows
// of DrumSources.def, in source order. Their profile rows are profile::table.
namespace zintra
{
inline constexpr std::size_t maxModelNames = 3;

struct DrumSource
{
    const char* name;        // names its model and training runs: "snaretop"
    const char* tabText;     // the editor's tab: "SNARE"
    int tabIcon;             // the icon kind SourceTab draws
    const char* displayName; // starts its cut-off parameters' names: "Snare"
    const char* idSuffix;    // ends its cut-off parameters' IDs: "snare"
    std::array<const char*, maxModelNames> models; // in the order tried; unused entries null
};

inline constexpr DrumSource drumSources[] = {
#define ZINTRA_MODELS(...) { __VA_ARGS__ }
#define ZINTRA_DRUM_SOURCE(name, tabText, tabIcon, displayName, idSuffix, models, ...) \
    { name, tabText, tabIcon, displayName, idSuffix, models },
#include "DrumSources.def"
};

static_assert (std::size (drumSources) == (std::size_t) profile::numSources);

inline constexpr const DrumSource& drumSource (int source) noexcept
{
    return drumSources[profile::clampSource (source)];
}
} // namespace zintra
