/*
 * Turns a file, a stream or a buffer of samples into an InputFile: a FrameSource that hands out
 * blocks of float frames, together with the facts known about them. openInputFile checks the path
 * and passes a stream on to openInputStream, where libsndfile opens it through callbacks;
 * container, channel count and sample rate are checked before the sample format and the header's
 * claimed length are worked out. openInputBuffer skips that path and wraps its samples directly.
 * Decoding waits until read() asks for frames, so describeHeaderMismatch needs the final count
 * from its caller.
 */
#include "AudioInput.h"

#include "SndFile.h"

#include <limits>
#include <optional>
#include <vector>

namespace vexalt::render
{
namespace
{
constexpr int minSampleRate = 1000;
constexpr int maxSampleRate = 768000;

RenderError notAudio (const juce::String& name)
{
    return RenderError ("cannot read " + quoted (name) + ": not a WAV, AIFF, FLAC, Ogg or MP3 file that can be decoded");
}

//==============================================================================
// libsndfile reads through these from a stream of the framework's, so files and bytes in memory
// take the same path.
juce::InputStream& streamOf (void* user) { return *static_cast<juce::InputStream*> (user); }

sf_count_t streamLength (void* user) { return streamOf (user).getTotalLength(); }

sf_count_t streamTell (void* user) { return streamOf (user).getPosition(); }

// Returns the new position, or -1 for a target before the start of the stream. With 100 bytes,
// SEEK_END and an offset of -8 give base 100 and position 92, while -101 is refused.
sf_count_t streamSeek (sf_count_t offset, int whence, void* user)
{
    auto& stream = streamOf (user);
    const auto base = whence == SEEK_CUR ? stream.getPosition() : whence == SEEK_END ? stream.getTotalLength() : 0;

    if (offset < -base)
        return -1;

    stream.setPosition (base + offset);
    return stream.getPosition();
}

sf_count_t streamRead (void* destination, sf_count_t count, void* user)
{
    auto& stream = streamOf (user);
    auto* bytes = static_cast<char*> (destination);
    sf_count_t done = 0;

    // A stream may hand over fewer bytes than asked, so the loop goes on until the request is met
    // or read() gives 0 or less.
    while (done < count)
    {
        // InputStream::read takes an int, so a 64-bit count is cut into pieces of at most 2^30
        // bytes before the cast.
        const auto got = stream.read (bytes + done, (int) juce::jmin (count - done, (sf_count_t) (1 << 30)));

        if (got <= 0)
            break;

        done += got;
    }

    return done;
}

sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }

// The functions are matched by position, so their order must stay that of SF_VIRTUAL_IO: length,
// seek, read, write, tell.
SF_VIRTUAL_IO streamCallbacks { streamLength, streamSeek, streamRead, streamWrite, streamTell };

// A file or a block of bytes decoded by libsndfile.
class DecodedSource : public FrameSource
{
public:
    DecodedSource (std::unique_ptr<juce::InputStream> s, const juce::String& n) : stream (std::move (s)), name (n) {}

    // Opens the stream; throws RenderError when libsndfile cannot.
    SF_INFO open()
    {
        // For reading, libsndfile wants the format field at zero before the open; it fills in the
        // details itself.
        SF_INFO info {};
        file.reset (sf_open_virtual (&streamCallbacks, SFM_READ, &info, stream.get()));

        if (file == nullptr)
        {
            if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                throw notAudio (name);

            throw RenderError ("cannot read " + quoted (name) + ": " + sndFileErrorText (nullptr).toLowerCase().toStdString());
        }

        // read() needs this count to size and split its blocks, so open() must come first.
        numChannels = info.channels;
        return info;
    }

    int read (float* const* channels, int numFrames) override
    {
        // Sized for the largest block asked for, once: memory stays flat however long the file.
        interleaved.resize ((size_t) numFrames * (size_t) numChannels);
        const auto got = (int) sf_readf_float (file.get(), interleaved.data(), numFrames);

        // Splits the interleaved samples by channel: in stereo, frame 3 of channel 1 comes from
        // index 3 * 2 + 1 = 7. Frames past `got` in the caller's arrays stay as they were.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < got; ++i)
                channels[ch][i] = interleaved[(size_t) (i * numChannels + ch)];

        return juce::jmax (0, got);
    }

