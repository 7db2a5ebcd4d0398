#include "AudioInput.h"

#include <cstring>
#include <limits>
#include <optional>

namespace vexalt::render
{
namespace
{
std::string quoted (const juce::String& text) { return "'" + text.toStdString() + "'"; }

constexpr double minSampleRate = 1000.0;
constexpr double maxSampleRate = 768000.0;

// What the header scan keeps of a file: enough to write a clean header of the same format.
struct AudioLayout
{
    enum class Container { wav, aiff, aifc };

    Container container = Container::wav;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    juce::uint32 wavSampleRate = 0;     // WAV: whole hertz
    std::uint8_t aiffSampleRate[10] {}; // AIFF: the 80-bit extended number, as stored
    juce::uint32 aifcCompression = 0;   // AIFF-C: the compression type, as stored

    juce::int64 dataStart = 0;       // where the first sample frame starts in the file
    juce::int64 declaredFrames = 0;  // what the header claims
    juce::int64 availableFrames = 0; // what the file really holds (never more than declared)

    int bytesPerFrame() const { return numChannels * bitsPerSample / 8; }
};

juce::uint32 fourCC (const char* text)
{
    return (juce::uint32) (std::uint8_t) text[0] << 24 | (juce::uint32) (std::uint8_t) text[1] << 16
         | (juce::uint32) (std::uint8_t) text[2] << 8 | (juce::uint32) (std::uint8_t) text[3];
}

juce::String fourCCText (juce::uint32 code)
{
    juce::String text;

    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = (char) ((code >> shift) & 0xff);
        text << (c >= 0x20 && c < 0x7f ? juce::String::charToString ((juce::juce_wchar) c) : juce::String ("?"));
    }

