#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// Reading of files that users put into the plug-in's folders, where a name
// may stand for a FIFO that never ends, a device such as /dev/zero, or a
// sparse file of gigabytes that reports any size. Only a regular file is
// read, and no more than the caller's limit of it, whatever its size claims.
// Writing, where a disk or a quota may fill part-way through.
namespace zintra::files
{
// True for a regular file of at most `maxBytes` as it says, also through a
// link; false for folders, FIFOs, devices, sockets, larger files and anything
// that does not exist.
bool isRegularFile (const juce::File& file, std::size_t maxBytes);

// The whole content of a regular file of at most `maxBytes`; nothing when the
// file is no regular file, cannot be read, or holds more than that. At most
// maxBytes + 1 bytes are read, never waiting for more.
std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::size_t maxBytes);

// Makes `bytes` the whole content of `file`, created or replaced in place;
// true only when the file is then known to hold exactly those bytes. The
// framework's output stream drops the count of a short write (a disk or a
// quota that fills part-way) and reports success, so what landed is read
// back and compared.
bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes);
} // namespace zintra::files
