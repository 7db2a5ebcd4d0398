// Runs vexalt-render as a user would, in a scratch folder, and checks what it leaves behind
// against the processor driven directly in this process.

#include "JuceCompat.h"
#include "PluginProcessor.h"
#include "ProcessorTestUtils.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// The path is compiled in through a macro, so the tests need no search path or environment
// variable. SetUp checks that a file is really there before a test body starts it.
const juce::File renderTool (VEXALT_RENDER_PATH);

// The sanitizer builds' tools keep shadow memory and quarantines of their own: their resident
// size says little about the renderer's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// GCC announces the sanitizers by the macros tested first, Clang through __has_feature. The
// question sits in a nested #if because a preprocessor without __has_feature could not parse the
// call, even behind a defined() check joined by &&.
constexpr bool sanitizerBuild = true;
#else
constexpr bool sanitizerBuild = false;
#endif
#else
// A compiler with neither way of telling counts as a plain build, so the memory limit in the long
// render test applies there.
constexpr bool sanitizerBuild = false;
#endif

// What run() hands back from one finished run of the tool: its exit code and all the text it
// wrote. The texts are read into memory, so a later run that overwrites the capture files does not
// change an earlier result.
struct RunResult
{
    // -1 cannot be mistaken for a real exit code, which lies between 0 and 255. It is also what
    // run() stores when the command did not end by a normal exit.
    int exitCode = -1;
    juce::String out, err;
};

// Makes one shell word of any text, so that spaces, ampersands and the like in paths and program
// names reach the tool unchanged. Both the command lines built by run() and the nested one for
// script(1) depend on it.
juce::String shellQuote (const juce::String& text)
{
    // Nothing is special to the shell between single quotes except the closing quote itself. A
    // quote in the text therefore ends the quoted part, adds an escaped quote and opens a new
    // part: it's becomes 'it'\''s'.
    return "'" + text.replace ("'", "'\\''") + "'";
}

// WAV and AIFF are written by the framework, the rest by libsndfile (the framework here has
// no FLAC, Ogg or MP3): RF64, μ-law WAV, FLAC, Ogg Vorbis and MP3.
enum class Format { wav, aiff, rf64, ulaw, flac, vorbis, mp3 };

// One row of the table that ties a Format to its file extension, to the name expected in the
// tool's summary and to the way the test file is written.
struct FormatInfo
{
    Format format;
    const char* extension;
    // RenderFormats looks for this text between an opening bracket and a comma on the summary's
    // input line. RenderCutCompressed also uses it as a test name, where GoogleTest takes no
    // spaces, so "Ogg Vorbis" could not be added there as it stands.
    const char* summaryName; // what the renderer's summary calls it
    // Zero for WAV and AIFF, which writeAudio sends to the framework's writers. A value that names
    // a container but no sample encoding is completed from the bit depth in writeWithSndFile.
    int sndFileFormat;       // its libsndfile format, for those written by libsndfile
};

// RF64 and FLAC leave the encoding open, so the case's bit depth decides it. The μ-law, Vorbis and
// MP3 rows fix their own encoding, and the bit depth of a case has no effect on what is written
// for them.
constexpr FormatInfo formatTable[] = {
    { Format::wav, "wav", "WAV", 0 },
    { Format::aiff, "aiff", "AIFF", 0 },
    { Format::rf64, "wav", "RF64", SF_FORMAT_RF64 },
    { Format::ulaw, "wav", "WAV", SF_FORMAT_WAV | SF_FORMAT_ULAW },
    { Format::flac, "flac", "FLAC", SF_FORMAT_FLAC },
    { Format::vorbis, "ogg", "Ogg Vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    { Format::mp3, "mp3", "MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
};

// Looks the row up by its format rather than by position, so the order of the table is free. The
// reference stays valid for the whole program, since the table is static.
const FormatInfo& infoOf (Format format)
{
    for (const auto& info : formatTable)
        if (info.format == format)
            return info;

    // A format without a row falls back to the first one, WAV. A new Format value therefore needs
    // its own row, or its tests would quietly write and expect WAV.
    return formatTable[0];
}

// The decoded form in which the tests compare files, whichever reader produced it. A default one,
// with no samples and a rate of zero, stands for a file that could not be read, so the callers'
// checks on sample counts fail on it.
struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    bool isFloat = false;
    // The wording is that of the reader that opened the file, framework or libsndfile, so the
    // tests look for the container's name inside it and ignore case instead of comparing whole
    // strings.
    juce::String formatName;
};

// Lets a unique_ptr own a libsndfile handle. unique_ptr calls its deleter only for a non-null
// pointer, so a failed sf_open needs no special care. For a file being written, closing is also
// what completes it on disk.
struct SndFileCloser
{
    void operator() (SNDFILE* f) const { sf_close (f); }
};

using SndFileHandle = std::unique_ptr<SNDFILE, SndFileCloser>;

// Decodes a whole file in one call, then splits the interleaved frames into one row per channel.
// It serves readAudio as the fallback, and the quantisation test directly.
AudioFile readWithSndFile (const juce::File& file)
{
    // libsndfile looks at the format field on opening for reading and expects zero there unless
    // the file is headerless, so the structure has to start cleared.
    SF_INFO info {};
    const SndFileHandle handle (sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info));

    // This function returns a value, so GoogleTest's ASSERT macros cannot be used in it. An empty
    // result is the signal that the file did not open.
    if (handle == nullptr || info.channels < 1)
        return {};

    // The room comes from the header's frame count, but what follows is sized by the number of
    // frames actually decoded. A FLAC file cut in half still claims its full length, and the tests
    // need the shorter, true count.
    std::vector<float> interleaved ((size_t) info.frames * (size_t) info.channels);
    const auto got = (int) sf_readf_float (handle.get(), interleaved.data(), info.frames);

    AudioFile result;
    result.samples.setSize (info.channels, got);

    // Interleaved data holds a full frame at a time, so frame i of channel ch is at i * channels +
    // ch. In stereo the right sample of frame 3 is at index 3 * 2 + 1 = 7.
    for (int ch = 0; ch < info.channels; ++ch)
        for (int i = 0; i < got; ++i)
            result.samples.setSample (ch, i, interleaved[(size_t) (i * info.channels + ch)]);

    // The low bits of the format word give the sample encoding, the type bits the container. The
    // container part is used further down to ask for a name.
    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    result.sampleRate = info.samplerate;
    result.isFloat = subtype == SF_FORMAT_FLOAT;
    // Encodings other than 8, 16 or 24 bit PCM are all reported as 32 bits. That is right for
    // float, but for a lossy encoding the number says nothing about the file.
    result.bitsPerSample = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 ? 8
                         : subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : 32;
    // The query needs no open file, hence the null handle. libsndfile finds the entry by the
    // container bits alone, so the encoding must be masked off first, and fills in the name.
    SF_FORMAT_INFO major { info.format & SF_FORMAT_TYPEMASK, nullptr, nullptr };
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, sizeof (major));
    result.formatName = major.name;
    return result;
}

// WAV and AIFF through the framework's reader (a second opinion on what libsndfile wrote);
// what it cannot read through libsndfile.
AudioFile readAudio (const juce::File& file)
{
    // The basic formats are the ones compiled into the framework. A FLAC, Ogg or MP3 file finds no
    // reader among them here, which is what leads to the libsndfile route below.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    if (reader == nullptr)
        return readWithSndFile (file);

    AudioFile result;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    // The arguments are the first destination sample, the number of samples, the first source
    // sample, and a flag for each of left and right. Whole-number files are converted to floats
    // between -1 and 1, so tests compare all bit depths on one scale.
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bitsPerSample = (int) reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    return result;
}

// Writes a test input through libsndfile. The ASSERT macros return from this function only: after
// a failure the test is marked as failed, yet its body goes on, usually to fail again on the
// missing file.
void writeWithSndFile (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits,
                       Format format)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = samples.getNumChannels();
    info.format = infoOf (format).sndFileFormat;

    // An encoding of zero means that the table left it open. Here 24 bits gives 24-bit PCM and
    // every other depth gives 16-bit, so a case asking for 8 bits in FLAC would get 16.
    if ((info.format & SF_FORMAT_SUBMASK) == 0)
        info.format |= bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16;

    // Debian's libsndfile is built with mpg123 and LAME: MP3 is one of the renderer's inputs.
    ASSERT_NE (sf_format_check (&info), 0) << "this libsndfile cannot write " << infoOf (format).summaryName;

    file.deleteFile();
    const SndFileHandle handle (sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info));
    ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);

    // libsndfile takes frames with their channels side by side, while the buffer keeps each
    // channel apart. The index is the one readWithSndFile uses to take them apart again.
    std::vector<float> interleaved ((size_t) samples.getNumSamples() * (size_t) info.channels);

    for (int ch = 0; ch < info.channels; ++ch)
        for (int i = 0; i < samples.getNumSamples(); ++i)
            interleaved[(size_t) (i * info.channels + ch)] = samples.getSample (ch, i);

    // The count is in frames, not single samples, and a short write fails the test. The handle
    // closes as the function returns, so the file is complete before the tool is started on it.
    ASSERT_EQ (sf_writef_float (handle.get(), interleaved.data(), samples.getNumSamples()), samples.getNumSamples());
}

// The one way in which most tests make input files. It chooses between libsndfile and the
// framework's own writers by format, and WAV is the default because most tests do not care about
// the container.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits,
                 Format format = Format::wav)
{
    if (format != Format::wav && format != Format::aiff)
    {
        writeWithSndFile (file, samples, sampleRate, bits, format);
        return;
    }

    // JUCE opens an output stream on an existing file at its end. Without the deletion a second
    // write under the same name would add to the old file instead of replacing it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);

    std::unique_ptr<juce::AudioFormat> audioFormat;

    if (format == Format::wav)
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    else
        audioFormat = std::make_unique<juce::AiffAudioFormat>();

    // The format's writer works on the general stream type, so ownership moves from the file
    // stream's pointer into one of the base type first.
    std::unique_ptr<juce::OutputStream> output = std::move (stream);
    auto writer = vexalt::compat::createWriter (*audioFormat, output, sampleRate, samples.getNumChannels(), bits);
    ASSERT_NE (writer, nullptr);
    // JUCE's WAV and AIFF writers fill in the lengths in the header when they are destroyed. The
    // writer here goes away at the end of the function, before a test hands the file to the tool.
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

// Tone bursts that switch between loud and quiet every quarter second, with a little noise,
// so the compressor both clamps down and lets go.
juce::AudioBuffer<float> makeTestSignal (int numChannels, double seconds, double sampleRate)
{
    // The length is cut to whole samples: 1.3 s at 44100 Hz gives 57330. Tests that rely on an
    // exact count check it after writing.
    const auto numSamples = (int) (seconds * sampleRate);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The fixed seed makes every call with the same arguments return the same signal. The
    // generator is shared by the channels and runs on from one to the next, so their noise
    // differs.
    juce::Random random (1234);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = i / sampleRate;
            // t * 4 counts quarter seconds. At 0.1 s it is 0.4, cut to 0, which is even and loud;
            // at 0.3 s it is 1.2, cut to 1, which is odd and quiet.
            const auto level = ((int) (t * 4.0)) % 2 == 0 ? 0.85 : 0.08;
            // The first channel carries 110 Hz and the second 220 Hz, so a render that swapped or
            // merged channels would not match the expected samples.
            const auto tone = std::sin (juce::MathConstants<double>::twoPi * 110.0 * (ch + 1) * t);
            // Tone and noise together reach at most 0.94 + 0.05 = 0.99 of the level, about 0.84 in
            // a loud burst. The input therefore stays below full scale, and any clipping seen
            // later comes from the processing.
            buffer.setSample (ch, i, (float) (level * (0.94 * tone + 0.05 * (random.nextDouble() * 2.0 - 1.0))));
        }
    }

    return buffer;
}

// Sets a parameter from a value in its own unit, as --set does, where the host-facing call wants a
// position from 0 to 1. The range conversion also limits the value, so 25 for a threshold that
// ends at 10 gives 10. The id has to be that of an existing parameter.
void setPlainValue (VexaltAudioProcessor& processor, const char* id, float value)
{
    processor.apvts.getParameter (id)->setValueNotifyingHost (processor.apvts.getParameterRange (id).convertTo0to1 (value));
}

using Setup = std::function<void (VexaltAudioProcessor&)>;