    // The size libsndfile found in the header for the chunk `id` (WAV and AIFF), and its bytes.
    std::optional<juce::uint32> chunkSize (const char* id) const
    {
        SF_CHUNK_INFO chunk {};
        return findChunk (id, chunk) != nullptr ? std::optional<juce::uint32> (chunk.datalen) : std::nullopt;
    }

    juce::MemoryBlock chunkData (const char* id) const
    {
        // A chunk above this size comes back as an empty block, the same answer as for a missing
        // one, so a header with a wild length cannot demand a huge allocation.
        constexpr juce::uint32 largestWanted = 4096;
        SF_CHUNK_INFO chunk {};
        auto* iterator = findChunk (id, chunk);
        juce::MemoryBlock data;

        if (iterator != nullptr && chunk.datalen <= largestWanted)
        {
            data.setSize (chunk.datalen, true);
            chunk.data = data.getData();

            // A failed read empties the block, so that headerClaim, which goes by its size, does
            // not parse the zeros it was filled with.
            if (sf_get_chunk_data (iterator, &chunk) != SF_ERR_NO_ERROR)
                data.reset();
        }

        return data;
    }

private:
    // Puts the length of the chunk found in chunk.datalen; null when there is none or its size
    // cannot be had. The iterator belongs to the libsndfile handle and another lookup may change
    // it, so use it before calling this again.
    SF_CHUNK_ITERATOR* findChunk (const char* id, SF_CHUNK_INFO& chunk) const
    {
        juce::String (id).copyToUTF8 (chunk.id, sizeof (chunk.id));
        chunk.id_size = 4;
        auto* iterator = sf_get_chunk_iterator (file.get(), &chunk);
        return iterator != nullptr && sf_get_chunk_size (iterator, &chunk) == SF_ERR_NO_ERROR ? iterator : nullptr;
    }

    // Declared ahead of `file` so that it is destroyed after it: the handle works through a
    // pointer to this stream for as long as it is open.
    std::unique_ptr<juce::InputStream> stream;
    juce::String name;
    SndFileHandle file;
    int numChannels = 0;
    std::vector<float> interleaved;
};

// Samples already in memory.
class BufferSource : public FrameSource
{
public:
    explicit BufferSource (juce::AudioBuffer<float> b) : buffer (std::move (b)) {}

    int read (float* const* channels, int numFrames) override
    {
        // Shrinks to 0 at the end: 1000 samples read in blocks of 512 give 512, 488, then 0.
        const auto count = juce::jmin (numFrames, buffer.getNumSamples() - position);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::copy (channels[ch], buffer.getReadPointer (ch, position), count);

        position += count;
        return count;
    }

private:
    juce::AudioBuffer<float> buffer;
    int position = 0;
};

//==============================================================================
bool isReadableContainer (int format)
{
    // The mask drops the subtype and endianness bits, so a 16-bit and a float WAV match the same
    // case. Other containers that libsndfile knows, such as AU or CAF, are refused.
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_AIFF:
        case SF_FORMAT_FLAC: case SF_FORMAT_OGG: case SF_FORMAT_MPEG:
            return true;
        default:
            return false;
    }
}

// Called once isReadableContainer has passed the format, so the default case stands for plain WAV
// and WAVEX.
juce::String formatNameOf (int format)
{
    const auto subtype = format & SF_FORMAT_SUBMASK;

    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_OGG:
            return subtype == SF_FORMAT_VORBIS ? "Ogg Vorbis" : subtype == SF_FORMAT_OPUS ? "Ogg Opus"
                 : subtype == SF_FORMAT_FLAC ? "Ogg FLAC" : "Ogg";
        case SF_FORMAT_MPEG: return subtype == SF_FORMAT_MPEG_LAYER_III ? "MP3" : "MPEG";
        default: return "WAV";
    }
}

