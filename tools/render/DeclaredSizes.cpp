/*
 * Checks a WAV, RF64 or AIFF stream's declared sizes against its real length before any reader
 * trusts them. FileBytes bounds every read by the stream's total length, so a claim that runs past
 * the end makes the read fail instead of seeking past it. wavProblem and aiffProblem walk the
 * top-level chunks from the header onward, checking each chunk's length against the remaining
 * bytes and noting the frame size from "fmt " or "COMM". Overlong sample chunks are reported as
 * missing samples; any other overlong chunk, and finally the header itself, as claiming too much.
 * A read that fails mid-walk ends the check with no problem reported.
 */
#include "DeclaredSizes.h"

#include "EscapedBytes.h"

#include <algorithm>
#include <optional>

namespace zintra::render
{
namespace
{
using Bytes = const juce::uint8*;

juce::uint16 littleEndian16 (Bytes b) { return (juce::uint16) (b[0] | b[1] << 8); }
juce::uint32 littleEndian32 (Bytes b) { return (juce::uint32) littleEndian16 (b) | (juce::uint32) littleEndian16 (b + 2) << 16; }
juce::uint64 littleEndian64 (Bytes b) { return (juce::uint64) littleEndian32 (b) | (juce::uint64) littleEndian32 (b + 4) << 32; }
juce::uint16 bigEndian16 (Bytes b) { return (juce::uint16) (b[0] << 8 | b[1]); }
juce::uint32 bigEndian32 (Bytes b) { return (juce::uint32) bigEndian16 (b) << 16 | bigEndian16 (b + 2); }

// Compares exactly four bytes; the name literal's terminating null is ignored.
bool isNamed (Bytes b, const char (&name)[5]) { return std::equal (b, b + 4, name); }

juce::String chunkName (Bytes b)
{
    // The four raw name bytes go through escapedBytes before being quoted, so any byte value can
    // appear in a message.
    return "\"" + cli::escapedBytes ({ reinterpret_cast<const char*> (b), 4 }) + "\"";
}

// The file's bytes, read only where they are there.
class FileBytes
{
public:
    // A negative total length, reported for a stream of unknown length, becomes 0, so every later
    // read fails and no problem is reported.
    explicit FileBytes (juce::InputStream& input) : size ((juce::uint64) std::max<juce::int64> (input.getTotalLength(), 0)), stream (input) {}

    const juce::uint64 size;

