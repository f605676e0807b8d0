#pragma once

#include <juce_core/juce_core.h>

namespace zintra::render
{
// What is wrong with the sizes a WAV (RIFF or RF64) or AIFF file declares,
// set against the bytes the stream really holds: its header, every chunk in
// it (those the framework's readers allocate from or read, such as "data",
// "bext", "LIST" and "SSND", and the chunks inside a LIST), and the samples
// it promises. Phrased to follow the file's name ("ends before the 48000
// samples its header promises"); empty when everything fits, or when the
// stream is neither format (the readers then refuse it themselves).
//
// The framework's readers size buffers from these fields and trust them
// (a 10 KB file claiming a 2 GiB "bext" chunk gets 2 GiB allocated), so the
// check runs before a reader sees the file. It reads headers only, a few
// bytes at a time: refusing a file that claims gigabytes costs next to
// nothing. It leaves the stream's position anywhere.
juce::String declaredSizeProblem (juce::InputStream& stream);
} // namespace zintra::render
