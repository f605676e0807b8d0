#pragma once

#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <optional>

// What an LV2 host announces when it makes an instance, checked before the
// framework's client sizes anything from it. The client reads the maximum
// block length as a 64-bit number, casts it to int and prepares with it
// unchecked: -1 crashed the host, INT_MIN threw std::bad_alloc out of it and
// INT_MAX had it allocate 22.8 GB.
namespace zintra::lv2options
{
// The maximum block length (buf-size:maxBlockLength) found as the framework
// finds it: the first option with that key in the first options feature,
// read from an atom:Int, Long, Float or Double of exactly its type's size,
// the fraction dropped. Nothing when there is none, when it has any other
// type or size (an atom:Bool, which the framework would also take, is no
// length), or when the value is not 1 to ZintraProcessor::longestBlock; what
// it gives is the number the framework then prepares with.
std::optional<int> maxBlockLength (const LV2_Feature* const* features, const LV2_URID_Map& map);
} // namespace zintra::lv2options