    return text;
}

// Reads exactly `size` bytes at `position`, or reports that the file ends first.
bool readAt (juce::InputStream& in, juce::int64 position, void* dest, int size)
{
    return in.setPosition (position) && in.getPosition() == position && in.read (dest, size) == size;
}

juce::uint32 bigEndian32 (const std::uint8_t* p) { return juce::ByteOrder::bigEndianInt (p); }
juce::uint16 bigEndian16 (const std::uint8_t* p) { return juce::ByteOrder::bigEndianShort (p); }
juce::uint32 littleEndian32 (const std::uint8_t* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint16 littleEndian16 (const std::uint8_t* p) { return juce::ByteOrder::littleEndianShort (p); }

class HeaderScanner
{
public:
    HeaderScanner (juce::InputStream& s, const juce::String& n) : in (s), name (n), fileSize (s.getTotalLength()) {}

    AudioLayout scan()
    {
        std::uint8_t head[12];

        if (fileSize < 12 || ! readAt (in, 0, head, 12))
            throw notAudio();

        const auto riff = bigEndian32 (head), form = bigEndian32 (head + 8);

        if ((riff == fourCC ("RIFF") || riff == fourCC ("RF64")) && form == fourCC ("WAVE"))
            scanWav (riff == fourCC ("RF64"));
        else if (riff == fourCC ("FORM") && (form == fourCC ("AIFF") || form == fourCC ("AIFC")))
            scanAiff (form == fourCC ("AIFC"));
        else
            throw notAudio();

        checkSampleFormat();
        countFrames();
        return layout;
    }

private:
    RenderError notAudio() const
    {
        return RenderError ("cannot read " + quoted (name) + ": not a WAV or AIFF file that can be decoded");
    }

    RenderError damaged (const std::string& what) const
    {
        return RenderError ("cannot read " + quoted (name) + ": the file is damaged (" + what + ")");
    }

    // Calls visit (id, size, bodyStart) for every chunk header inside the file, stopping at the
    // file's end or when visit returns false. The container's own length is not trusted: files
    // still being recorded carry a placeholder there.
    template <typename Visitor>
    void forEachChunk (bool bigEndianSizes, Visitor&& visit)
    {
        for (juce::int64 position = 12; position + 8 <= fileSize;)
        {
            std::uint8_t header[8];

            if (! readAt (in, position, header, 8))
                return;

            const auto size = bigEndianSizes ? bigEndian32 (header + 4) : littleEndian32 (header + 4);

            if (! visit (bigEndian32 (header), size, position + 8))
                return;

            position += 8 + (juce::int64) size + (juce::int64) (size & 1);
        }
    }

    void scanWav (bool isRf64)
    {
        layout.container = AudioLayout::Container::wav;
        std::optional<juce::uint64> rf64DataSize;
        std::optional<juce::uint64> dataSize;
        bool haveFormat = false;

        forEachChunk (false, [&] (juce::uint32 id, juce::uint32 size, juce::int64 body)
        {
            if (id == fourCC ("ds64") && isRf64 && size >= 28)
            {
                std::uint8_t ds64[16];

                if (readAt (in, body, ds64, 16))
                    rf64DataSize = (juce::uint64) littleEndian32 (ds64 + 8) | (juce::uint64) littleEndian32 (ds64 + 12) << 32;
            }
            else if (id == fourCC ("fmt ") && ! haveFormat)
            {
                readWavFormat (size, body);
                haveFormat = true;
            }
            else if (id == fourCC ("data") && ! dataSize.has_value())
            {
                layout.dataStart = body;
                dataSize = (isRf64 && size == 0xffffffffu && rf64DataSize.has_value()) ? *rf64DataSize : (juce::uint64) size;
            }

            return ! (haveFormat && dataSize.has_value());
        });

        if (! haveFormat)
            throw damaged ("no format chunk");

        if (! dataSize.has_value())
            throw damaged ("no data chunk");

        declaredBytes = *dataSize;
    }

    void readWavFormat (juce::uint32 size, juce::int64 body)
    {
        constexpr int pcm = 1, ieeeFloat = 3, extensible = 0xfffe;
        std::uint8_t fmt[26] {};

        if (size < 16 || ! readAt (in, body, fmt, size >= 26 ? 26 : 16))
            throw damaged ("format chunk too short");

        auto tag = (int) littleEndian16 (fmt);

        // The extensible form names its encoding in the first two bytes of its sub-format GUID.
        if (tag == extensible)
        {
            if (size < 26)
                throw damaged ("format chunk too short");

            tag = (int) littleEndian16 (fmt + 24);
        }

        if (tag != pcm && tag != ieeeFloat)
            throw RenderError ("cannot read " + quoted (name) + ": compressed WAV encoding (format tag "
                               + std::to_string (tag) + ") is not supported, only PCM and float");

        layout.numChannels = (int) littleEndian16 (fmt + 2);
        layout.wavSampleRate = littleEndian32 (fmt + 4);
        layout.bitsPerSample = (int) littleEndian16 (fmt + 14);
        layout.isFloat = tag == ieeeFloat;
    }

    void scanAiff (bool isAifc)
    {
        layout.container = isAifc ? AudioLayout::Container::aifc : AudioLayout::Container::aiff;
        layout.aifcCompression = fourCC ("NONE");
        bool haveCommon = false, haveSound = false;

        forEachChunk (true, [&] (juce::uint32 id, juce::uint32 size, juce::int64 body)
        {
            if (id == fourCC ("COMM") && ! haveCommon)
            {
                readAiffCommon (size, body, isAifc);
                haveCommon = true;
            }
            else if (id == fourCC ("SSND") && ! haveSound)
            {
                std::uint8_t offsets[8];

                if (size < 8 || ! readAt (in, body, offsets, 8))
                    throw damaged ("sound chunk too short");

                // The sample data starts `offset` bytes after the chunk's two header fields.
                const auto offset = (juce::int64) bigEndian32 (offsets);
                layout.dataStart = body + 8 + offset;
                soundChunkEnd = body + (juce::int64) size;
                haveSound = true;
            }

            return ! (haveCommon && haveSound);
        });

        if (! haveCommon)
            throw damaged ("no common chunk");

        if (! haveSound)
            throw damaged ("no sound data chunk");
    }

    void readAiffCommon (juce::uint32 size, juce::int64 body, bool isAifc)
    {
        std::uint8_t comm[22] {};
        const auto hasCompression = isAifc && size >= 22;

        if (size < 18 || ! readAt (in, body, comm, hasCompression ? 22 : 18))
            throw damaged ("common chunk too short");

        layout.numChannels = (int) bigEndian16 (comm);
        aiffFrames = bigEndian32 (comm + 2);
        layout.bitsPerSample = (int) bigEndian16 (comm + 6);
        std::memcpy (layout.aiffSampleRate, comm + 8, 10);

        if (! hasCompression)
            return;

        const auto compression = bigEndian32 (comm + 18);
        const auto isFloat = compression == fourCC ("fl32") || compression == fourCC ("FL32");

        if (compression != fourCC ("NONE") && compression != fourCC ("twos") && compression != fourCC ("sowt") && ! isFloat)
            throw RenderError ("cannot read " + quoted (name) + ": compressed AIFF-C encoding '"
                               + fourCCText (compression).toStdString() + "' is not supported, only PCM and float");

        layout.aifcCompression = compression;
        layout.isFloat = isFloat;
    }

    void checkSampleFormat() const
    {
        const auto bits = layout.bitsPerSample;

        if (layout.numChannels < 1)
            throw damaged ("no channels");

        if (layout.numChannels > 2)
            throw RenderError (quoted (name) + " has " + std::to_string (layout.numChannels)
                               + " channels: only mono and stereo files can be rendered");

        if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || (layout.isFloat && bits != 32))
            throw RenderError ("cannot read " + quoted (name) + ": " + std::to_string (bits) + "-bit "
                               + (layout.isFloat ? "float " : "") + "samples are not supported (8, 16, 24 or 32 bits)");
    }

    void countFrames()
    {
        const auto frameBytes = (juce::int64) layout.bytesPerFrame();
        auto dataEnd = fileSize;

        if (layout.container == AudioLayout::Container::wav)
        {
            const auto limit = (juce::uint64) std::numeric_limits<juce::int64>::max();
            layout.declaredFrames = (juce::int64) (juce::jmin (declaredBytes, limit) / (juce::uint64) frameBytes);
        }
        else
        {
            // The common chunk counts the frames; they must also lie inside the sound chunk.
            layout.declaredFrames = (juce::int64) aiffFrames;
            dataEnd = juce::jmin (dataEnd, soundChunkEnd);
        }

        auto held = juce::jmax ((juce::int64) 0, dataEnd - layout.dataStart) / frameBytes;

        if (layout.container != AudioLayout::Container::wav)
            held = juce::jmin (held, (juce::int64) std::numeric_limits<juce::int32>::max()); // the reader's limit

        layout.availableFrames = juce::jmin (layout.declaredFrames, held);
    }

    juce::InputStream& in;
    juce::String name;
    juce::int64 fileSize;
    AudioLayout layout;
    juce::uint64 declaredBytes = 0;   // WAV: the data chunk's length
    juce::uint32 aiffFrames = 0;      // AIFF: the common chunk's frame count
    juce::int64 soundChunkEnd = 0;    // AIFF: where the sound chunk says it ends
};

//==============================================================================
void append32 (juce::MemoryOutputStream& out, juce::uint32 value, bool bigEndian)
{
    if (bigEndian)
        out.writeIntBigEndian ((int) value);
    else
        out.writeInt ((int) value);
}

void appendId (juce::MemoryOutputStream& out, const char* id) { out.write (id, 4); }

// A header the framework's reader accepts, describing exactly the frames the file holds.
juce::MemoryBlock makeCleanHeader (const AudioLayout& layout)
{
    const auto dataBytes = (juce::uint64) layout.availableFrames * (juce::uint64) layout.bytesPerFrame();
    juce::MemoryOutputStream out;

    if (layout.container == AudioLayout::Container::wav)
    {
        const auto rf64 = dataBytes > 0xffff0000ull;
        appendId (out, rf64 ? "RF64" : "RIFF");
        append32 (out, rf64 ? 0xffffffffu : (juce::uint32) (4 + 8 + 16 + 8 + dataBytes), false);
        appendId (out, "WAVE");

        if (rf64)
        {
            appendId (out, "ds64");
            append32 (out, 28, false);
            out.writeInt64 ((juce::int64) (4 + 8 + 28 + 8 + 16 + 8 + dataBytes));
            out.writeInt64 ((juce::int64) dataBytes);
            out.writeInt64 (layout.availableFrames);
            append32 (out, 0, false);
        }

        const auto frameBytes = (juce::uint32) layout.bytesPerFrame();
        appendId (out, "fmt ");
        append32 (out, 16, false);
        out.writeShort ((short) (layout.isFloat ? 3 : 1));
        out.writeShort ((short) layout.numChannels);
        append32 (out, layout.wavSampleRate, false);
        append32 (out, layout.wavSampleRate * frameBytes, false);
        out.writeShort ((short) frameBytes);
        out.writeShort ((short) layout.bitsPerSample);
        appendId (out, "data");
        append32 (out, rf64 ? 0xffffffffu : (juce::uint32) dataBytes, false);
        return out.getMemoryBlock();
    }

    const auto isAifc = layout.container == AudioLayout::Container::aifc;
    const auto commonSize = isAifc ? 24u : 18u; // AIFF-C adds the compression type and an empty name
    appendId (out, "FORM");
    append32 (out, (juce::uint32) (4 + 8 + commonSize + 8 + 8 + dataBytes), true);
    appendId (out, isAifc ? "AIFC" : "AIFF");
    appendId (out, "COMM");
    append32 (out, commonSize, true);
    out.writeShortBigEndian ((short) layout.numChannels);
    append32 (out, (juce::uint32) layout.availableFrames, true);
    out.writeShortBigEndian ((short) layout.bitsPerSample);
    out.write (layout.aiffSampleRate, 10);

    if (isAifc)
    {
        append32 (out, layout.aifcCompression, true);
        out.writeShort (0);
    }

    appendId (out, "SSND");
    append32 (out, (juce::uint32) (8 + dataBytes), true);
    append32 (out, 0, true); // offset
    append32 (out, 0, true); // block size
    return out.getMemoryBlock();
}

// The clean header followed by the sample data, read from the original stream on demand.
class SplicedStream : public juce::InputStream
{
public:
    SplicedStream (juce::MemoryBlock headerBytes, std::unique_ptr<juce::InputStream> sourceStream,
                   juce::int64 sourceDataStart, juce::int64 numDataBytes)
        : header (std::move (headerBytes)), source (std::move (sourceStream)),
          dataStart (sourceDataStart), dataBytes (numDataBytes)
    {
    }

    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + dataBytes; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit ((juce::int64) 0, getTotalLength(), newPosition);
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*> (destBuffer);
        const auto headerSize = (juce::int64) header.getSize();
        int done = 0;