// Fills in the sample format: bit depth, float or not, and the bytes of a stored frame when the
// samples are stored as they are (in WAV and AIFF) rather than compressed.
void describeSamples (InputFile& input, int format)
{
    struct Stored
    {
        int subtype, bits, bytes;
        bool isFloat;
    };

    // μ-law and A-law keep 8 bits a sample that expand to 16.
    static constexpr Stored uncompressed[] = {
        { SF_FORMAT_PCM_S8, 8, 1, false }, { SF_FORMAT_PCM_U8, 8, 1, false }, { SF_FORMAT_PCM_16, 16, 2, false },
        { SF_FORMAT_PCM_24, 24, 3, false }, { SF_FORMAT_PCM_32, 32, 4, false }, { SF_FORMAT_FLOAT, 32, 4, true },
        { SF_FORMAT_DOUBLE, 64, 8, true }, { SF_FORMAT_ULAW, 16, 1, false }, { SF_FORMAT_ALAW, 16, 1, false },
    };

    const auto subtype = format & SF_FORMAT_SUBMASK;
    const auto container = format & SF_FORMAT_TYPEMASK;
    // FLAC can carry a subtype from the table, such as PCM_24, yet its frames have no fixed stored
    // size. A stereo 24-bit WAV gets 3 * 2 = 6 bytes a frame, the same samples in FLAC get 0.
    const auto storedAsIs = container != SF_FORMAT_FLAC && container != SF_FORMAT_OGG && container != SF_FORMAT_MPEG;

    for (const auto& s : uncompressed)
    {
        if (s.subtype == subtype)
        {
            input.bitsPerSample = s.bits;
            input.isFloat = s.isFloat;
            input.bytesPerFrame = storedAsIs ? s.bytes * input.numChannels : 0;
            return;
        }
    }

    const auto lossy = subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS || subtype == SF_FORMAT_MPEG_LAYER_I
                    || subtype == SF_FORMAT_MPEG_LAYER_II || subtype == SF_FORMAT_MPEG_LAYER_III;
    input.bitsPerSample = lossy ? 0 : 16; // the other codecs (ADPCM and the like) decode to 16 bits
}

// What the header says the file holds, for the warning when it disagrees with what is decoded
// (libsndfile bounds its own count by the file's length, and reads a WAV whose RIFF and data
// lengths were never filled in, 8 and 0, to the end of the file): the data chunk's length in WAV
// (in RF64 the one in the ds64 chunk, when the data chunk defers to it), the common chunk's
// frame count in AIFF. It never decides how much is rendered.
std::optional<juce::int64> headerClaim (const DecodedSource& source, int format, int bytesPerFrame)
{
    const auto container = format & SF_FORMAT_TYPEMASK;

    if (container == SF_FORMAT_AIFF)
    {
        // The common chunk starts with a 2-byte channel count, followed by the 4-byte big-endian
        // frame count, hence the 6 bytes needed and the offset of 2.
        const auto common = source.chunkData ("COMM");

        if (common.getSize() < 6)
            return std::nullopt;

        return (juce::int64) juce::ByteOrder::bigEndianInt (static_cast<const char*> (common.getData()) + 2);
    }

    const auto dataSize = source.chunkSize ("data");

    if (! dataSize.has_value())
        return std::nullopt;

    auto bytes = (juce::uint64) *dataSize;

    // All bits set in the 32-bit size is the RF64 sign that the real one is in ds64, where it is
    // the second 8-byte field: offset 8, with 16 bytes needed to reach its end.
    if (container == SF_FORMAT_RF64 && *dataSize == 0xffffffffu)
    {
        const auto ds64 = source.chunkData ("ds64");

        if (ds64.getSize() >= 16)
            bytes = juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (ds64.getData()) + 8);
    }

    // The caller makes sure that bytesPerFrame is above 0. 48000 bytes at 4 a frame make 12000
    // frames, and a partial frame at the end is dropped; the cap keeps a huge count from turning
    // negative in the signed type.
    return (juce::int64) juce::jmin (bytes / (juce::uint64) bytesPerFrame, (juce::uint64) std::numeric_limits<juce::int64>::max());
}

void checkLayout (const InputFile& input)
{
    if (input.numChannels < 1)
        throw RenderError ("cannot read " + quoted (input.name) + ": the file is damaged (no channels)");

    if (input.numChannels > 2)
        throw RenderError (quoted (input.name) + " has " + std::to_string (input.numChannels)
                           + " channels: only mono and stereo files can be rendered");

    if (input.sampleRate < minSampleRate || input.sampleRate > maxSampleRate)
        throw RenderError (quoted (input.name) + " has an unsupported sample rate of "
                           + juce::String (input.sampleRate, 0).toStdString() + " Hz");
}
} // namespace

