#include "WavFiles.h"

#include "DeclaredSizes.h"
#include "RegularFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace zintra::render
{
namespace
{
// The framework's WAV and AIFF readers fill samples that a file does not hold
// with silence and still report success, so a file cut short would read as
// its promised length; this stream remembers that a read came up short.
class ShortReadWatch : public juce::InputStream
{
public:
    explicit ShortReadWatch (std::unique_ptr<juce::InputStream> source) : source (std::move (source)) {}

    bool cameUpShort = false;

    int read (void* destination, int bytes) override
    {
        const int got = source->read (destination, bytes);
        cameUpShort = cameUpShort || got < bytes;
        return got;
    }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

private:
    std::unique_ptr<juce::InputStream> source;
};
} // namespace

bool readAudioFile (const cli::PathArgument& file, juce::AudioBuffer<float>& buffer, double& sampleRate,
                    juce::String& error)
{
    const auto& path = file.typed;
    auto fileStream = file.file.createInputStream();
    if (fileStream == nullptr)
    {
        error = "cannot open " + path;
        return false;
    }
    if (const auto problem = declaredSizeProblem (*fileStream); problem.isNotEmpty())
    {
        error = path + " " + problem;
        return false;
    }
    fileStream->setPosition (0);

    // Only formats whose promised length is a byte count: the check below
    // would take a compressed file's ordinary last read for a cut.
    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);

    auto watchOwner = std::make_unique<ShortReadWatch> (std::move (fileStream));
    auto& watch = *watchOwner;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::move (watchOwner)));
    if (reader == nullptr)
    {
        error = path + " is not a WAV or AIFF file the tools can read";
        return false;
    }
    if (reader->numChannels == 0 || reader->lengthInSamples <= 0)
    {
        error = path + " holds no samples";
        return false;
    }
    if (reader->lengthInSamples > std::numeric_limits<int>::max())
    {
        error = path + " is too long";
        return false;
    }
    if (! (reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
    {
        error = path + " has a sample rate of " + juce::String (reader->sampleRate) + " Hz, outside "
                + juce::String (lowestSampleRate) + ".." + juce::String (highestSampleRate);
        return false;
    }

    buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    watch.cameUpShort = false; // reading the header may look past its end; only the samples count
    if (! reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true) || watch.cameUpShort)
    {
        error = path + " ends before the " + juce::String (reader->lengthInSamples)
                + " samples its header promises";
        return false;
    }
    sampleRate = reader->sampleRate;
    return true;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // Made whole in memory and written in one go: the framework's file stream
    // drops the count of a short write, so a disk or quota that filled
    // part-way left a cut file that was reported written.
    juce::MemoryBlock bytes;
    {
        auto stream = std::make_unique<juce::MemoryOutputStream> (bytes, false);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release(); // the writer owns it now, and finishes the header when it goes
        if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
            return false;
    }

    juce::TemporaryFile temporary (file);
    return files::writeWholeFile (temporary.getFile(), bytes) && temporary.overwriteTargetFileWithTemporary();
}
} // namespace zintra::render