        if (maxBytesToRead <= 0)
            return 0;

        if (position < headerSize)
        {
            const auto n = (int) juce::jmin ((juce::int64) maxBytesToRead, headerSize - position);
            std::memcpy (dest, static_cast<const char*> (header.getData()) + position, (size_t) n);
            done += n;
            position += n;
        }

        const auto wanted = (int) juce::jmin ((juce::int64) (maxBytesToRead - done), getTotalLength() - position);

        if (wanted > 0 && source->setPosition (dataStart + position - headerSize))
        {
            // A file that shrinks while it is read gives fewer bytes; the reader fills in silence.
            const auto got = source->read (dest + done, wanted);

            if (got > 0)
            {
                done += got;
                position += got;
            }
        }

        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> source;
    juce::int64 dataStart, dataBytes;
    juce::int64 position = 0;
};

juce::String shortFormatName (const juce::AudioFormatReader& reader)
{
    return reader.getFormatName().upToFirstOccurrenceOf (" ", false, false);
}

void checkDecodable (const InputFile& input)
{
    const auto& reader = *input.reader;

    if (reader.sampleRate < minSampleRate || reader.sampleRate > maxSampleRate)
        throw RenderError (quoted (input.name) + " has an unsupported sample rate of "
                           + juce::String (reader.sampleRate, 0).toStdString() + " Hz");

    if (reader.lengthInSamples != input.numFrames || reader.numChannels < 1 || reader.numChannels > 2)
        throw RenderError ("cannot read " + quoted (input.name) + ": the file is damaged");
}
} // namespace

