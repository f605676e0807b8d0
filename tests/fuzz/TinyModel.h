#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zintra::fuzz
{
// A valid model blob far smaller than the trained ones (two bands, two hidden
// units, the processor's 513 bins): a seed the fuzzer can mutate whole within
// a short maximum input length, and a network for the loader's target to start
// from.
inline std::vector<unsigned char> tinyModel()
{
    constexpr int32_t bins = 513, bands = 2, hidden = 2;
    std::vector<unsigned char> blob;
    const auto word = [&] (uint32_t w) {
        for (int i = 0; i < 4; ++i)
            blob.push_back ((unsigned char) (w >> (8 * i)));
    };
    const auto number = [&] (float v) {
        uint32_t w;
        std::memcpy (&w, &v, sizeof w);
        word (w);
    };
    const auto numbers = [&] (int count, float scale) {
        for (int i = 0; i < count; ++i)
            number (scale * (float) ((i * 7) % 5 - 2));
    };

    for (int32_t field : { 1, 48000, 1024, 256, bins, bands, hidden })
        word ((uint32_t) field);
    number (0.995f);

    for (int b = 0; b < bands; ++b) // analysis: the low and the high half of the bins
        for (int k = 0; k < bins; ++k)
            number ((k < bins / 2) == (b == 0) ? 1.0f : 0.0f);
    for (int k = 0; k < bins; ++k) // synthesis
        for (int b = 0; b < bands; ++b)
            number ((k < bins / 2) == (b == 0) ? 1.0f : 0.0f);
    numbers (hidden * bands, 0.25f); // input layer
    numbers (hidden, 0.1f);
    for (int layer = 0; layer < 2; ++layer)
    {
        numbers (3 * hidden * hidden, 0.2f);
        numbers (3 * hidden * hidden, 0.2f);
        numbers (3 * hidden, 0.05f);
        numbers (3 * hidden, 0.05f);
    }
    numbers (bands * hidden, 0.3f); // output layer
    numbers (bands, 0.1f);
    return blob;
}
} // namespace zintra::fuzz
