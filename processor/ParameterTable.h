#pragma once

// The plug-in's parameters and what it promises hosts about them: ID, name, range, step,
// default and unit, in the order hosts see them. Plain constexpr data, no framework, so
// that the processor, the editor, the tools and the host-side checks all read this one
// table.

namespace vexalt::parameters
{
struct Spec
{
    const char* id;      // saved in state and used by hosts: never change
    const char* name;    // shown by hosts
    float minimum, maximum, step, defaultValue;
    const char* unit;    // "" for plain numbers and the switch
};

// Position in the table, which is also the order in which hosts list the parameters.
enum Index : int
{
    threshold, ratio, attack, release, hpf, drive, mix, output, bypass, key, link, quality,
    knee, autoRelease, lookahead, stereoMode
};

inline constexpr Spec table[] = {
    { "threshold", "Threshold",     -30.0f,   10.0f, 0.1f,  -10.0f, "dB" },
    { "ratio",     "Ratio",           1.5f,   10.0f, 0.1f,    2.0f, ": 1" },
    { "attack",    "Attack",          0.1f,   30.0f, 0.1f,   30.0f, "ms" },
    { "release",   "Release",        50.0f, 1200.0f, 1.0f,  600.0f, "ms" },
    { "hpf",       "Sidechain HPF",   0.0f,  250.0f, 0.1f,   80.0f, "Hz" },
    { "drive",     "Drive",           0.0f,    1.0f, 0.01f,   0.1f, "" },
    { "mix",       "Mix",             0.0f,    1.0f, 0.01f,   1.0f, "" },
    { "output",    "Output",        -12.0f,   12.0f, 0.1f,    0.0f, "dB" },
    { "bypass",    "Bypass",          0.0f,    1.0f, 0.01f,   0.0f, "" },
    // Added later, after every earlier one, so hosts' indices for those stay put.
    { "key",       "Key",             0.0f,    1.0f, 1.0f,    0.0f, "" },
    { "link",      "Stereo Link",     0.0f,  100.0f, 0.1f,    0.0f, "%" },
    { "quality",   "Quality",         0.0f,    4.0f, 1.0f,    0.0f, "" },
    { "knee",        "Knee",          0.0f,   24.0f, 0.1f,    0.0f, "dB" },
    { "autorelease", "Auto Release",  0.0f,    1.0f, 1.0f,    0.0f, "" },
    { "lookahead",   "Lookahead",     0.0f,   10.0f, 0.1f,    0.0f, "ms" },
    { "stereo",      "Stereo Mode",   0.0f,    1.0f, 1.0f,    0.0f, "" },
};

inline constexpr int count = (int) (sizeof (table) / sizeof (table[0]));

// The parameters from here on came after the first release. A saved state that lacks one
// was saved before it existed and plays with it at its default (the sound it was saved with).
inline constexpr Index firstAddedLater = key;

inline constexpr const Spec& spec (Index index) { return table[index]; }

/** The plain value as the 0..1 value hosts exchange (the ranges are linear). */
inline constexpr float normalised (const Spec& p, float plain)
{
    return (plain - p.minimum) / (p.maximum - p.minimum);
}

// "bypass", "key" and "autorelease" are switches: on above one half.
inline constexpr float switchOnAbove = 0.5f;
inline constexpr float bypassOnAbove = switchOnAbove;

// "quality" is a choice, saved as its position in this list: how many times the drive's
// sample rate is raised. The first, the default, adds no latency.
inline constexpr const char* qualityChoices[] = { "1x", "2x", "4x", "8x", "16x" };
inline constexpr int qualityChoiceCount = (int) (sizeof (qualityChoices) / sizeof (qualityChoices[0]));
static_assert ((int) table[quality].maximum == qualityChoiceCount - 1, "one step per choice");

// "stereo" is a choice too: what the compressor's two channels are. The default works on
// left and right; "M/S" on mid (L + R) / 2 and side (L - R) / 2, turned back into left
// and right after the gain. A mono bus ignores it.
inline constexpr const char* stereoModeChoices[] = { "L/R", "M/S" };
inline constexpr int stereoModeChoiceCount = (int) (sizeof (stereoModeChoices) / sizeof (stereoModeChoices[0]));
static_assert ((int) table[stereoMode].maximum == stereoModeChoiceCount - 1, "one step per choice");

/** The choices of a choice parameter ("quality", "stereo"), or null for the others. */
inline constexpr const char* const* choicesOf (Index index)
{
    return index == quality ? qualityChoices : (index == stereoMode ? stereoModeChoices : nullptr);
}

inline constexpr int choiceCountOf (Index index)
{
    return index == quality ? qualityChoiceCount : (index == stereoMode ? stereoModeChoiceCount : 0);
}
} // namespace vexalt::parameters
