#include "Lv2HostOptions.h"

#include "processor/ZintraProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>

#include <cstdint>
#include <cstring>

namespace zintra::lv2options
{
namespace
{
// The value in its own type, so that no conversion of an out-of-range
// number (undefined for a float past int64's range) happens before the check.
template <typename Number>
std::optional<int> withinLimits (const void* data)
{
    Number value {};
    std::memcpy (&value, data, sizeof (value));
    if (! (value >= Number (1) && value <= Number (ZintraProcessor::longestBlock)))
        return std::nullopt;
    return (int) (int64_t) value;
}
} // namespace

std::optional<int> maxBlockLength (const LV2_Feature* const* features, const LV2_URID_Map& map)
{
    const LV2_Options_Option* options = nullptr;
    for (auto* const* f = features; f != nullptr && *f != nullptr; ++f)
        if (std::strcmp ((*f)->URI, LV2_OPTIONS__options) == 0)
        {
            options = static_cast<const LV2_Options_Option*> ((*f)->data);
            break;
        }
    if (options == nullptr)
        return std::nullopt;

    const auto uri = [&map] (const char* text) { return map.map (map.handle, text); };
    const auto key = uri (LV2_BUF_SIZE__maxBlockLength);
    // The framework's list ends at the first option without a value.
    const LV2_Options_Option* option = options;
    while (option->value != nullptr && option->key != key)
        ++option;
    if (option->value == nullptr)
        return std::nullopt;

    if (option->type == uri (LV2_ATOM__Int) && option->size == sizeof (int32_t))
        return withinLimits<int32_t> (option->value);
    if (option->type == uri (LV2_ATOM__Long) && option->size == sizeof (int64_t))
        return withinLimits<int64_t> (option->value);
    if (option->type == uri (LV2_ATOM__Float) && option->size == sizeof (float))
        return withinLimits<float> (option->value);
    if (option->type == uri (LV2_ATOM__Double) && option->size == sizeof (double))
        return withinLimits<double> (option->value);
    return std::nullopt;
}
} // namespace zintra::lv2options