InputFile openInputStream (std::unique_ptr<juce::InputStream> stream, const juce::String& name)
{
    jassert (stream != nullptr);
    const auto layout = HeaderScanner (*stream, name).scan();
    const auto dataBytes = layout.availableFrames * layout.bytesPerFrame();

    auto* spliced = new SplicedStream (makeCleanHeader (layout), std::move (stream), layout.dataStart, dataBytes);
    std::unique_ptr<juce::AudioFormat> format;

    if (layout.container == AudioLayout::Container::wav)
        format = std::make_unique<juce::WavAudioFormat>();
    else
        format = std::make_unique<juce::AiffAudioFormat>();

    InputFile input;
    input.name = name;
    input.reader.reset (format->createReaderFor (spliced, true));

    if (input.reader == nullptr)
        throw RenderError ("cannot read " + quoted (name) + ": not a WAV or AIFF file that can be decoded");

    input.formatName = shortFormatName (*input.reader);
    input.numFrames = layout.availableFrames;
    input.declaredFrames = layout.declaredFrames;
    checkDecodable (input);
    return input;
}

InputFile openInputFile (const juce::File& file)
{
    const auto name = file.getFullPathName();

    if (file.isDirectory())
        throw RenderError ("cannot read " + quoted (name) + ": it is a folder");

    if (! file.existsAsFile())
        throw RenderError ("cannot read " + quoted (name) + ": no such file");

    auto stream = std::make_unique<juce::FileInputStream> (file);

    if (stream->failedToOpen())
        throw RenderError ("cannot read " + quoted (name) + ": " + stream->getStatus().getErrorMessage().toStdString());

    return openInputStream (std::move (stream), name);
}

InputFile openInputMemory (juce::MemoryBlock wavData, const juce::String& name)
{
    return openInputStream (std::make_unique<juce::MemoryInputStream> (std::move (wavData)), name);
}

juce::String describeMissingAudio (const InputFile& input)
{
    if (input.declaredFrames <= input.numFrames)
        return {};

    return "warning: the header of " + juce::String (quoted (input.name)) + " claims " + juce::String (input.declaredFrames)
           + " sample frames but the file holds " + juce::String (input.numFrames)
           + " (cut short, or still being recorded?): rendering those";
}

} // namespace vexalt::render
