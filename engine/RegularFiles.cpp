/*
 * Reads and writes files in the plug-in's folders without trusting what a name stands for or what
 * size it reports. Windows checks that the name is a file and judges its reported size; elsewhere
 * `stat` is checked before opening and `fstat` again on the opened descriptor. Both readers hand
 * their read call to `readAtMost`, which stops one byte past the limit, so an oversized or endless
 * source fails instead of being buffered. `writeWholeFile` writes through the framework's stream
 * and then checks the result with `readRegularFile`, using the exact byte count as the limit.
 */
#include "RegularFiles.h"

#if ! JUCE_WINDOWS
  #include <cerrno>
  #include <fcntl.h>
  #include <sys/stat.h>
  #include <unistd.h>
#endif

namespace zintra::files
{
namespace
{
constexpr std::size_t readStep = 64 * 1024;

// Appends what `read` gives, a step at a time, until it reports the end;
// false once more than maxBytes has come or a read fails.
template <typename ReadFn>
bool readAtMost (std::size_t maxBytes, juce::MemoryBlock& data, ReadFn&& read)
{
    juce::HeapBlock<char> step (readStep);
    for (;;)
    {
        // Asks for at most one byte beyond `maxBytes`, which is enough to tell a file of exactly
        // the limit from a larger one. With maxBytes 100 the first request is 101; once 101 bytes
        // have arrived the request is 0.
        const auto wanted = std::min (readStep, maxBytes + 1 - std::min (maxBytes + 1, data.getSize()));
        // Zero requested means more than `maxBytes` is already in `data`, so the file is over the
        // limit.
        if (wanted == 0)
            return false;
        const auto got = read (step.get(), wanted);
        if (got < 0)
            return false;
        // A read of zero bytes is the end of the file; everything read so far fits the limit.
        if (got == 0)
            return true;
        data.append (step.get(), (std::size_t) got);
    }
}
} // namespace

#if JUCE_WINDOWS
bool isRegularFile (const juce::File& file, std::size_t maxBytes)
{
    return file.existsAsFile() && (juce::uint64) file.getSize() <= maxBytes;
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::size_t maxBytes)
{
    if (! isRegularFile (file, maxBytes))
        return std::nullopt;
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return std::nullopt;

    juce::MemoryBlock data;
    // `n` is at most `readStep`, so the cast to int cannot overflow.
    if (! readAtMost (maxBytes, data, [&] (char* into, std::size_t n) { return (long long) stream.read (into, (int) n); }))
        return std::nullopt;
    return data;
}
#else
bool isRegularFile (const juce::File& file, std::size_t maxBytes)
{
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode)
           && (unsigned long long) info.st_size <= maxBytes;
}

std::optional<juce::MemoryBlock> readRegularFile (const juce::File& file, std::size_t maxBytes)
{
    // Checked before opening, since opening a device may already do
    // something, and again on what was opened, which may have been swapped
    // since. Non-blocking, so that even then opening a FIFO cannot wait.
    if (! isRegularFile (file, maxBytes))
        return std::nullopt;
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of child processes.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;

    struct stat info;
    juce::MemoryBlock data;
    // `readAtMost` runs only after the opened object has passed as a regular file within the
    // limit.
    const bool whole = ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode)
                       && (unsigned long long) info.st_size <= maxBytes
                       && readAtMost (maxBytes, data, [&] (char* into, std::size_t n) {
                              ssize_t got;
                              // A read interrupted by a signal is retried rather than taken as a
                              // failure.
                              do
                                  got = ::read (descriptor, into, n);
                              while (got < 0 && errno == EINTR);
                              return (long long) got;
                          });
    ::close (descriptor);
    if (! whole)
        return std::nullopt;
    return data;
}
#endif

bool writeWholeFile (const juce::File& file, const juce::MemoryBlock& bytes)
{
    {
        // The inner scope ends the stream, flushing and closing it, before the file is read back
        // below.
        juce::FileOutputStream stream (file);
        // The stream may open an existing file at its end, so it is rewound and cut to empty
        // before the bytes are written.
        if (! stream.openedOk() || ! stream.setPosition (0) || stream.truncate().failed())
            return false;
        if (! stream.write (bytes.getData(), bytes.getSize()))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }

    // A file longer than `bytes` exceeds the limit and fails to read; a shorter one fails the
    // comparison.
    const auto written = readRegularFile (file, bytes.getSize());
    return written.has_value() && *written == bytes;
}
} // namespace zintra::files