    bool read (juce::uint64 position, juce::uint8* destination, int count)
    {
        // Comparing count with size - position only after checking position ≤ size keeps the
        // unsigned arithmetic from wrapping.
        return position <= size && (juce::uint64) count <= size - position && stream.setPosition ((juce::int64) position)
               && stream.read (destination, count) == count;
    }

private:
    juce::InputStream& stream;
};

juce::String promised (juce::uint64 frames)
{
    return "ends before the " + juce::String ((juce::int64) frames) + " samples its header promises";
}

juce::String claimsTooMuch (const juce::String& what, juce::uint64 claimed, const juce::String& holder)
{
    return "has " + what + " that claims " + juce::String ((juce::int64) claimed) + " bytes, more than " + holder
           + " holds";
}

// Chunks inside a LIST from `position` to `end`, each within it.
juce::String listProblem (FileBytes& file, juce::uint64 position, juce::uint64 end)
{
    // The first four bytes of a LIST body are its list type, not a chunk, so they are skipped. The
    // loop stops when fewer than 8 bytes remain for a sub-chunk header.
    for (position += 4; position + 8 <= end;)
    {
        juce::uint8 header[8];
        if (! file.read (position, header, 8))
            return {};
        const juce::uint64 length = littleEndian32 (header + 4);
        // Safe from underflow because the loop guarantees position + 8 ≤ end.
        if (length > end - position - 8)
            return claimsTooMuch ("a " + chunkName (header) + " chunk", length, "its LIST chunk");
        // Chunk bodies of odd length are followed by one pad byte.
        position += 8 + length + (length & 1);
    }
    return {};
}

juce::String wavProblem (FileBytes& file, Bytes head, bool rf64)
{
    const auto fileHolds = "the " + juce::String ((juce::int64) file.size) + "-byte file";
    juce::uint64 riffSize = littleEndian32 (head + 4), position = 12, dataSize64 = 0;
    const char* header = "a RIFF header";

    if (rf64)
    {
        // The framework reads RF64 sizes from a "ds64" chunk right after
        // "WAVE", and reads no chunk at all without one.
        juce::uint8 ds64[36];
        // 28 bytes is the smallest ds64 body that holds the three 64-bit sizes plus the table
        // count. If the chunk is absent, too short or unreadable, the file is left for the reader
        // to refuse.
        if (! file.read (12, ds64, 36) || ! isNamed (ds64, "ds64") || littleEndian32 (ds64 + 4) < 28)
            return {};
        const juce::uint64 length = littleEndian32 (ds64 + 4);
        // A successful 36-byte read at 12 means file.size ≥ 48, so file.size - 20 cannot wrap.
        if (length > file.size - 20)
            return claimsTooMuch ("a \"ds64\" chunk", length, fileHolds);
        riffSize = littleEndian64 (ds64 + 8);
        dataSize64 = littleEndian64 (ds64 + 16);
        header = "an RF64 header";
        position = 20 + length + (length & 1);
    }

    int bytesPerFrame = 0;
    // The chunk walk stops at the end the header declares, or at the end of the file when the
    // header claims more. This lets an overlong chunk be reported before the header is.
    const auto end = std::min (file.size, riffSize <= file.size - 8 ? riffSize + 8 : file.size);
    while (position + 8 <= end)
    {
        juce::uint8 chunk[24];
        if (! file.read (position, chunk, 8))
            return {};
        const bool isData = isNamed (chunk, "data");
        juce::uint64 length = littleEndian32 (chunk + 4);
        // In RF64 the 32-bit "data" length is overridden by the 64-bit size from ds64 whenever
        // that size is nonzero.
        if (rf64 && isData && dataSize64 > 0)
            length = dataSize64;

        // (Padding bytes are not counted: a last chunk of odd length often
        // goes without one.)
        if (length > file.size - position - 8)
        {
            if (! isData)
                return claimsTooMuch ("a " + chunkName (chunk) + " chunk", length, fileHolds);
            // The missing part is stated in samples once a "fmt " chunk has been seen. For
            // example, 192000 claimed bytes at 4 bytes per frame gives "ends before the 48000
            // samples".
            return bytesPerFrame > 0 ? promised (length / (juce::uint64) bytesPerFrame)
                                     : juce::String ("ends before the samples its header promises");
        }
        if (isNamed (chunk, "fmt "))
        {
            // The reader takes 16 bytes as the format whatever the chunk's size.
            if (length < 16 || ! file.read (position + 8, chunk + 8, 16))
                return "has a \"fmt \" chunk too short to say what its samples are";
            // Channels (offset 2) times bits per sample (offset 14) over 8 gives bytes per frame.
            // For example, stereo 16-bit gives 2 × 16 / 8 = 4.
            bytesPerFrame = littleEndian16 (chunk + 10) * littleEndian16 (chunk + 22) / 8;
        }
        else if (isNamed (chunk, "LIST"))
        {
            if (auto problem = listProblem (file, position + 8, position + 8 + length); problem.isNotEmpty())
                return problem;
        }
        position += 8 + length + (length & 1);
    }

    // The + 1 tolerates a header counting a final pad byte the file lacks. For a 1001-byte file,
    // 994 passes and 995 is reported.
    if (riffSize > file.size - 8 + 1)
        return claimsTooMuch (header, riffSize, fileHolds);
    return {};
}

juce::String aiffProblem (FileBytes& file, Bytes head)
{
    const auto fileHolds = "the " + juce::String ((juce::int64) file.size) + "-byte file";
    const juce::uint64 formSize = bigEndian32 (head + 4);
    std::optional<juce::uint64> frames, sampleBytes;
    juce::uint64 bytesPerFrame = 0;

    // As in wavProblem, the walk runs to the declared FORM end or, when the header claims more, to
    // the real end of the file.
    const auto end = std::min (file.size, formSize <= file.size - 8 ? formSize + 8 : file.size);
    for (juce::uint64 position = 12; position + 8 <= end;)
    {
        juce::uint8 chunk[26];
        if (! file.read (position, chunk, 8))
            return {};
        const juce::uint64 length = bigEndian32 (chunk + 4);
        const bool isSamples = isNamed (chunk, "SSND");
        if (length > file.size - position - 8)
        {
            if (! isSamples)
                return claimsTooMuch ("a " + chunkName (chunk) + " chunk", length, fileHolds);
            return frames ? promised (*frames) : juce::String ("ends before the samples its header promises");
        }
        if (isNamed (chunk, "COMM"))
        {
            if (length < 18 || ! file.read (position + 8, chunk + 8, 18))
                return "has a \"COMM\" chunk too short to say what its samples are";
            // COMM body: channels (2 bytes), frame count (4), sample size in bits (2), then a
            // 10-byte rate. So 18 bytes cover all of it.
            frames = bigEndian32 (chunk + 10);
            bytesPerFrame = (juce::uint64) bigEndian16 (chunk + 8) * bigEndian16 (chunk + 14) / 8;
        }
        else if (isSamples)
        {
            // The samples start `offset` bytes after the chunk's 8-byte preamble.
            if (length < 8 || ! file.read (position + 8, chunk + 8, 4) || bigEndian32 (chunk + 8) > length - 8)
                return "has an \"SSND\" chunk whose samples start past its end";
            // Bytes of sample data actually present after the offset. A second SSND chunk would
            // replace the first's figure.
            sampleBytes = length - 8 - bigEndian32 (chunk + 8);
        }
        position += 8 + length + (length & 1);
    }

    // Compared only when COMM and SSND were both found. For example, 2 channels of 24 bits make 6
    // bytes per frame, and 60000 sample bytes hold 10000 frames; a COMM claiming 48000 frames is
    // then reported.
    if (frames && sampleBytes && bytesPerFrame > 0 && *frames > *sampleBytes / bytesPerFrame)
        return promised (*frames);
    if (formSize > file.size - 8 + 1)
        return claimsTooMuch ("a FORM header", formSize, fileHolds);
    return {};
}
} // namespace

juce::String declaredSizeProblem (juce::InputStream& stream)
{
    FileBytes file (stream);
    juce::uint8 head[12];
    // Streams shorter than 12 bytes have no recognisable header and are left to the readers.
    if (! file.read (0, head, 12))
        return {};
    if ((isNamed (head, "RIFF") || isNamed (head, "RF64")) && isNamed (head + 8, "WAVE"))
        return wavProblem (file, head, isNamed (head, "RF64"));
    if (isNamed (head, "FORM") && (isNamed (head + 8, "AIFF") || isNamed (head + 8, "AIFC")))
        return aiffProblem (file, head);
    return {};
}
} // namespace zintra::render
