#pragma once

// Helpers shared by the state tests and the state fuzzer: building raw state blocks,
// snapshotting the parameters and checking that every value is one the parameter allows.

#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace vexalt::testing
{
// The parameter IDs in the processor's parameter order.
inline constexpr std::array<const char*, vexalt::parameters::count> parameterIds = []
{
    std::array<const char*, vexalt::parameters::count> ids {};
    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = vexalt::parameters::table[i].id;
    return ids;
}();

inline constexpr std::uint32_t stateMagic = 0x21324356; // "VC2!" read as a little-endian integer

inline void appendLittleEndian32 (std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back ((std::uint8_t) (value >> shift));
}

/** A state block around the raw bytes of `text`, which need not be valid UTF-8 (they never
    pass through juce::String, whose decoder may not survive malformed bytes), whose length
    field is `lengthField` (pass a negative number through as its two's complement); the
    text is followed by a zero byte. */
inline std::vector<std::uint8_t> makeStateBlockFromBytes (std::string_view text, std::int64_t lengthField,
                                                          std::uint32_t magic = stateMagic)
{
    std::vector<std::uint8_t> bytes;
    appendLittleEndian32 (bytes, magic);
    appendLittleEndian32 (bytes, (std::uint32_t) lengthField);
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

/** A well-formed state block around raw bytes: the length field is their count. */
inline std::vector<std::uint8_t> makeStateBlockFromBytes (std::string_view text)
{
    return makeStateBlockFromBytes (text, (std::int64_t) text.size());
}

/** A state block around `text` whose length field is `lengthField`. */
inline std::vector<std::uint8_t> makeStateBlock (const juce::String& text, std::int64_t lengthField,
                                                 std::uint32_t magic = stateMagic)
{
    return makeStateBlockFromBytes ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }, lengthField, magic);
}

/** A well-formed state block around `text`: the length field is the text's size. */
inline std::vector<std::uint8_t> makeStateBlock (const juce::String& text)
{
    return makeStateBlock (text, (std::int64_t) text.getNumBytesAsUTF8());
}

inline juce::RangedAudioParameter& parameter (VexaltAudioProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    jassert (param != nullptr);
    return *param;
}

inline float plainValue (VexaltAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Sets a parameter to a plain value the way a host would, through its normalised form. */
inline void setPlainValue (VexaltAudioProcessor& p, const char* id, float value)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (value));
}

using ParameterSnapshot = std::array<float, parameterIds.size()>;

inline ParameterSnapshot snapshot (VexaltAudioProcessor& p)
{
    ParameterSnapshot values {};
    for (size_t i = 0; i < parameterIds.size(); ++i)
        values[i] = plainValue (p, parameterIds[i]);
    return values;
}

/** Bitwise equality, so that a NaN that sneaked in never compares equal by accident. */
inline bool sameValues (const ParameterSnapshot& a, const ParameterSnapshot& b)
{
    return std::memcmp (a.data(), b.data(), sizeof (float) * a.size()) == 0;
}

/** Writes well-off-default values into every parameter, so that a restore that
    touches any of them shows. */
inline void setDistinctiveValues (VexaltAudioProcessor& p)
{
    setPlainValue (p, "threshold", -21.5f);
    setPlainValue (p, "ratio", 6.3f);
    setPlainValue (p, "attack", 4.2f);
    setPlainValue (p, "release", 250.0f);
    setPlainValue (p, "hpf", 133.3f);
    setPlainValue (p, "drive", 0.47f);
    setPlainValue (p, "mix", 0.62f);
    setPlainValue (p, "output", -4.4f);
    setPlainValue (p, "bypass", 0.73f);
    setPlainValue (p, "key", 1.0f);
    setPlainValue (p, "link", 37.3f);
    setPlainValue (p, "quality", 3.0f);
}

/** Empty string when every parameter holds a finite value inside its range and on
    its interval grid; otherwise a description of the first one that does not. */
