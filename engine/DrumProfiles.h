#pragma once

// Per-drum constants: one row per drum source, the rows and their columns
// being those of DrumSources.def. Readers clamp the source (clampSource, row)
// before indexing.
namespace zintra::profile
{
enum Column
{
#define ZINTRA_PROFILE_COLUMN(name) name,
#include "DrumSources.def"
    numColumns
};

inline constexpr float table[][numColumns] = {
#define ZINTRA_DRUM_SOURCE(name, tabText, tabIcon, displayName, idSuffix, models, ...) { __VA_ARGS__ },
#include "DrumSources.def"
};

inline constexpr int numSources = (int) (sizeof (table) / sizeof (table[0]));

namespace detail
{
template <typename... Numbers>
constexpr int count (Numbers...) noexcept { return (int) sizeof...(Numbers); }

// A short row would otherwise be padded with zeros without a word.
inline constexpr int rowLengths[] = {
#define ZINTRA_DRUM_SOURCE(name, tabText, tabIcon, displayName, idSuffix, models, ...) count (__VA_ARGS__),
#include "DrumSources.def"
};

constexpr bool everyRowIsFull() noexcept
{
    for (int length : rowLengths)
        if (length != numColumns)
            return false;
    return true;
}
static_assert (everyRowIsFull(), "every row of DrumSources.def needs one number per profile column");
} // namespace detail

inline constexpr int clampSource (int source) noexcept
{
    return source < 0 ? 0 : (source > numSources - 1 ? numSources - 1 : source);
}

inline constexpr const float (&row (int source) noexcept)[numColumns]
{
    return table[clampSource (source)];
}
} // namespace zintra::profile