// What a host would do with the same file: the layout of the file, blocks of blockSize,
// a short last block.
juce::AudioBuffer<float> processInProcess (const juce::AudioBuffer<float>& input, double sampleRate, int blockSize,
                                           const Setup& setup)
{
    // A new processor for every call, so no envelope or filter memory from an earlier comparison
    // reaches this one.
    VexaltAudioProcessor processor;

    // An empty Setup, which is what nullptr converts to, leaves the defaults. Settings go in
    // before prepareToPlay, so the processor is prepared with the values it will run with.
    if (setup)
        setup (processor);

    // Only mono and stereo are told apart; every other channel count is given a stereo layout. The
    // callers therefore pass one or two channels.
    const auto numChannels = input.getNumChannels();
    const auto channelSet = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet);
    // A layout has to list each of the processor's buses, and this one has a second input. It is
    // switched off because the file has nothing to feed it.
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (channelSet);
    // EXPECT rather than ASSERT, because a function that returns a buffer cannot use ASSERT. A
    // refused layout still fails the test that called.
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // The processor works in place, so it gets a copy and the caller keeps its input for
    // comparison. The output is not shifted for latency: settings that delay the signal would not
    // line up with the tool's file.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;

    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // This buffer refers to a stretch of the output's own memory and copies nothing, so
        // processing writes straight into the result. With 57330 samples and blocks of 512 there
        // are 111 full blocks and a last one of 498.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), numChannels, start,
                                        juce::jmin (blockSize, output.getNumSamples() - start));
        processor.processBlock (block, midi);
    }

    return output;
}

// Gives the bytes that the plug-in itself would save after the setup, as the yardstick for
// --save-state or as a file for --state. Unlike processInProcess it calls the setup without a
// check, so an empty one is not allowed.
juce::MemoryBlock stateOf (const Setup& setup)
{
    VexaltAudioProcessor processor;
    setup (processor);
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

using vexalt::test::maxAbsDifference;

// Reads a file for byte by byte comparison: two MemoryBlocks are equal when both size and content
// are. The tests use it where decoded samples would not be strict enough, as for saved states and
// repeated renders.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Lists a folder so that two lists can be compared with ==, before and after a run. Subfolders are
// listed by name but not entered.
juce::StringArray fileNamesIn (const juce::File& folder)
{
    juce::StringArray names;

    // Hidden files included: a leftover temporary would start with a dot.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());

    // Directories are read in no fixed order, so without sorting two lists of the same folder
    // could differ. The false asks for a case-sensitive order, which has no ties between names
    // that differ only in case.
    names.sort (false);
    return names;
}

// The text after "label" on the summary line that starts with it.
juce::String summaryValue (const juce::String& summary, const juce::String& label)
{
    // The label has to be at the very start of a line, so an equal text further along, in a file
    // name for example, is not picked up.
    for (const auto& line : juce::StringArray::fromLines (summary))
        if (line.startsWith (label))
            return line.fromFirstOccurrenceOf (label, false, false).trim();

    // A missing label gives an empty string, so a caller looking for text in the value fails and
    // prints the summary or the difference.
    return {};
}

// Counts overs the way the summary does, by block and not by sample: a block with a hundred
// samples over counts once, whichever channel they are in. The block size has to be the one the
// tool ran with, or the counts are not comparable.
int countBlocksAboveFullScale (const juce::AudioBuffer<float>& buffer, int blockSize)
{
    int count = 0;

    // Exactly 1.0 is not above full scale, hence the strict comparison. The last block is
    // shortened to the samples left, as in processInProcess.
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
        if (buffer.getMagnitude (start, juce::jmin (blockSize, buffer.getNumSamples() - start)) > 1.0f)
            ++count;

    return count;
}

// The mean of a - b over every sample of every channel.
double meanDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // The sum is kept in double because the differences are fractions of a step: with many
    // thousand samples a float sum could lose a good part of them.
    double sum = 0.0;
    const auto numSamples = juce::jmin (a.getNumSamples(), b.getNumSamples());

    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            sum += (double) a.getSample (ch, i) - (double) b.getSample (ch, i);

    // Dividing by at least 1 gives zero for empty buffers instead of a division by zero.
    return sum / juce::jmax (1.0, (double) numSamples * a.getNumChannels());
}

// The figures that tell the three ways of making whole numbers apart: truncation shows in the
// mean, plain rounding in the harmonics, dither in neither but in a larger maximum.
struct QuantisationError
{
    double meanSteps = 0.0, maxSteps = 0.0;
    double worstHarmonicDb = 0.0; // the highest of the 2nd to 10th harmonics above the median error level
    int worstHarmonic = 0;
};

// How a whole-number render differs from the float render of the same input, in steps of the
// whole-number format: its mean, its largest, and whether the difference has lines at the
// harmonics of a tone (quantisation that follows the signal) or is plain noise.
QuantisationError measureQuantisation (const juce::AudioBuffer<float>& quantised, const juce::AudioBuffer<float>& exact,
                                       int bits, double toneHz, double sampleRate)
{
    // The number of steps from 0 to 1.0: 2 to the power 15, or 32768, for 16 bits. Multiplying by
    // it turns an error in sample units into one in steps, so the limits in the test do not depend
    // on the bit depth.
    const auto stepsPerUnit = std::ldexp (1.0, bits - 1);
    std::vector<double> error ((size_t) exact.getNumSamples());
    QuantisationError result;

    for (int i = 0; i < exact.getNumSamples(); ++i)
    {
        // Only the first channel is measured, which is enough for the mono tones used here. The
        // loop runs over the exact render's length, so the quantised one must be at least as long.
        error[(size_t) i] = ((double) quantised.getSample (0, i) - (double) exact.getSample (0, i)) * stepsPerUnit;
        result.meanSteps += error[(size_t) i] / (double) error.size();
        result.maxSteps = juce::jmax (result.maxSteps, std::abs (error[(size_t) i]));
    }

    // Welch's method: Hann-windowed segments' power spectra, averaged, so the noise floor reads
    // steadily. A line's level is the highest bin within its window's main lobe.
    constexpr int order = 14, segmentLength = 1 << order;
    // An FFT of order 14 covers 16384 samples. At 44100 Hz its bins are about 2.7 Hz apart, fine
    // enough to keep the harmonics of a 997 Hz tone well clear of one another.
    juce::dsp::FFT fft (order);
    std::vector<double> power (segmentLength / 2, 0.0);
    // JUCE's frequency-only transform works in place and needs twice as many floats as points. The
    // first half carries the real input, the rest is its working room.
    std::vector<float> data ((size_t) segmentLength * 2);

    // Only whole segments count and they do not overlap. Three seconds at 44100 Hz are 132300
    // samples: eight segments take 131072 of them and the last 1228 are left out.
    for (size_t start = 0; start + (size_t) segmentLength <= error.size(); start += (size_t) segmentLength)
    {
        for (int i = 0; i < segmentLength; ++i)
            data[(size_t) i] = (float) (error[start + (size_t) i]
                                        * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / segmentLength)));

        fft.performFrequencyOnlyForwardTransform (data.data());

        // The magnitudes are squared into power and summed over the segments. Dividing by their
        // number is unnecessary, as only ratios between bins are used.
        for (size_t bin = 0; bin < power.size(); ++bin)
            power[bin] += (double) data[bin] * (double) data[bin];
    }

    // Turns a frequency into the nearest bin: 997 * 16384 / 44100 is 370.4, so bin 370.
    const auto binOf = [&] (double hz) { return (int) std::lround (hz * segmentLength / sampleRate); };
    std::vector<bool> nearLine (power.size(), false);

    // Marks eight bins on both sides of the tone and each of its harmonics below half the sample
    // rate, so that the lines being looked for do not raise the floor they are measured against.
    // The bounds check matters for a harmonic near the top, whose margin can reach past the last
    // bin.
    for (int harmonic = 1; toneHz * harmonic < 0.5 * sampleRate; ++harmonic)
        for (int bin = binOf (toneHz * harmonic) - 8; bin <= binOf (toneHz * harmonic) + 8; ++bin)
            if (bin >= 0 && bin < (int) power.size())
                nearLine[(size_t) bin] = true;

    // The bins that count as noise floor, from 100 Hz up to 0.45 of the sample rate. That leaves
    // out a constant offset at the bottom and the edge at the top, besides the marked lines.
    std::vector<double> floor;

    for (int bin = binOf (100.0); bin < binOf (0.45 * sampleRate); ++bin)
        if (! nearLine[(size_t) bin])
            floor.push_back (power[(size_t) bin]);

    // nth_element puts the middle value in its sorted place without sorting the rest, which is all
    // that a median needs. It is preferred to the mean here because a few strong aliased
    // harmonics, not marked above, hardly move it.
    std::nth_element (floor.begin(), floor.begin() + (long) floor.size() / 2, floor.end());
    const auto median = floor[floor.size() / 2];
    // Far below any level measured in practice, so that the first harmonic measured takes its
    // place and sets worstHarmonic with it.
    result.worstHarmonicDb = -1000.0;

    // The tone itself is left out, since a change in level is not a quantisation line. The bins
    // are read without a bounds check, so the tenth harmonic must lie below half the sample rate:
    // 9970 Hz is bin 3704 of 8192.
    for (int harmonic = 2; harmonic <= 10; ++harmonic)
    {
        double line = 0.0;

        // A Hann window spreads a pure tone over a main lobe four bins wide, and a frequency
        // seldom falls on the middle of a bin. Taking the highest of five bins finds the line in
        // either case.
        for (int bin = binOf (toneHz * harmonic) - 2; bin <= binOf (toneHz * harmonic) + 2; ++bin)
            line = juce::jmax (line, power[(size_t) bin]);

        // These are powers, hence the factor 10 and not 20: a line with 100 times the median's
        // power reads as 20 dB.
        const auto db = 10.0 * std::log10 (line / median);

        if (db > result.worstHarmonicDb)
        {
            result.worstHarmonicDb = db;
            result.worstHarmonic = harmonic;
        }
    }

    return result;
}

// Starts the tool in `folder` with stdout and stdin on /dev/null and stderr into errFile.
// Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
pid_t startTool (const juce::File& folder, const juce::StringArray& args, const juce::File& errFile)
{
    // The strings are kept in local variables because the child uses their c_str() pointers after
    // the fork. The fork copies the whole address space, so they remain valid there until execv
    // replaces it.
    const auto toolPath = renderTool.getFullPathName().toStdString();
    const auto folderPath = folder.getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();
    // By convention the first argument is the program's own path, so the caller's arguments follow
    // after it.
    std::vector<std::string> arguments { toolPath };

    for (const auto& arg : args)
        arguments.push_back (arg.toStdString());

    // These pointers look into the strings held by the vector above. That vector must not grow
    // once they are taken, because it could move short strings to a new place, so the pointers are
    // gathered in a second loop.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    // execv finds the end of the list by a null pointer.
    argv.push_back (nullptr);
    const auto pid = fork();

    if (pid == 0)
    {
        // Opened before the change of folder, though the order does not matter: the paths are
        // absolute. Truncation makes the file hold the messages of this run alone.
        const auto errFd = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto nullFd = open ("/dev/null", O_RDWR);

        // Every step of the preparation has to succeed, since a tool running in the wrong folder
        // or on the test's own terminal would give misleading results. _exit leaves at once,
        // without flushing output buffers or running exit handlers copied from the test process.
        if (chdir (folderPath.c_str()) != 0 || errFd < 0 || nullFd < 0
            || dup2 (errFd, STDERR_FILENO) < 0 || dup2 (nullFd, STDOUT_FILENO) < 0 || dup2 (nullFd, STDIN_FILENO) < 0)
            _exit (120);

        // execv returns only if it failed. The two exit codes then tell a failed preparation (120)
        // from a tool that could not be started (121), and neither looks like the tool's own code
        // of 1.
        execv (toolPath.c_str(), argv.data());
        _exit (121);
    }

    return pid;
}

// How a child started by startTool ended. The status must be taken apart with WIFEXITED and
// WEXITSTATUS, and says something about the tool's own behaviour only if exited is true.
struct ToolExit
{
    bool exited = false;       // within the time allowed
    int status = 0;            // as waitpid gives it
    long peakResidentKb = 0;   // the child's own peak resident set
    double seconds = 0.0;      // from the call to the exit
};