inline juce::String findValueOutOfRange (VexaltAudioProcessor& p)
{
    for (auto* id : parameterIds)
    {
        const auto range = p.apvts.getParameterRange (id);
        const auto value = plainValue (p, id);

        const auto steps = (value - range.start) / range.interval;
        const auto onGrid = std::abs (steps - std::round (steps)) < 1.0e-2f;

        if (! std::isfinite (value) || value < range.start || value > range.end || ! onGrid)
            return juce::String (id) + " = " + juce::String (value, 9);
    }

    return {};
}

/** Feeds a block to setStateInformation and tells whether the processor took it, which
    shows as a new tree behind apvts (a refused block leaves the old one in place). */
inline bool restoreAndReportAccepted (VexaltAudioProcessor& p, const void* data, int size)
{
    const auto treeBefore = p.apvts.state;
    p.setStateInformation (data, size);
    return p.apvts.state != treeBefore;
}

/** Empty string when the processor's saved state restores into a fresh instance with the
    same values; otherwise what went wrong. */
inline juce::String findSavedStateMismatch (VexaltAudioProcessor& p)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    VexaltAudioProcessor copy;
    if (! restoreAndReportAccepted (copy, saved.getData(), (int) saved.getSize()))
        return "the saved state is refused";

    if (! sameValues (snapshot (copy), snapshot (p)))
        return "the saved state restores other values";

    return {};
}

struct RestoreOutcome
{
    bool finished = false; // false: the restore was still running at the deadline
    bool accepted = false;   // the processor took the block (a new tree behind apvts)
    bool verdictAccepted = false; // what applyStateBlock answered
    juce::String refusal;         // and why not
    ParameterSnapshot after {};
    juce::String outOfRange; // findValueOutOfRange after the restore
    juce::String treeType;   // the type of the state tree afterwards
    juce::String savedStateMismatch; // findSavedStateMismatch after the restore
    int program = -1;
};

/** Restores on a worker thread and waits for it at most `timeoutMs`, so that a parser
    that loops forever fails a test instead of hanging it. A worker still running at the
    deadline is left behind with the processor and the bytes it uses. */
inline RestoreOutcome restoreWithDeadline (std::shared_ptr<VexaltAudioProcessor> processor,
                                           std::vector<std::uint8_t> bytes, int timeoutMs)
{
    struct Shared
    {
        RestoreOutcome outcome;
        juce::WaitableEvent done;
        std::vector<std::uint8_t> bytes;
    };

    auto shared = std::make_shared<Shared>();
    shared->bytes = std::move (bytes);

    std::thread ([processor, shared]() mutable
    {
        auto& o = shared->outcome;
        const auto treeBefore = processor->apvts.state;
        const auto verdict = processor->applyStateBlock (shared->bytes.data(), (int) shared->bytes.size());
        o.accepted = processor->apvts.state != treeBefore;
        o.verdictAccepted = verdict.wasOk();
        o.refusal = verdict.getErrorMessage();
        o.after = snapshot (*processor);
        o.outOfRange = findValueOutOfRange (*processor);
        o.treeType = processor->apvts.state.getType().toString();
        o.savedStateMismatch = findSavedStateMismatch (*processor);
        o.program = processor->getCurrentProgram();
        o.finished = true;

        // Let go of the processor before saying so: the caller may return and the program
        // end at once, and a processor torn down on this thread after that would use
        // framework state that is already gone.
        processor.reset();
        shared->done.signal();
    }).detach();

    if (! shared->done.wait (timeoutMs))
        return {};

    return shared->outcome;
}

/** What the block header alone says about a block: false when it must be refused
    before its text is even looked at (too short, wrong magic, length below 1). */
inline bool headerAllowsBlock (const std::uint8_t* data, size_t size)
{
    if (size < 9)
        return false;

    auto read32 = [data] (size_t offset)
    {
        return (std::uint32_t) data[offset] | ((std::uint32_t) data[offset + 1] << 8)
             | ((std::uint32_t) data[offset + 2] << 16) | ((std::uint32_t) data[offset + 3] << 24);
    };

    return read32 (0) == stateMagic && (std::int32_t) read32 (4) >= 1;
}
} // namespace vexalt::testing