InputFile openInputStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    jassert (stream != nullptr);
    auto source = std::make_unique<DecodedSource> (std::move (stream), name);
    const auto info = source->open();

    if (! isReadableContainer (info.format))
        throw notAudio (name);

    InputFile input;
    input.name = name;
    input.formatName = formatNameOf (info.format);
    input.sampleRate = info.samplerate;
    input.numChannels = info.channels;
    checkLayout (input);
    describeSamples (input, info.format);

    // The frames rendered are the ones libsndfile decodes, to the end. Its count is for the
    // progress shown; the header's claim only for the warning when the two disagree.
    const auto unknown = info.frames < 0 || info.frames == SF_COUNT_MAX;
    input.expectedFrames = unknown ? -1 : (juce::int64) info.frames;

    // bytesPerFrame is also 0 for ADPCM in a WAV, so such files take the second branch with the
    // compressed ones. Where libsndfile cannot tell their count, declaredFrames stays empty and no
    // warning follows.
    if (input.bytesPerFrame > 0)
        input.declaredFrames = headerClaim (*source, info.format, input.bytesPerFrame);
    else if (! unknown)
        input.declaredFrames = (juce::int64) info.frames;

    // Moved last, because headerClaim still reads chunks through it.
    input.source = std::move (source);
    return input;
}

InputFile openInputFile (const juce::File& file)
{
    const auto name = file.getFullPathName();

    // A folder also fails existsAsFile, so this test comes first to give the more exact message.
    if (file.isDirectory())
        throw RenderError ("cannot read " + quoted (name) + ": it is a folder");

    if (! file.existsAsFile())
        throw RenderError ("cannot read " + quoted (name) + ": no such file");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        throw RenderError ("cannot read " + quoted (name) + ": " + stream->getStatus().getErrorMessage().toStdString());

    return openInputStream (std::move (stream), name);
}

InputFile openInputBuffer (juce::AudioBuffer<float> samples, double sampleRate, const juce::String& name)
{
    InputFile input;
    input.name = name;
    input.formatName = "generated";
    input.sampleRate = sampleRate;
    // Taken before `samples` is moved into the BufferSource below, after which its size can't be
    // relied on.
    input.numChannels = samples.getNumChannels();
    input.bitsPerSample = 32;
    input.isFloat = true;
    input.expectedFrames = samples.getNumSamples();
    input.declaredFrames = input.expectedFrames;
    input.source = std::make_unique<BufferSource> (std::move (samples));
    return input;
}

juce::StringArray readableFormatNames()
{
    struct Candidate
    {
        const char* name;
        int format;
    };

    // sf_format_check judges a whole description, not just a container, so each name is paired
    // with a subtype here and given two channels and 48000 Hz below.
    static constexpr Candidate candidates[] = {
        { "WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },       { "RF64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16 },
        { "AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },     { "FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS }, { "Ogg Opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
        { "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
    };

    juce::StringArray names;

    for (const auto& candidate : candidates)
    {
        SF_INFO info {};
        info.format = candidate.format;
        info.channels = 2;
        info.samplerate = 48000;

        if (sf_format_check (&info) != 0)
            names.add (candidate.name);
    }

    return names;
}

juce::String describeHeaderMismatch (const InputFile& input, juce::int64 framesHeld)
{
    if (! input.declaredFrames.has_value() || *input.declaredFrames == framesHeld)
        return {};

    const auto start = "warning: the header of " + juce::String (quoted (input.name)) + " claims "
                       + juce::String (*input.declaredFrames) + " sample frames but the file holds " + juce::String (framesHeld);

    // A claim of 48000 with 30000 frames held takes this branch; a claim of 0 with 30000 held,
    // from a data length never filled in, takes the one after.
    if (*input.declaredFrames > framesHeld)
        return start + " (cut short, or still being recorded?): rendered those";

    return start + " (its header never finished, as a recorder that stopped short leaves it?): rendered all of them";
}

} // namespace vexalt::render