// Waits for the child up to `limit`; one still running then is killed (and not counted as exited).
ToolExit waitForTool (pid_t pid, std::chrono::milliseconds limit)
{
    ToolExit result;
    const auto start = std::chrono::steady_clock::now();
    // wait4 fills this in for the one child waited for. getrusage for all children would give the
    // largest peak among them, so a short run after a long one could not be measured.
    rusage usage {};

    while (! result.exited)
    {
        // With WNOHANG the call returns 0 while the child runs and its process id once it has
        // ended, so the loop can keep an eye on the clock.
        const auto done = wait4 (pid, &result.status, WNOHANG, &usage);
        result.exited = done == pid;

        if (! result.exited)
        {
            // A negative result means there is no child to wait for, and further polling would not
            // change that. It is treated like a child that ran out of time.
            if (done < 0 || std::chrono::steady_clock::now() - start > limit)
            {
                // SIGKILL cannot be caught, so the wait after it may block without a limit: it
                // ends soon and removes the child from the process table. exited stays false,
                // although the status is filled in.
                kill (pid, SIGKILL);
                wait4 (pid, &result.status, 0, &usage);
                break;
            }

            // The pause keeps the test from competing with the tool for the processor. It also
            // means that the time reported can be some 5 ms too long.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    // On Linux ru_maxrss is in kilobytes, and the limit in the long render test is written in the
    // same unit.
    result.peakResidentKb = usage.ru_maxrss;
    result.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return result;
}

// Gives every test two fresh folders. The tool runs in the first, so a list of that folder shows
// exactly what it left behind. The captured stdout and stderr go to the second, where they cannot
// be taken for leftovers.
class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (renderTool.existsAsFile()) << renderTool.getFullPathName();
        // createTempFile only picks a path that does not exist yet and creates nothing, which is
        // why the folders are made in a separate step.
        folder = juce::File::createTempFile ("vexalt-render-test");
        captures = juce::File::createTempFile ("vexalt-render-capture");
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (captures.createDirectory());
    }

    // GoogleTest also calls this after a test that stopped at a failed ASSERT, so the rendered
    // files do not pile up in the temporary folder.
    void TearDown() override
    {
        folder.deleteRecursively();
        captures.deleteRecursively();
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Runs the tool in the scratch folder with stdin, stdout and stderr away from any terminal.
    RunResult run (const juce::StringArray& args) const
    {
        // The change of folder happens inside the shell, so the test process keeps its own. With
        // && the tool is not started at all if the folder cannot be entered.
        auto command = "cd " + shellQuote (folder.getFullPathName()) + " && " + shellQuote (renderTool.getFullPathName());

        for (const auto& arg : args)
            command << " " << shellQuote (arg);

        // Both files have fixed names and are overwritten by each run, so a test that needs the
        // output of two runs keeps their RunResults.
        const auto outFile = captures.getChildFile ("stdout"), errFile = captures.getChildFile ("stderr");
        // With stdin on /dev/null the tool finds an end of file at once instead of waiting for the
        // keyboard. Sending stderr to a file matters for the progress bar, which is drawn only on
        // a terminal.
        command << " <" << "/dev/null >" << shellQuote (outFile.getFullPathName()) << " 2>"
                << shellQuote (errFile.getFullPathName());

        RunResult result;
        const auto status = std::system (command.toRawUTF8());
        // system() returns a wait status, not an exit code, so it has to be unpacked. It is the
        // status of the shell, whose exit code is that of its last command, the tool.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        result.out = outFile.loadFileAsString();
        result.err = errFile.loadFileAsString();
        return result;
    }

    // Runs the tool, expecting success, and returns what it wrote.
    AudioFile render (const juce::StringArray& args, const juce::String& outName = "out.wav") const
    {
        // The checks here are EXPECTs because the function returns a value. After a failed run the
        // caller still gets an AudioFile, probably an empty one, and its own check on the number
        // of samples stops the test.
        const auto result = run (args);
        EXPECT_EQ (result.exitCode, 0) << result.err;
        EXPECT_TRUE (result.out.contains ("output peak:")) << result.out;
        return readAudio (file (outName));
    }

    juce::File folder, captures;
};

//==============================================================================
TEST_F (RenderToolTest, WithoutArgumentsRendersTheDemoLoopIntoTheCurrentFolder)
{
    // The test passes no file names, so the output's name and place are the tool's own choice:
    // vexalt-demo.wav in the folder it was started in.
    const auto first = run ({});
    ASSERT_EQ (first.exitCode, 0) << first.err;

    const auto demo = file ("vexalt-demo.wav");
    ASSERT_TRUE (demo.existsAsFile());
    EXPECT_TRUE (first.out.contains (demo.getFullPathName())) << first.out;
    EXPECT_TRUE (first.out.contains ("input peak:")) << first.out;
    EXPECT_TRUE (first.out.contains ("output peak:")) << first.out;
    EXPECT_TRUE (first.out.contains ("blocks above full scale:")) << first.out;

    const auto audio = readAudio (demo);
    ASSERT_EQ (audio.samples.getNumChannels(), 2);
    // The rate is a double, so this is a true division and no fraction of a second is lost.
    const auto seconds = audio.samples.getNumSamples() / audio.sampleRate;
    EXPECT_GT (seconds, 2.0);
    EXPECT_LT (seconds, 15.0);
    EXPECT_GT (audio.samples.getMagnitude (0, audio.samples.getNumSamples()), 0.1f);

    // Both channels carry signal, and not the same one (the hats are panned).
    EXPECT_GT (audio.samples.getRMSLevel (1, 0, audio.samples.getNumSamples()), 0.01f);
    // Left minus right: the loop below the copy subtracts the second channel by adding it with a
    // gain of -1. Two equal channels would give silence, so a peak above 0.001 proves that they
    // differ.
    juce::AudioBuffer<float> sides (1, audio.samples.getNumSamples());
    sides.copyFrom (0, 0, audio.samples, 0, 0, sides.getNumSamples());
    sides.addFrom (0, 0, audio.samples, 1, 0, sides.getNumSamples(), -1.0f);
    EXPECT_GT (sides.getMagnitude (0, sides.getNumSamples()), 0.001f);

    // The loop is synthesised the same way on every run.
    const auto firstBytes = bytesOf (demo);
    // The second run writes over the first one's file, which is why its bytes were read before. It
    // also shows that an existing output is replaced without complaint.
    ASSERT_EQ (run ({}).exitCode, 0);
    EXPECT_EQ (bytesOf (demo), firstBytes);
}

//==============================================================================
struct RoundTripCase
{
    // Doubles as the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char* label;
    // The command-line options, written so that they ask for the same thing as the setup below.
    // The two have to be changed together.
    juce::StringArray args;
    // Has to agree with the --block option in args, or with the tool's default of 512 where there
    // is none. It cuts the blocks of the in-process run and gives the expected block count.
    int blockSize;
    Setup setup;
};

class RenderRoundTrip : public RenderToolTest, public ::testing::WithParamInterface<RoundTripCase> {};

// The central comparison: one input goes through the tool with options and through a processor in
// this process with the matching calls, and the results must agree within 1e-6. Float output is
// used so that neither dither nor rounding comes between them.
TEST_P (RenderRoundTrip, FloatOutputEqualsTheProcessorRunInProcess)
{
    const auto& param = GetParam();
    constexpr double sampleRate = 44100.0;
    writeAudio (file ("in.wav"), makeTestSignal (2, 1.3, sampleRate), sampleRate, 24);

    auto args = juce::StringArray { "in.wav", "out.wav", "--float" };
    args.addArray (param.args);
    const auto result = run (args);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    const auto rendered = readAudio (file ("out.wav"));

    // The input is read back from the file rather than taken from makeTestSignal. Writing it with
    // 24 bits has rounded the samples, and both sides have to start from the values the tool saw.
    const auto input = readAudio (file ("in.wav"));
    const auto expected = processInProcess (input.samples, sampleRate, param.blockSize, param.setup);

    // The block size shows in the summary's block count.
    const auto numBlocks = (input.samples.getNumSamples() + param.blockSize - 1) / param.blockSize;
    // The count is rounded up, because a short last block counts too: (57330 + 511) / 512 gives
    // 112. A tool that ignored --block would still come close in its samples but show another
    // number here.
    EXPECT_TRUE (summaryValue (result.out, "blocks above full scale:").endsWith (" of " + juce::String (numBlocks)))
        << result.out;

    ASSERT_EQ (rendered.samples.getNumChannels(), 2);
    ASSERT_EQ (rendered.samples.getNumSamples(), input.samples.getNumSamples());
    EXPECT_EQ (rendered.sampleRate, sampleRate);
    EXPECT_TRUE (rendered.isFloat);
    EXPECT_LE (maxAbsDifference (rendered.samples, expected), 1.0e-6f);

    // The comparison means something only if the processor changed the signal.
    EXPECT_GT (maxAbsDifference (expected, input.samples), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (
    Settings, RenderRoundTrip,
    ::testing::Values (
        RoundTripCase { "Defaults", {}, 512, nullptr },
        RoundTripCase { "ProgramSettingsAndSmallBlocks",
                        { "--program", "4", "--set", "mix=0.5", "--set", "output=-3", "--block", "64" }, 64,
                        [] (VexaltAudioProcessor& p)
                        {
                            // Program first, single values after it, since choosing a program sets
                            // parameters and would undo values set earlier. The tool has to apply
                            // its options in this order as well.
                            p.setCurrentProgram (4);
                            setPlainValue (p, "mix", 0.5f);
                            setPlainValue (p, "output", -3.0f);
                        } },
        RoundTripCase { "ProgramByNameWithOddBlocks",
                        { "--program", "lo-fi GRIT & smash", "--set", "hpf=0", "--block", "1000" }, 1000,
                        [] (VexaltAudioProcessor& p)
                        {
                            // The expected program is chosen by index, while the command line
                            // gives its name in odd capitals. The case passes only if the name
                            // finds number 16 without regard to case.
                            p.setCurrentProgram (16);
                            setPlainValue (p, "hpf", 0.0f);
                        } },
        RoundTripCase { "InlineOptionValues", { "--block=7", "--set=drive=1", "--program=Synthwave Pump" }, 7,
                        [] (VexaltAudioProcessor& p)
                        {
                            // On the command line --set comes before --program here, yet the setup
                            // still selects the program first. The order among these two options
                            // must therefore make no difference to the tool.
                            p.setCurrentProgram (10);
                            setPlainValue (p, "drive", 1.0f);
                        } },
        RoundTripCase { "LaterSettingsWin", { "--set", "threshold=-20", "--set", "threshold=-25", "--set", "ratio=10" },
                        512,
                        [] (VexaltAudioProcessor& p)
                        {
                            // Only the last of the two thresholds is set here, so a tool that kept
                            // the first, -20, would not match.
                            setPlainValue (p, "threshold", -25.0f);
                            setPlainValue (p, "ratio", 10.0f);
                        } }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

TEST_F (RenderToolTest, SummaryReportsPeaksAndBlocksAboveFullScale)
{
    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 256;
    writeAudio (file ("in.wav"), makeTestSignal (2, 1.0, sampleRate), sampleRate, 24);
    const auto input = readAudio (file ("in.wav"));

    // Dry signal at +12 dB: the loud bursts go over full scale, the quiet ones do not.
    const juce::StringArray settings { "--set", "mix=0", "--set", "output=12", "--block", juce::String (blockSize) };
    // Two runs differ only in the output format, so the float one shows the overs as they are and
    // the 24-bit one what becomes of them.
    auto floatArgs = juce::StringArray { "in.wav", "float.wav", "--float" };
    floatArgs.addArray (settings);
    const auto floatRun = run (floatArgs);
    ASSERT_EQ (floatRun.exitCode, 0) << floatRun.err;
    // Float can hold values above 1.0, so nothing is lost and no warning is due. The message about
    // clipping belongs to whole-number output.
    EXPECT_TRUE (floatRun.err.isEmpty()) << floatRun.err;

    const auto expected = processInProcess (input.samples, sampleRate, blockSize, [] (VexaltAudioProcessor& p)
    {
        setPlainValue (p, "mix", 0.0f);
        setPlainValue (p, "output", 12.0f);
    });
    // +12 dB is a factor of about 3.98. A loud peak near 0.84 becomes about 3.3, a quiet one near
    // 0.08 about 0.3, so some blocks are over and some are not. The two asserts make sure of it,
    // since a count of none or all would prove little.
    const auto overs = countBlocksAboveFullScale (expected, blockSize);
    const auto numBlocks = (expected.getNumSamples() + blockSize - 1) / blockSize;
    ASSERT_GT (overs, 0);
    ASSERT_LT (overs, numBlocks);
    EXPECT_EQ (summaryValue (floatRun.out, "blocks above full scale:"),
               juce::String (overs) + " of " + juce::String (numBlocks));

    auto peakDb = [] (const juce::AudioBuffer<float>& buffer)
    {
        return juce::Decibels::gainToDecibels (buffer.getMagnitude (0, buffer.getNumSamples()));
    };
    // The tolerance leaves room for a figure printed with two decimals, which can be off by 0.005,
    // and a little for float arithmetic.
    EXPECT_NEAR (summaryValue (floatRun.out, "input peak:").getFloatValue(), peakDb (input.samples), 0.006);
    EXPECT_NEAR (summaryValue (floatRun.out, "output peak:").getFloatValue(), peakDb (expected), 0.006);
    EXPECT_TRUE (summaryValue (floatRun.out, "output peak:").endsWith ("dBFS"));

    // Float keeps the overs; 24 bits clips them and says so.
    EXPECT_GT (readAudio (file ("float.wav")).samples.getMagnitude (0, expected.getNumSamples()), 1.5f);

    auto clippedArgs = juce::StringArray { "in.wav", "clipped.wav" };
    clippedArgs.addArray (settings);
    const auto clippedRun = run (clippedArgs);
    ASSERT_EQ (clippedRun.exitCode, 0);
    // Only the word is looked for, so the rest of the message may change. The run still succeeds:
    // clipping is worth a warning, not an error.
    EXPECT_TRUE (clippedRun.err.contains ("clipped")) << clippedRun.err;
    EXPECT_LE (readAudio (file ("clipped.wav")).samples.getMagnitude (0, expected.getNumSamples()), 1.0f);
}

TEST_F (RenderToolTest, BypassLeavesTheSamplesAsTheyWere)
{
    writeAudio (file ("in.wav"), makeTestSignal (2, 0.7, 48000.0), 48000.0, 24);
    // The strongly coloured settings of a program make an accidental pass unlikely: if bypass were
    // not in force, the samples would change. The output is 24-bit like the input, and --no-dither
    // is not given.
    const auto rendered = render ({ "in.wav", "out.wav", "--set", "bypass=1", "--program", "16" });
    const auto input = readAudio (file ("in.wav"));

    ASSERT_EQ (rendered.samples.getNumSamples(), input.samples.getNumSamples());
    EXPECT_EQ (rendered.bitsPerSample, 24);
    // Exactly zero, not a tolerance. The input's samples lie on 24-bit steps already, so the
    // writer has to give them back without adding dither noise.
    EXPECT_EQ (maxAbsDifference (rendered.samples, input.samples), 0.0f);
}

// Above 1x the drive has a latency; the file comes out lined up with the input anyway:
// bypassed at 16x, it is the input itself, sample for sample and no longer.
TEST_F (RenderToolTest, LatencyIsTakenOutOfTheRenderedFile)
{
    writeAudio (file ("in.wav"), makeTestSignal (2, 0.7, 48000.0), 48000.0, 24);
    const auto input = readAudio (file ("in.wav"));

    // A small and a large block, because the samples dropped at the start and the tail fetched at
    // the end fall differently into the blocks. The trace names the size in a failure message.
    for (const auto* block : { "64", "4096" })
    {
        SCOPED_TRACE (block);
        const auto rendered = render ({ "in.wav", "out.wav", "--program", "16", "--set", "quality=4",
                                        "--set", "bypass=1", "--block", block });

        // The length is checked before the samples: a delay that was cut off at the start but not
        // made up for at the end would show as a shorter file.
        ASSERT_EQ (rendered.samples.getNumSamples(), input.samples.getNumSamples());
        EXPECT_EQ (maxAbsDifference (rendered.samples, input.samples), 0.0f);
    }
}

//==============================================================================
// Whole-number output against the float render of the same input: rounded, not truncated (no
// offset of half a step), and dithered, so the error is noise rather than lines at the tone's
// harmonics; --no-dither rounds plainly. At -6 dBFS a truncating or rounding writer's error
// spreads over so many aliased harmonics that the low ones hardly stand out; at -30 dBFS plain
// rounding shows them clearly, and the dither has to take them away.
struct ToneCase
{
    const char* label;
    double levelDb;
    // True where plain rounding is expected to leave harmonics that stand out, which lets the test
    // prove that its measurement can see them at all.
    bool roundingShowsLines;
};

class RenderQuantisation : public RenderToolTest, public ::testing::WithParamInterface<ToneCase> {};

// Renders one tone four times: as float, twice with dither and once rounded plainly. The float
// render is the exact result from which the error of the others is taken.
TEST_P (RenderQuantisation, IntegerOutputIsRoundedAndDitheredNotTruncated)
{
    // 997 is a prime that does not divide 44100, so the samples of the tone repeat only once a
    // second. The rounding error then runs through many different values instead of cycling
    // through a few.
    constexpr double sampleRate = 44100.0, toneHz = 997.0;
    const auto numSamples = (int) (3.0 * sampleRate);
    const auto gain = juce::Decibels::decibelsToGain (GetParam().levelDb);
    juce::AudioBuffer<float> tone (1, numSamples);

    for (int i = 0; i < numSamples; ++i)
        tone.setSample (0, i, (float) (gain * std::sin (juce::MathConstants<double>::twoPi * toneHz * i / sampleRate)));

    // The input is rounded to 16 bits itself, but that error is the same in every render and
    // cancels when one is subtracted from another.
    writeAudio (file ("tone.wav"), tone, sampleRate, 16);

    // "dithered-again" takes neither branch below and is therefore a second run with the options
    // of "dithered", for the comparison at the end.
    for (const auto* name : { "float.wav", "dithered.wav", "rounded.wav", "dithered-again.wav" })
    {
        auto args = juce::StringArray { "tone.wav", name };

        if (juce::String (name) == "float.wav")
            args.add ("--float");
        else if (juce::String (name) == "rounded.wav")
            args.add ("--no-dither");

        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << name << ": " << result.err;
    }

    // A 16-bit input gives a 16-bit output unless --float asks for float.
    const auto exact = readWithSndFile (file ("float.wav"));
    const auto dithered = readWithSndFile (file ("dithered.wav"));
    const auto rounded = readWithSndFile (file ("rounded.wav"));
    // These asserts come before the measurement because it relies on them: equal lengths for its
    // indexing, and 16 bits for the size of a step.
    ASSERT_TRUE (exact.isFloat);
    ASSERT_EQ (dithered.bitsPerSample, 16);
    ASSERT_FALSE (dithered.isFloat);
    ASSERT_EQ (rounded.bitsPerSample, 16);
    ASSERT_EQ (dithered.samples.getNumSamples(), numSamples);
    ASSERT_EQ (rounded.samples.getNumSamples(), numSamples);

    // The processor changed the tone, so the float render lies off the 16-bit steps.
    ASSERT_GT (maxAbsDifference (exact.samples, tone), (float) gain * 0.01f);

    // Both are measured against the same float render, with the step of a 16-bit file, so the
    // numbers of the two can be put side by side.
    const auto withDither = measureQuantisation (dithered.samples, exact.samples, 16, toneHz, sampleRate);
    const auto plain = measureQuantisation (rounded.samples, exact.samples, 16, toneHz, sampleRate);
    std::cout << "dithered: mean " << withDither.meanSteps << " steps, largest " << withDither.maxSteps
              << ", harmonic " << withDither.worstHarmonic << " at " << withDither.worstHarmonicDb << " dB\n"
              << "rounded:  mean " << plain.meanSteps << " steps, largest " << plain.maxSteps << ", harmonic "
              << plain.worstHarmonic << " at " << plain.worstHarmonicDb << " dB\n";

    // Truncation downwards would shift the mean by half a step, ten times this limit. Averaged
    // over 132300 samples, the dither's own noise is far below it.
    EXPECT_LT (std::abs (withDither.meanSteps), 0.05);
    // Triangular dither adds up to one step either way and the rounding after it up to half a step
    // more, which makes 1.5.
    EXPECT_LE (withDither.maxSteps, 1.5);
    EXPECT_LT (withDither.worstHarmonicDb, 10.0) << "harmonic " << withDither.worstHarmonic;

    EXPECT_LT (std::abs (plain.meanSteps), 0.05);
    // Plain rounding goes to the nearest step, so half a step is the most it can be off. The small
    // extra allows for float arithmetic in the comparison.
    EXPECT_LE (plain.maxSteps, 0.5 + 1.0e-6);

    // The measurement sees the lines where they are there.
    if (GetParam().roundingShowsLines)
    {
        EXPECT_GT (plain.worstHarmonicDb, 20.0);
    }

    // The dither is the same on every run.
    EXPECT_EQ (bytesOf (file ("dithered-again.wav")), bytesOf (file ("dithered.wav")));
}

// At 16 bits, -6 dBFS is an amplitude of about 0.5 or 16400 steps, and -30 dBFS about 0.032 or
// 1036 steps.
INSTANTIATE_TEST_SUITE_P (Tones, RenderQuantisation,
                          ::testing::Values (ToneCase { "Minus6dBFS", -6.0, false }, ToneCase { "Minus30dBFS", -30.0, true }),
                          [] (const auto& testCase) { return std::string (testCase.param.label); });

//==============================================================================
// Ten minutes of stereo at 44.1 kHz: 106 MB of 16-bit samples, 212 MB as floats. The renderer
// decodes it block by block, so its peak memory is about that of a one-second render; and a
// SIGINT stops it at once.
TEST_F (RenderToolTest, LongInputsRenderInFlatMemoryAndStopAtOnceOnSigint)
{
    constexpr double sampleRate = 44100.0;
    constexpr int seconds = 600;
    // One second is generated and written over and over, so the long file costs the test itself no
    // more memory than the short one.
    const auto second = makeTestSignal (2, 1.0, sampleRate);

    for (const auto& [name, repeats] : { std::pair<const char*, int> { "long.wav", seconds }, { "short.wav", 1 } })
    {
        SF_INFO info {};
        info.samplerate = (int) sampleRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // The handle lives inside the loop body, so each file is closed, with its header complete,
        // before the next one is begun and before the tool runs.
        const SndFileHandle handle (sf_open (file (name).getFullPathName().toRawUTF8(), SFM_WRITE, &info));
        ASSERT_NE (handle, nullptr);
        std::vector<float> interleaved ((size_t) second.getNumSamples() * 2);

        for (int i = 0; i < second.getNumSamples(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                interleaved[(size_t) (i * 2 + ch)] = second.getSample (ch, i);

        for (int r = 0; r < repeats; ++r)
            ASSERT_EQ (sf_writef_float (handle.get(), interleaved.data(), second.getNumSamples()), second.getNumSamples());
    }

    const auto errFile = captures.getChildFile ("stderr");
    // Started through startTool and not run(), because only waitForTool gives a child's own peak
    // memory and a time limit. The short render comes first as the baseline: program, libraries
    // and fixed buffers cost the same in both.
    const auto shortRun = waitForTool (startTool (folder, { "short.wav", "short-out.wav" }, errFile), std::chrono::minutes (2));
    ASSERT_TRUE (shortRun.exited && WIFEXITED (shortRun.status) && WEXITSTATUS (shortRun.status) == 0) << errFile.loadFileAsString();

    const auto longRun = waitForTool (startTool (folder, { "long.wav", "long-out.wav" }, errFile), std::chrono::minutes (5));
    ASSERT_TRUE (longRun.exited && WIFEXITED (longRun.status) && WEXITSTATUS (longRun.status) == 0) << errFile.loadFileAsString();
    std::cout << "peak resident: " << shortRun.peakResidentKb << " kB for 1 s, " << longRun.peakResidentKb << " kB for "
              << seconds << " s (rendered in " << longRun.seconds << " s)\n";

    SF_INFO written {};
    const SndFileHandle output (sf_open (file ("long-out.wav").getFullPathName().toRawUTF8(), SFM_READ, &written));
    ASSERT_NE (output, nullptr);
    // Counted from the header that the tool wrote: 600 * 44100 = 26460000 frames, so the flat
    // memory was not bought by leaving audio out.
    EXPECT_EQ (written.frames, (sf_count_t) (seconds * sampleRate));

    if (! sanitizerBuild)
    {
        // 48 MB more is allowed, for the allocator and other small effects. It is less than half
        // of the 106 MB that the input would take if it were held whole, even in its 16-bit form.
        EXPECT_LT (longRun.peakResidentKb - shortRun.peakResidentKb, 48 * 1024);
    }

    // Stopped midway: a prompt exit, non-zero, and nothing left behind.
    file ("long-out.wav").deleteFile();
    // Both outputs are removed before the folder is listed, so only the inputs are there when the
    // interrupted run begins.
    file ("short-out.wav").deleteFile();
    const auto namesBefore = fileNamesIn (folder);
    const auto pid = startTool (folder, { "long.wav", "again.wav" }, errFile);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    // A new name in the folder shows that the tool has begun its output. Waiting for that, and not
    // for a fixed time, avoids a signal that arrives before the render has started; the deadline
    // ends the wait if nothing appears.
    while (fileNamesIn (folder).size() == namesBefore.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    // A little more time, so that the signal falls among the blocks and not into the opening of
    // the file.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    kill (pid, SIGINT);
    const auto stopped = waitForTool (pid, std::chrono::seconds (10));
    std::cout << "stopped " << stopped.seconds << " s after SIGINT\n";

    // Has to come before the status is looked at: a child that ran out of time was killed by
    // waitForTool, and its status would describe that.
    ASSERT_TRUE (stopped.exited) << "still running 10 s after SIGINT";
    // A normal exit, not death by the signal, shows that the tool caught SIGINT and went through
    // its own clean-up.
    ASSERT_TRUE (WIFEXITED (stopped.status));
    EXPECT_EQ (WEXITSTATUS (stopped.status), 1);
    EXPECT_TRUE (errFile.loadFileAsString().contains ("interrupted")) << errFile.loadFileAsString();
    // Equal lists mean that the temporary file is gone and that no again.wav was left half
    // written.
    EXPECT_EQ (fileNamesIn (folder), namesBefore);
}

//==============================================================================
// A mistake in --program, --set or --state is reported before the input is opened: here the
// input is a named pipe with no writer, which would hold up any attempt to open it.
struct SettingMistake
{
    const char* label;
    juce::StringArray options;
    // Looked for as a part of the error text, so the rest of the wording is free.
    const char* expectedMessage;
};

class RenderSettingMistakes : public RenderToolTest, public ::testing::WithParamInterface<SettingMistake> {};

TEST_P (RenderSettingMistakes, AreReportedWithoutOpeningTheInput)
{
    // Opening a pipe for reading blocks until somebody opens it for writing, which nobody does
    // here. A tool that opens its input too soon therefore hangs instead of reporting the mistake.
    ASSERT_EQ (mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_TRUE (file ("junk.state").replaceWithText ("not a state block"));
    const auto errFile = captures.getChildFile ("stderr");

    auto args = juce::StringArray { "pipe.wav", "out.wav" };
    args.addArray (GetParam().options);
    // run() has no time limit and would hang together with the tool, so the child is started and
    // awaited with one.
    const auto result = waitForTool (startTool (folder, args, errFile), std::chrono::seconds (30));

    ASSERT_TRUE (result.exited) << "waited for the input instead of reporting the mistake";
    ASSERT_TRUE (WIFEXITED (result.status));
    EXPECT_EQ (WEXITSTATUS (result.status), 1);
    EXPECT_TRUE (errFile.loadFileAsString().contains (GetParam().expectedMessage)) << errFile.loadFileAsString();
    EXPECT_FALSE (file ("out.wav").exists());
}

// "Threshold" with a capital is an unknown parameter, so ids are matched exactly, unlike program
// names. none.state is not created, while junk.state is written for every case and used by one.
INSTANTIATE_TEST_SUITE_P (
    Options, RenderSettingMistakes,
    ::testing::Values (SettingMistake { "UnknownProgram", { "--program", "99" }, "unknown program" },
                       SettingMistake { "UnknownParameter", { "--set", "Threshold=-3" }, "unknown parameter" },
                       SettingMistake { "BadValue", { "--set", "ratio=4:1" }, "bad value" },
                       SettingMistake { "MissingState", { "--state", "none.state" }, "no such file" },
                       SettingMistake { "RejectedState", { "--state", "junk.state" }, "rejected by the plug-in" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// The pipe does hold up a render that opens it: the test above would catch an early open.
TEST_F (RenderToolTest, ANamedPipeInputHoldsUpARenderWithoutMistakes)
{
    ASSERT_EQ (mkfifo (file ("pipe.wav").getFullPathName().toRawUTF8(), 0644), 0);
    // The command line is valid, so the tool goes on to the pipe and waits. Still running after a
    // second is the expected outcome, and waitForTool then kills it so that no process is left.
    const auto result = waitForTool (startTool (folder, { "pipe.wav", "out.wav", "--program", "3" }, captures.getChildFile ("stderr")),
                                     std::chrono::seconds (1));
    EXPECT_FALSE (result.exited);
}

//==============================================================================
struct FormatCase
{
    const char* label;
    Format format;
    int numChannels;
    double sampleRate;
    // The input's bit depth. Cases with Vorbis and MP3 give 0, since those have none, and their
    // expected output is 24 bits.
    int bits;
    bool floatFlag;
    const char* outName;
    int expectedBits;
    bool expectedFloat;
};

class RenderFormats : public RenderToolTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P (RenderFormats, OutputKeepsRateChannelsAndBitDepth)
{
    const auto& param = GetParam();
    // The table supplies both the extension for the input file and the name under which the
    // summary must list it. RF64 shows why they are separate: it is stored as .wav but reported as
    // RF64.
    const auto& inFormat = infoOf (param.format);
    const auto inName = juce::String ("in.") + inFormat.extension;
    writeAudio (file (inName), makeTestSignal (param.numChannels, 0.6, param.sampleRate), param.sampleRate,
                param.bits, param.format);

    auto args = juce::StringArray { inName, param.outName };

    if (param.floatFlag)
        args.add ("--float");

    const auto result = run (args);
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (summaryValue (result.out, "input:").contains ("(" + juce::String (inFormat.summaryName) + ",")) << result.out;

    // The expected container is worked out from the output name alone. hasFileExtension takes
    // several endings separated by semicolons.
    const juce::String outContainer = juce::File (param.outName).hasFileExtension ("flac") ? "FLAC"
                                    : juce::File (param.outName).hasFileExtension ("aif;aiff") ? "AIFF" : "WAV";
    EXPECT_TRUE (summaryValue (result.out, "output:").contains ("(" + outContainer + ",")) << result.out;

    // Lossy inputs are compared with what libsndfile decodes from them, as the renderer reads them.
    const auto rendered = readAudio (file (param.outName));
    const auto input = readAudio (file (inName));
    // An input that could not be read back would have no samples, and every comparison after it
    // would pass or fail for the wrong reason.
    ASSERT_GT (input.samples.getNumSamples(), 0);
    EXPECT_TRUE (rendered.formatName.containsIgnoreCase (outContainer)) << rendered.formatName;
    EXPECT_EQ (rendered.samples.getNumChannels(), param.numChannels);
    EXPECT_EQ (rendered.samples.getNumSamples(), input.samples.getNumSamples());
    EXPECT_EQ (rendered.sampleRate, param.sampleRate);
    EXPECT_EQ (rendered.bitsPerSample, param.expectedBits);
    EXPECT_EQ (rendered.isFloat, param.expectedFloat);

    // What the processor makes of the input, clipped to the output's range. Whole-number samples
    // are dithered (+-1 step, triangular) and rounded: within a step and a half of it, and no
    // offset on average.
    auto expected = processInProcess (input.samples, param.sampleRate, 512, nullptr);
    // One step of the output format, 1/32768 at 16 bits. Whole-number formats reach one step less
    // far up than down, 32767/32768 against -1, which is why the upper clipping limit is 1 - step.
    const auto step = 1.0f / (float) (1 << (param.expectedBits - 1));

    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clip (expected.getWritePointer (ch), expected.getReadPointer (ch), -1.0f,
                                           param.expectedFloat ? 1.0f : 1.0f - step, expected.getNumSamples());

    // At 16 bits a step and a half is about 0.000046, at 8 bits about 0.012. Float output has no
    // steps, so only rounding in the arithmetic is allowed for.
    const auto tolerance = param.expectedFloat ? 1.0e-6f : 1.5f * step;
    EXPECT_LE (maxAbsDifference (rendered.samples, expected), tolerance);
    EXPECT_GT (maxAbsDifference (expected, input.samples), 0.01f);

    if (! param.expectedFloat)
    {
        // The tolerance above would let through a constant offset of half a step, as truncation
        // gives. The average over all samples brings it out.
        EXPECT_LT (std::abs (meanDifference (rendered.samples, expected)) / step, 0.05);
    }
}

// Without --float the output follows the input's depth. μ-law, coded in 8 bits, becomes 16, and
// the lossy formats become 24. Float input becomes 24 bits in FLAC, which holds whole numbers
// only.
INSTANTIATE_TEST_SUITE_P (
    Inputs, RenderFormats,
    ::testing::Values (
        FormatCase { "Wav16Stereo", Format::wav, 2, 44100.0, 16, false, "out.wav", 16, false },
        FormatCase { "Wav24Stereo", Format::wav, 2, 96000.0, 24, false, "out.wav", 24, false },
        FormatCase { "Wav32FloatStereo", Format::wav, 2, 48000.0, 32, false, "out.wav", 32, true },
        FormatCase { "Wav8Mono", Format::wav, 1, 22050.0, 8, false, "out.wav", 8, false },
        FormatCase { "Wav16MonoStaysMono", Format::wav, 1, 48000.0, 16, false, "out.wav", 16, false },
        FormatCase { "Wav24MonoAsFloat", Format::wav, 1, 44100.0, 24, true, "out.wav", 32, true },
        FormatCase { "Aiff16Stereo", Format::aiff, 2, 44100.0, 16, false, "out.wav", 16, false },
        FormatCase { "Aiff24Mono", Format::aiff, 1, 48000.0, 24, false, "out.wav", 24, false },
        FormatCase { "Aiff16StereoAsFloat", Format::aiff, 2, 32000.0, 16, true, "out.wav", 32, true },
        FormatCase { "Rf64Stereo", Format::rf64, 2, 44100.0, 16, false, "out.wav", 16, false },
        FormatCase { "UlawMono", Format::ulaw, 1, 8000.0, 8, false, "out.wav", 16, false },
        FormatCase { "Flac16Stereo", Format::flac, 2, 44100.0, 16, false, "out.wav", 16, false },
        FormatCase { "Flac24MonoAsFloat", Format::flac, 1, 48000.0, 24, true, "out.wav", 32, true },
        FormatCase { "VorbisStereo", Format::vorbis, 2, 44100.0, 0, false, "out.wav", 24, false },
        FormatCase { "Mp3Stereo", Format::mp3, 2, 44100.0, 0, false, "out.wav", 24, false },
        FormatCase { "Mp3MonoToFlac", Format::mp3, 1, 48000.0, 0, false, "out.flac", 24, false },
        FormatCase { "Wav16StereoToFlac", Format::wav, 2, 44100.0, 16, false, "out.flac", 16, false },
        FormatCase { "Wav32FloatToFlac", Format::wav, 2, 48000.0, 32, false, "out.flac", 24, false },
        FormatCase { "Flac24StereoToAiff", Format::flac, 2, 96000.0, 24, false, "out.aiff", 24, false },
        FormatCase { "Wav8MonoToAiff", Format::wav, 1, 22050.0, 8, false, "out.aif", 8, false },
        FormatCase { "VorbisMonoToAiffAsFloat", Format::vorbis, 1, 48000.0, 0, true, "out.aiff", 32, true }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

//==============================================================================
TEST_F (RenderToolTest, ProgramByNumberAndByNameSelectTheSameProgram)
{
    writeAudio (file ("in.wav"), makeTestSignal (2, 0.6, 44100.0), 44100.0, 16);

    // The state is saved too, since equal audio alone could hide a difference in a parameter that
    // does not affect this signal.
    ASSERT_EQ (run ({ "in.wav", "number.wav", "--program", "9", "--save-state", "number.state" }).exitCode, 0);
    ASSERT_EQ (run ({ "in.wav", "name.wav", "--program", "AGGRESSIVE rock wall", "--save-state", "name.state" }).exitCode, 0);
    ASSERT_EQ (run ({ "in.wav", "other.wav", "--program", "Default Initialization" }).exitCode, 0);

    // The reference is made by the plug-in's own setCurrentProgram, so both runs are held to it
    // and not merely to each other.
    const auto expectedState = stateOf ([] (VexaltAudioProcessor& p) { p.setCurrentProgram (9); });
    EXPECT_EQ (bytesOf (file ("number.state")), expectedState);
    EXPECT_EQ (bytesOf (file ("name.state")), expectedState);

    const auto byNumber = readAudio (file ("number.wav"));
    const auto byName = readAudio (file ("name.wav"));
    const auto other = readAudio (file ("other.wav"));
    ASSERT_EQ (byNumber.samples.getNumSamples(), byName.samples.getNumSamples());
    EXPECT_EQ (maxAbsDifference (byNumber.samples, byName.samples), 0.0f);
    // Without this the test would also pass if --program were ignored in all three runs.
    EXPECT_GT (maxAbsDifference (byNumber.samples, other.samples), 0.01f);
}

TEST_F (RenderToolTest, SettingsApplyAfterStateAndProgramAndOutOfRangeValuesAreClamped)
{
    writeAudio (file ("in.wav"), makeTestSignal (1, 0.3, 44100.0), 44100.0, 16);

    // A state that differs from the program applied later in ways the test can follow: output and
    // bypass are set to values that must survive the change of program.
    const auto loaded = stateOf ([] (VexaltAudioProcessor& p)
    {
        p.setCurrentProgram (4);
        setPlainValue (p, "output", 7.5f);
        setPlainValue (p, "bypass", 1.0f);
    });
    ASSERT_TRUE (file ("loaded.state").replaceWithData (loaded.getData(), loaded.getSize()));

    const auto result = run ({ "in.wav", "out.wav", "--state", "loaded.state", "--program", "2",
                               "--set", "threshold=25", "--set", "attack=-4", "--set", "mix=0.3",
                               "--save-state", "saved.state" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // One warning line for each clamped value, naming it.
    const auto warnings = juce::StringArray::fromLines (result.err.trimEnd());
    // Three values are set but only two lie outside their ranges, so mix=0.3 must not cause a
    // warning. The order follows the command line.
    EXPECT_EQ (warnings.size(), 2) << result.err;
    EXPECT_TRUE (warnings[0].contains ("threshold") && warnings[0].contains ("10")) << result.err;
    EXPECT_TRUE (warnings[1].contains ("attack") && warnings[1].contains ("0.1")) << result.err;

    // The same three stages in the order the tool must keep: state, program, single settings.
    // setPlainValue limits the two values in the same way, so the saved bytes can be compared
    // whole.
    const auto expected = stateOf ([&loaded] (VexaltAudioProcessor& p)
    {
        p.setStateInformation (loaded.getData(), (int) loaded.getSize());
        p.setCurrentProgram (2);
        setPlainValue (p, "threshold", 25.0f);
        setPlainValue (p, "attack", -4.0f);
        setPlainValue (p, "mix", 0.3f);
    });
    EXPECT_EQ (bytesOf (file ("saved.state")), expected);

    // The program leaves output and bypass alone, so they still come from the loaded state.
    VexaltAudioProcessor check;
    // Loading the expected state, just shown to equal the saved file, and reading the values makes
    // sure that both are right and not equally wrong.
    check.setStateInformation (expected.getData(), (int) expected.getSize());
    EXPECT_FLOAT_EQ (check.apvts.getRawParameterValue ("threshold")->load(), 10.0f);
    EXPECT_FLOAT_EQ (check.apvts.getRawParameterValue ("attack")->load(), 0.1f);
    EXPECT_FLOAT_EQ (check.apvts.getRawParameterValue ("output")->load(), 7.5f);
    // ratio was not given on the command line, so this value has to come from the stages before
    // the single settings.
    EXPECT_FLOAT_EQ (check.apvts.getRawParameterValue ("ratio")->load(), 4.0f);

    // Bypassed by the loaded state: the audio went through untouched.
    EXPECT_EQ (maxAbsDifference (readAudio (file ("out.wav")).samples, readAudio (file ("in.wav")).samples), 0.0f);
}

TEST_F (RenderToolTest, SavedStateRestoresTheSameRender)
{
    writeAudio (file ("in.wav"), makeTestSignal (2, 0.8, 48000.0), 48000.0, 24);

    ASSERT_EQ (run ({ "in.wav", "first.wav", "--program", "12", "--set", "output=-3", "--set", "hpf=150",
                      "--save-state", "first.state" }).exitCode, 0);
    const auto second = run ({ "in.wav", "second.wav", "--state", "first.state", "--save-state", "second.state" });
    ASSERT_EQ (second.exitCode, 0) << second.err;

    // Loading and saving again must give the same bytes. Values that drifted a little in
    // conversion would show here even if the audio hid them.
    EXPECT_EQ (bytesOf (file ("second.state")), bytesOf (file ("first.state")));

    const auto first = readAudio (file ("first.wav"));
    const auto restored = readAudio (file ("second.wav"));
    ASSERT_EQ (first.samples.getNumSamples(), restored.samples.getNumSamples());
    EXPECT_EQ (maxAbsDifference (first.samples, restored.samples), 0.0f);

    // And the default settings would have sounded different.
    ASSERT_EQ (run ({ "in.wav", "plain.wav" }).exitCode, 0);
    EXPECT_GT (maxAbsDifference (first.samples, readAudio (file ("plain.wav")).samples), 0.01f);
}

TEST_F (RenderToolTest, StateTagIsMatchedWithoutRegardToCase)
{
    writeAudio (file ("in.wav"), makeTestSignal (1, 0.2, 44100.0), 44100.0, 16);

    // The root tag is written in lower case on purpose. The tree has a single parameter, with a
    // value recognisable in the saved state.
    juce::XmlElement tree ("parameters");
    auto* child = tree.createNewChildElement ("PARAM");
    child->setAttribute ("id", "ratio");
    child->setAttribute ("value", 7.0);
    juce::MemoryBlock block;
    // Wraps the XML in JUCE's binary header, the form in which a state block is stored. Plain XML
    // text would not be taken for one.
    juce::AudioProcessor::copyXmlToBinary (tree, block);
    ASSERT_TRUE (file ("lower.state").replaceWithData (block.getData(), block.getSize()));

    // A state that was ignored would not necessarily fail the run, so the result is saved and read
    // back: a ratio of 7 shows that the block was applied.
    const auto result = run ({ "in.wav", "out.wav", "--state", "lower.state", "--save-state", "saved.state" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto saved = bytesOf (file ("saved.state"));
    VexaltAudioProcessor check;
    check.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (check.apvts.getRawParameterValue ("ratio")->load(), 7.0f);
}

TEST_F (RenderToolTest, HelpListsOptionsParametersAndPrograms)
{
    const auto result = run ({ "--help" });
    ASSERT_EQ (result.exitCode, 0);
    EXPECT_TRUE (result.out.contains ("usage:"));
    EXPECT_TRUE (result.err.isEmpty());

    // The names are asked of the processor itself, so a program or parameter added there without
    // appearing in the help fails the test.
    VexaltAudioProcessor processor;

    for (int index = 0; index < processor.getNumPrograms(); ++index)
        EXPECT_TRUE (result.out.contains (processor.getProgramName (index))) << index;

    // The base class returned by getParameters has no paramID, hence the cast. It relies on every
    // parameter of the processor being of the class with an id.
    for (auto* parameter : processor.getParameters())
        EXPECT_TRUE (result.out.contains (dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter)->paramID));

    for (const auto* option : { "--program", "--set", "--block", "--state", "--save-state", "--float", "--no-dither" })
        EXPECT_TRUE (result.out.contains (option)) << option;

    // The inputs this libsndfile reads, found out at run time: Debian's reads MP3 too.
    const auto inputs = summaryValue (result.out, "Inputs read:");

    for (const auto* format : { "WAV", "RF64", "AIFF", "FLAC", "Ogg Vorbis", "Ogg Opus", "MP3" })
        EXPECT_TRUE (inputs.contains (format)) << format << " missing from: " << inputs;

    // What clean-up can and cannot do.
    for (const auto* signalName : { "SIGINT", "SIGTERM", "SIGHUP", "SIGKILL" })
        EXPECT_TRUE (result.out.contains (signalName)) << signalName;
}

//==============================================================================
TEST_F (RenderToolTest, ProgressBarOnlyOnATerminal)
{
    // Eight seconds of input, where the short file further down has two: the tool draws its bar
    // only for the longer one. The low sample rate keeps both quick to render.
    writeAudio (file ("long.wav"), makeTestSignal (1, 8.0, 8000.0), 8000.0, 16);

    const auto quiet = run ({ "long.wav", "out.wav" });
    ASSERT_EQ (quiet.exitCode, 0);
    EXPECT_TRUE (quiet.err.isEmpty()) << quiet.err;

    // script(1) is asked for only after the check without a terminal, so that part runs on every
    // system even if the test then counts as skipped.
    if (std::system ("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no 'script' command to provide a terminal";

    // script(1) gives the tool a pseudo-terminal; its own output is the terminal's.
    const auto command = "cd " + shellQuote (folder.getFullPathName()) + " && script -qec "
                         + shellQuote (shellQuote (renderTool.getFullPathName()) + " long.wav tty.wav") + " /dev/null >"
                         + shellQuote (captures.getChildFile ("tty").getFullPathName()) + " 2>&1 </dev/null";
    ASSERT_EQ (std::system (command.toRawUTF8()), 0);

    const auto terminal = captures.getChildFile ("tty").loadFileAsString();
    EXPECT_TRUE (terminal.contains ("rendering [")) << terminal;
    EXPECT_TRUE (terminal.contains ("100%")) << terminal;
    EXPECT_TRUE (terminal.contains ("output peak:")) << terminal;

    // A short file renders without one, even on a terminal.
    writeAudio (file ("short.wav"), makeTestSignal (1, 2.0, 8000.0), 8000.0, 16);
    // Only the input name changes, so the output and the capture file are the same ones. The
    // capture is overwritten, and the text checked next comes from this run alone.
    const auto shortCommand = command.replace ("long.wav", "short.wav");
    ASSERT_EQ (std::system (shortCommand.toRawUTF8()), 0);
    EXPECT_FALSE (captures.getChildFile ("tty").loadFileAsString().contains ("rendering ["));
}

// The parameter is the number of the signal to send. Each signal gets a fixture, and so a scratch
// folder, of its own.
class RenderInterrupts : public RenderToolTest, public ::testing::WithParamInterface<int> {};

TEST_P (RenderInterrupts, InterruptedRenderLeavesNothingBehind)
{
    const auto signalNumber = GetParam();

    // Blocks of one sample make the render last long enough to be caught midway.
    writeAudio (file ("in.wav"), makeTestSignal (2, 20.0, 48000.0), 48000.0, 16);
    const auto namesBefore = fileNamesIn (folder);
    const auto errFile = captures.getChildFile ("stderr");

    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    const auto toolPath = renderTool.getFullPathName().toStdString();
    const auto folderPath = folder.getFullPathName().toStdString();
    const auto errPath = errFile.getFullPathName().toStdString();

    // The assert is evaluated in both processes and passes in the child, where fork returns 0.
    // Only a failed fork, -1, ends the test here.
    const auto pid = fork();
    ASSERT_GE (pid, 0);

    if (pid == 0)
    {
        const auto errFd = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto nullFd = open ("/dev/null", O_RDWR);

        // From here to execl the child touches nothing but file descriptors, its folder and
        // strings made before the fork. Another thread of the test could have held a lock at that
        // moment, for example in malloc, and it would never be released here.
        if (chdir (folderPath.c_str()) != 0 || errFd < 0 || nullFd < 0
            || dup2 (errFd, STDERR_FILENO) < 0 || dup2 (nullFd, STDOUT_FILENO) < 0 || dup2 (nullFd, STDIN_FILENO) < 0)
            _exit (120);

        // execl has a variable number of arguments, so the closing null must be written as a char
        // pointer: the compiler cannot convert it by itself.
        execl (toolPath.c_str(), toolPath.c_str(), "in.wav", "out.wav", "--block", "1", (char*) nullptr);
        _exit (121);
    }

    // Wait for the temporary output to appear: the render is under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    bool started = false;

    while (! started && std::chrono::steady_clock::now() < deadline)
    {
        started = fileNamesIn (folder).size() > namesBefore.size();

        if (! started)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // Sent whether or not the render was seen to start. The assert on that comes after waitpid, so
    // a failed test leaves no child running.
    kill (pid, signalNumber);
    int status = 0;
    waitpid (pid, &status, 0);
    ASSERT_TRUE (started);

    // The tool must end by its own exit after catching the signal. A process that the signal had
    // killed would fail here, and could not have removed its temporary file.
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_NE (WEXITSTATUS (status), 0);
    EXPECT_TRUE (errFile.loadFileAsString().contains ("interrupted")) << errFile.loadFileAsString();
    EXPECT_EQ (fileNamesIn (folder), namesBefore);
}

INSTANTIATE_TEST_SUITE_P (Signals, RenderInterrupts, ::testing::Values (SIGINT, SIGTERM, SIGHUP),
                          [] (const auto& testCase)
                          {
                              return std::string (testCase.param == SIGINT ? "Int" : testCase.param == SIGTERM ? "Term" : "Hup");
                          });

//==============================================================================
// Bad input: one line on stderr, a non-zero exit, and the output folder as it was.
struct ErrorCase
{
    const char* label;
    juce::StringArray args;
    const char* expectedMessage;
    // Makes whatever extra files the case needs, in the scratch folder. It runs after in.wav and
    // old.wav have been written, so it may link to them, and it may be left out.
    std::function<void (const juce::File& folder)> prepare = nullptr;
};

class RenderErrors : public RenderToolTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P (RenderErrors, FailCleanlyWithOneLine)
{
    const auto& param = GetParam();
    writeAudio (file ("in.wav"), makeTestSignal (2, 0.2, 44100.0), 44100.0, 16);

    // An older render under the output name must survive a failed run.
    ASSERT_TRUE (file ("old.wav").replaceWithText ("earlier render"));

    if (param.prepare)
        param.prepare (folder);

    // Listed after the preparation, so its files count as part of the starting state and anything
    // beyond them was left by the tool.
    const auto namesBefore = fileNamesIn (folder);
    const auto inputBefore = bytesOf (file ("in.wav"));

    const auto result = run (param.args);

    EXPECT_NE (result.exitCode, 0);
    // Errors belong on stderr alone, so that a script reading stdout never finds a message there.
    EXPECT_TRUE (result.out.isEmpty()) << result.out;
    EXPECT_TRUE (result.err.endsWith ("\n")) << result.err;
    // With the newline at the end already checked, the absence of another one inside means exactly
    // one line.
    EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << result.err;
    EXPECT_TRUE (result.err.containsIgnoreCase (param.expectedMessage)) << result.err;

    EXPECT_EQ (fileNamesIn (folder), namesBefore);
    EXPECT_FALSE (file ("out.wav").exists());
    // The last case names old.wav as its output and has a bad program. The older file must come
    // through unchanged, so nothing may be opened for writing there before the run is sure to
    // succeed.
    EXPECT_EQ (file ("old.wav").loadFileAsString(), "earlier render");
    EXPECT_EQ (bytesOf (file ("in.wav")), inputBefore);
}

// A short, valid 16-bit WAV as raw material for the cases below. The channel count can be changed
// for the one that needs three.
void writeStereo (const juce::File& target, int numChannels = 2)
{
    writeAudio (target, makeTestSignal (numChannels, 0.1, 44100.0), 44100.0, 16);
}

// Changes the encoding number in a WAV header and nothing else, so that the tool meets a
// well-formed file whose samples it cannot interpret.
void setWavFormatTag (const juce::File& target, juce::uint16 tag)
{
    juce::MemoryBlock data;
    target.loadFileAsData (data);
    auto* bytes = static_cast<char*> (data.getData());

    // The search starts after the 12 bytes of "RIFF", length and "WAVE", where the chunks begin.
    // The limit keeps the last byte changed, at i + 9, inside the data.
    for (size_t i = 12; i + 10 < data.getSize(); ++i)
    {
        if (std::memcmp (bytes + i, "fmt ", 4) == 0)
        {
            // The number follows the chunk's name and length, four bytes each, and is stored low
            // byte first: 0x2000 becomes 00 20.
            bytes[i + 8] = (char) (tag & 0xff);
            bytes[i + 9] = (char) (tag >> 8);
            break;
        }
    }

    target.replaceWithData (data.getData(), data.getSize());
}

// Drops bytes from the end and leaves the header as it was, so that its lengths claim too much.
// The number must not exceed the file's size, since the subtraction is unsigned.
void cutShort (const juce::File& target, int numBytes)
{
    juce::MemoryBlock data;
    target.loadFileAsData (data);
    target.replaceWithData (data.getData(), data.getSize() - (size_t) numBytes);
}

// Stores any XML as a well-formed state block. A refusal then has to come from what the tree
// contains, not from the wrapping.
void writeState (const juce::File& target, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    target.replaceWithData (block.getData(), block.getSize());
}

// Names such as missing.wav, none.state and the folder nowhere are deliberately not made. The
// cases that refuse to overwrite cover one file reached by the same name, by a detour through
// sub/.. and by a symbolic link.
INSTANTIATE_TEST_SUITE_P (
    BadInput, RenderErrors,
    ::testing::Values (
        ErrorCase { "MissingInput", { "missing.wav", "out.wav" }, "no such file" },
        ErrorCase { "InputIsAFolder", { "folder.wav", "out.wav" }, "folder",
                    [] (const juce::File& f) { f.getChildFile ("folder.wav").createDirectory(); } },
        ErrorCase { "InputIsText", { "text.wav", "out.wav" }, "not a WAV, AIFF, FLAC, Ogg or MP3 file",
                    [] (const juce::File& f) { f.getChildFile ("text.wav").replaceWithText ("not audio at all"); } },
        ErrorCase { "EmptyInput", { "empty.aiff", "out.wav" }, "not a WAV, AIFF, FLAC, Ogg or MP3 file",
                    [] (const juce::File& f) { f.getChildFile ("empty.aiff").create(); } },
        ErrorCase { "UnknownWavEncoding", { "odd.wav", "out.wav" }, "'fmt ' chunk",
                    [] (const juce::File& f)
                    {
                        // The file is written correctly first and altered afterwards, so the
                        // format number is the only thing wrong with it.
                        writeStereo (f.getChildFile ("odd.wav"));
                        setWavFormatTag (f.getChildFile ("odd.wav"), 0x2000);
                    } },
        ErrorCase { "OutputFormatUnknown", { "in.wav", "out.mp3" }, "end it in .wav, .aif, .aiff or .flac" },
        ErrorCase { "OutputWithoutExtension", { "in.wav", "out" }, "cannot tell the output format" },
        ErrorCase { "FloatFlac", { "in.wav", "out.flac", "--float" }, "--float cannot be written as FLAC" },
        ErrorCase { "FlacRateTooHigh", { "fast.wav", "out.flac" }, "as FLAC at 700000 Hz",
                    [] (const juce::File& f)
                    { writeAudio (f.getChildFile ("fast.wav"), makeTestSignal (1, 0.01, 700000.0), 700000.0, 16); } },
        ErrorCase { "ThreeChannels", { "three.wav", "out.wav" }, "3 channels",
                    [] (const juce::File& f) { writeStereo (f.getChildFile ("three.wav"), 3); } },
        ErrorCase { "UnknownProgramName", { "in.wav", "out.wav", "--program", "Master Bus" }, "unknown program" },
        ErrorCase { "ProgramNumberTooHigh", { "in.wav", "out.wav", "--program", "20" }, "unknown program" },
        ErrorCase { "ProgramNumberNegative", { "in.wav", "out.wav", "--program", "-1" }, "unknown program" },
        ErrorCase { "UnknownParameter", { "in.wav", "out.wav", "--set", "Threshold=-3" }, "unknown parameter" },
        ErrorCase { "ValueNotANumber", { "in.wav", "out.wav", "--set", "ratio=4:1" }, "bad value" },
        ErrorCase { "ValueMissing", { "in.wav", "out.wav", "--set", "ratio=" }, "bad value" },
        ErrorCase { "ValueNotFinite", { "in.wav", "out.wav", "--set", "mix=nan" }, "bad value" },
        ErrorCase { "SettingWithoutEquals", { "in.wav", "out.wav", "--set", "ratio" }, "id=value" },
        ErrorCase { "SettingWithBlankName", { "in.wav", "out.wav", "--set", " =3" }, "id=value" },
        ErrorCase { "MissingStateFile", { "in.wav", "out.wav", "--state", "none.state" }, "no such file" },
        ErrorCase { "GarbageState", { "in.wav", "out.wav", "--state", "junk.state" }, "rejected",
                    [] (const juce::File& f) { f.getChildFile ("junk.state").replaceWithText ("VC2! but not really"); } },
        ErrorCase { "StateOfAnotherTree", { "in.wav", "out.wav", "--state", "other.state" }, "rejected",
                    [] (const juce::File& f) { writeState (f.getChildFile ("other.state"), juce::XmlElement ("SETTINGS")); } },
        ErrorCase { "EmptyState", { "in.wav", "out.wav", "--state", "empty.state" }, "rejected",
                    [] (const juce::File& f) { f.getChildFile ("empty.state").create(); } },
        ErrorCase { "BlockZero", { "in.wav", "out.wav", "--block", "0" }, "--block" },
        ErrorCase { "BlockNegative", { "in.wav", "out.wav", "--block", "-64" }, "--block" },
        ErrorCase { "BlockNotANumber", { "in.wav", "out.wav", "--block", "512k" }, "--block" },
        ErrorCase { "BlockTooLarge", { "in.wav", "out.wav", "--block", "1000000" }, "--block" },
        ErrorCase { "BlockWithoutValue", { "in.wav", "out.wav", "--block" }, "needs a value" },
        ErrorCase { "UnknownOption", { "in.wav", "out.wav", "--loud" }, "unknown option" },
        ErrorCase { "OnlyOneFile", { "in.wav" }, "expected an input and an output" },
        ErrorCase { "ThreeFiles", { "in.wav", "out.wav", "more.wav" }, "expected an input and an output" },
        ErrorCase { "OutputIsInput", { "in.wav", "in.wav" }, "refusing to overwrite" },
        ErrorCase { "OutputIsInputByAnotherPath", { "in.wav", "sub/../in.wav" }, "refusing to overwrite",
                    [] (const juce::File& f) { f.getChildFile ("sub").createDirectory(); } },
        ErrorCase { "OutputIsALinkToInput", { "in.wav", "link.wav" }, "refusing to overwrite",
                    [] (const juce::File& f) { f.getChildFile ("in.wav").createSymbolicLink (f.getChildFile ("link.wav"), true); } },
        ErrorCase { "SavedStateOverInput", { "in.wav", "out.wav", "--save-state", "./in.wav" }, "refusing to overwrite" },
        ErrorCase { "SavedStateOverOutput", { "in.wav", "out.wav", "--save-state", "out.wav" }, "same file" },
        ErrorCase { "OutputFolderMissing", { "in.wav", "nowhere/out.wav" }, "folder does not exist" },
        ErrorCase { "StateFolderMissing", { "in.wav", "out.wav", "--save-state", "nowhere/s.state" }, "folder does not exist" },
        ErrorCase { "OutputIsAFolder", { "in.wav", "outdir" }, "folder",
                    [] (const juce::File& f) { f.getChildFile ("outdir").createDirectory(); } },
        ErrorCase { "BadProgramKeepsOldOutput", { "in.wav", "old.wav", "--program", "99" }, "unknown program" }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

//==============================================================================
// Headers that claim more audio than the file holds, as recorders that stream to disk leave
// them, files cut short, and headers never finished that claim none: what is there is
// rendered, all of it and nothing more, with one warning line.
void patchBytes (const juce::File& target, const char* chunkId, int offsetInChunk, juce::uint32 value, bool bigEndian)
{
    juce::MemoryBlock data;
    target.loadFileAsData (data);
    auto* bytes = static_cast<char*> (data.getData());

    // The search starts after the container's 12-byte header and goes byte by byte, so it need not
    // trust any chunk length. Only the first match is changed.
    for (size_t i = 12; i + 8 <= data.getSize(); ++i)
    {
        if (std::memcmp (bytes + i, chunkId, 4) == 0)
        {
            // Puts the value into the byte order of the file whatever the machine's own: AIFF
            // stores its numbers high byte first, WAV low byte first.
            const auto v = bigEndian ? juce::ByteOrder::swapIfLittleEndian (value) : juce::ByteOrder::swapIfBigEndian (value);
            // memcpy, because the place need not be aligned for a 32-bit write. The loop's limit
            // guarantees eight bytes from the name on, enough for a length at offset 4; a larger
            // offset relies on the chunk being complete.
            std::memcpy (bytes + i + (size_t) offsetInChunk, &v, 4);
            break;
        }
    }

    target.replaceWithData (data.getData(), data.getSize());
}

// An intact file, the damage done to it, and how much audio is left. damage changes the file in
// place.
struct LyingHeaderCase
{
    const char* label;
    Format format;
    int bits;
    std::function<void (const juce::File&)> damage;
    int framesLost;      // at the end of the file
    bool expectWarning;
};

class RenderLyingHeaders : public RenderToolTest, public ::testing::WithParamInterface<LyingHeaderCase> {};

TEST_P (RenderLyingHeaders, RenderOnlyWhatTheFileHolds)
{
    const auto& param = GetParam();
    constexpr double sampleRate = 44100.0;
    constexpr int numFrames = 3000;
    const auto inName = juce::String ("in.") + infoOf (param.format).extension;
    const auto signal = makeTestSignal (2, numFrames / sampleRate, sampleRate);
    writeAudio (file (inName), signal, sampleRate, param.bits, param.format);
    // Read before the damage, as the record of what the samples were. Afterwards the header could
    // no longer be relied on.
    const auto intact = readAudio (file (inName));
    // The length went from frames to seconds and back, with the fraction cut off. The losses below
    // are counted from 3000, so it is checked to be exact.
    ASSERT_EQ (intact.samples.getNumSamples(), numFrames);
    param.damage (file (inName));

    const auto result = run ({ inName, "out.wav", "--float", "--block", "256" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto warnings = juce::StringArray::fromLines (result.err.trimEnd());

    if (param.expectWarning)
    {
        // A single line, which must also name the number of frames found: 2899 for the file that
        // loses 101.
        ASSERT_EQ (warnings.size(), 1) << result.err;
        EXPECT_TRUE (warnings[0].startsWith ("warning:") && warnings[0].contains ("header")
                     && warnings[0].contains (juce::String (numFrames - param.framesLost)))
            << result.err;
    }
    else
    {
        EXPECT_TRUE (result.err.isEmpty()) << result.err;
    }

    // Exactly the frames that are there, rendered as the processor renders them.
    const auto held = numFrames - param.framesLost;
    juce::AudioBuffer<float> heldInput (2, held);

    for (int ch = 0; ch < 2; ++ch)
        heldInput.copyFrom (ch, 0, intact.samples, ch, 0, held);

    const auto rendered = readAudio (file ("out.wav"));
    ASSERT_EQ (rendered.samples.getNumSamples(), held);
    // The blocks are cut as in the tool's run, 256 samples each, and the shortened input goes
    // through a fresh processor. --float keeps dither out of the comparison.
    EXPECT_LE (maxAbsDifference (rendered.samples, processInProcess (heldInput, sampleRate, 256, nullptr)), 1.0e-6f);
    // Eight bytes for each stereo float frame and 200 for the header: below 24200 bytes when all
    // 3000 frames are there. An output laid out by the claimed length would be far larger.
    EXPECT_LT (file ("out.wav").getSize(), 200 + held * 2 * 4); // float samples and a header
}

// A 24-bit stereo frame takes 6 bytes, so cutting 6 * 100 + 4 removes 100 frames and part of
// another: 101 are lost. At 16 bits a frame is 4 bytes, and 4 * 1000 removes exactly 1000.
INSTANTIATE_TEST_SUITE_P (
    Inputs, RenderLyingHeaders,
    ::testing::Values (
        LyingHeaderCase { "WavDataLengthNeverFilledIn", Format::wav, 16,
                          [] (const juce::File& f)
                          {
                              patchBytes (f, "RIFF", 4, 0xffffffffu, false);
                              // The largest length that the field can hold, claiming about 4 GB
                              // for a file of some 12 kB.
                              patchBytes (f, "data", 4, 0xffffffffu, false);
                          },
                          0, true },
        // As a recorder leaves it when it stops before it can finish the header: both lengths
        // still as first written, the audio all there after them.
        LyingHeaderCase { "WavHeaderNeverFinished", Format::wav, 16,
                          [] (const juce::File& f)
                          {
                              juce::MemoryBlock data;
                              f.loadFileAsData (data);
                              // The file's overall length stands in the first 12 bytes, which
                              // patchBytes does not search, so it is written here directly, low
                              // byte first.
                              const auto riffLength = juce::ByteOrder::swapIfBigEndian ((juce::uint32) 8);
                              std::memcpy (static_cast<char*> (data.getData()) + 4, &riffLength, 4);
                              f.replaceWithData (data.getData(), data.getSize());
                              // A data length of zero claims no audio at all, though 3000 frames
                              // follow. They must be rendered in full, with the warning.
                              patchBytes (f, "data", 4, 0, false);
                          },
                          0, true },
        LyingHeaderCase { "WavCutInsideAFrame", Format::wav, 24, [] (const juce::File& f) { cutShort (f, 6 * 100 + 4); },
                          101, true },
        LyingHeaderCase { "WavCutWithItsHeaderLeftAsItWas", Format::wav, 16, [] (const juce::File& f) { cutShort (f, 4 * 1000); },
                          1000, true },
        LyingHeaderCase { "AiffLengthsPastTheEnd", Format::aiff, 16,
                          [] (const juce::File& f)
                          {
                              // The frame count of an AIFF file lies 10 bytes into its COMM chunk,
                              // after the name (4), the length (4) and the channel count (2).
                              // Numbers in AIFF are stored high byte first.
                              patchBytes (f, "COMM", 10, 0x7fffffffu, true);
                              patchBytes (f, "SSND", 4, 0xfffffff0u, true);
                          },
                          0, true },
        LyingHeaderCase { "AiffCutShort", Format::aiff, 24, [] (const juce::File& f) { cutShort (f, 6 * 10); }, 10, true },
        LyingHeaderCase { "Rf64CutShort", Format::rf64, 16, [] (const juce::File& f) { cutShort (f, 4 * 100); }, 100, true },
        // Metadata after the audio that would send a chunk parser round for billions of steps.
        LyingHeaderCase { "WavEndlessListAfterTheData", Format::wav, 16,
                          [] (const juce::File& f)
                          {
                              // The list claims nearly 4 GB, but holds one label entry of length
                              // zero. The audio and its header are correct and come before it, so
                              // all frames are rendered and no warning is due.
                              juce::MemoryOutputStream list;
                              list.write ("LIST", 4);
                              list.writeInt ((int) 0xffffff00u);
                              list.write ("adtllabl", 8);
                              list.writeInt (0);
                              f.appendData (list.getData(), list.getDataSize());
                          },
                          0, false }),
    [] (const auto& testCase) { return std::string (testCase.param.label); });

// Compressed files cut short: their headers count the whole stream, and what still decodes
// is rendered, with the warning.
class RenderCutCompressed : public RenderToolTest, public ::testing::WithParamInterface<Format> {};

TEST_P (RenderCutCompressed, RenderWhatStillDecodes)
{
    constexpr double sampleRate = 44100.0;
    const auto inName = juce::String ("in.") + infoOf (GetParam()).extension;
    writeAudio (file (inName), makeTestSignal (2, 1.0, sampleRate), sampleRate, 16, GetParam());
    // Counted while the file is whole, because the warning must quote this number as the header's
    // claim.
    const auto whole = readAudio (file (inName)).samples.getNumSamples();
    cutShort (file (inName), (int) file (inName).getSize() / 2);

    // What libsndfile decodes from the cut file, as the renderer reads it.
    const auto held = readAudio (file (inName));
    // The test needs both: something that still decodes, and less than before. A cut that removed
    // everything or nothing would not exercise the warning.
    ASSERT_GT (held.samples.getNumSamples(), 0);
    ASSERT_LT (held.samples.getNumSamples(), whole);

    const auto result = run ({ inName, "out.wav", "--float" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    // libmpg123 has its own say on stderr too; the renderer's is one warning line.
    juce::StringArray warnings;

    // Lines from the decoding library are passed over, so only the renderer's own warning is
    // counted.
    for (const auto& line : juce::StringArray::fromLines (result.err.trimEnd()))
        if (line.startsWith ("warning:"))
            warnings.add (line);

    ASSERT_EQ (warnings.size(), 1) << result.err;
    // The two numbers come from different sources, the claim from the intact file and the holding
    // from what libsndfile decodes after the cut. A warning that mixed them up would fail.
    EXPECT_TRUE (warnings[0].contains ("claims " + juce::String (whole))) << warnings[0];
    EXPECT_TRUE (warnings[0].contains ("holds " + juce::String (held.samples.getNumSamples()))) << warnings[0];

    const auto rendered = readAudio (file ("out.wav"));
    ASSERT_EQ (rendered.samples.getNumSamples(), held.samples.getNumSamples());
    EXPECT_LE (maxAbsDifference (rendered.samples, processInProcess (held.samples, sampleRate, 512, nullptr)), 1.0e-6f);
}

// The summary names serve as test names here, which works for these two because they consist of
// letters and digits alone.
INSTANTIATE_TEST_SUITE_P (Inputs, RenderCutCompressed, ::testing::Values (Format::flac, Format::mp3),
                          [] (const auto& testCase) { return std::string (infoOf (testCase.param).summaryName); });

//==============================================================================
// Every stored state block as a --state file: taken exactly when the plug-in takes it, and a
// refused one fails the run with one line and leaves no file behind (the framework's parser
// used to read some of them before the plug-in's checks, and crashed).
TEST_F (RenderToolTest, StateFilesAreTakenOrRefusedAsThePluginDoes)
{
    writeAudio (file ("in.wav"), makeTestSignal (1, 0.05, 44100.0), 44100.0, 16);
    const juce::File fixtures (VEXALT_STATE_FIXTURE_DIR);
    auto blocks = fixtures.findChildFiles (juce::File::findFiles, false, "*.bin");
    blocks.sort();
    // An empty or wrong folder would let the loop pass without checking anything, so a minimum
    // number of files is required.
    ASSERT_GE (blocks.size(), 10);
    int refused = 0;

    for (const auto& block : blocks)
    {
        const auto name = block.getFileName();
        // Each block is copied over the one before under a single name. The folder's list, taken
        // just after, therefore already contains it.
        ASSERT_TRUE (block.copyFileTo (file ("block.state")));
        const auto namesBefore = fileNamesIn (folder);

        const auto result = run ({ "in.wav", "out.wav", "--state", "block.state", "--save-state", "saved.state" });

        juce::MemoryBlock bytes;
        block.loadFileAsData (bytes);
        VexaltAudioProcessor plugin;
        // The plug-in's own verdict on the same bytes decides what the tool must do. File names
        // are compared with it only at the end of the round.
        const auto pluginTakesIt = plugin.applyStateBlock (bytes.getData(), (int) bytes.getSize()).wasOk();

        if (pluginTakesIt)
        {
            EXPECT_EQ (result.exitCode, 0) << name << ": " << result.err;
            juce::MemoryBlock expected;
            // Saving from the processor that has just taken the block gives the expected bytes, so
            // a tool that accepted the block but applied it differently is caught.
            plugin.getStateInformation (expected);
            EXPECT_EQ (bytesOf (file ("saved.state")), expected) << name;
        }
        else
        {
            ++refused;
            EXPECT_EQ (result.exitCode, 1) << name << ": " << result.err;
            EXPECT_TRUE (result.err.contains ("rejected by the plug-in")) << name << ": " << result.err;
            EXPECT_EQ (result.err.trimEnd().indexOfChar ('\n'), -1) << name << ": " << result.err;
            EXPECT_EQ (fileNamesIn (folder), namesBefore) << name;
        }

        // reject-* must be refused and every other file taken, except found-*, which may go either
        // way. For accept-* the left side is false, so a refusal would make the right side true
        // and fail the check.
        EXPECT_EQ (name.startsWith ("reject-"), ! pluginTakesIt && ! name.startsWith ("found-")) << name;
        // Both outputs are removed so that the next round starts from the same folder, and a state
        // left over from this block cannot pass for the next one's.
        file ("out.wav").deleteFile();
        file ("saved.state").deleteFile();
    }

    // Makes sure that the refusal branch was really exercised and the stored blocks were not all
    // taken.
    EXPECT_GT (refused, 5);
}

} // namespace
