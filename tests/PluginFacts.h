/*
 * Two compile-time tables and the arithmetic around them: the row counts follow from the array
 * sizes, and one helper maps a plain value onto a parameter's range. The tables are tied by
 * position alone, as values[i] of a program belongs to parameters[i]. Everything is inline
 * constexpr, so several translation units can include it and share one definition.
 */
#pragma once

// What the plug-in promises to hosts, written down independently of its code: the
// parameter list and the factory programs. Used by the unit tests and by the host-side
// checks, which must not link the plug-in itself.

namespace vexalt::facts
{
// Rows fill this aggregate by position, so swapping two of the floats here would still compile and
// silently change what each row means.
struct ParameterFact
{
    const char* id;
    const char* name;
    // In plain units, not 0 to 1. Minimum and maximum must differ, because normalised() divides by
    // their distance.
    float minimum, maximum, interval, defaultValue;
};

// The first seven rows must keep the order of ProgramFact::values; output and bypass come after
// them for that reason.
inline constexpr ParameterFact parameters[] = {
    { "threshold", "Threshold",     -30.0f,   10.0f, 0.1f,  -10.0f },
    { "ratio",     "Ratio",           1.5f,   10.0f, 0.1f,    2.0f },
    { "attack",    "Attack",          0.1f,   30.0f, 0.1f,   30.0f },
    { "release",   "Release",        50.0f, 1200.0f, 1.0f,  600.0f },
    { "hpf",       "Sidechain HPF",   0.0f,  250.0f, 0.1f,   80.0f },
    { "drive",     "Drive",           0.0f,    1.0f, 0.01f,   0.1f },
    { "mix",       "Mix",             0.0f,    1.0f, 0.01f,   1.0f },
    { "output",    "Output",        -12.0f,   12.0f, 0.1f,    0.0f },
    { "bypass",    "Bypass",          0.0f,    1.0f, 0.01f,   0.0f },
};

inline constexpr int numParameters = (int) (sizeof (parameters) / sizeof (parameters[0]));

inline constexpr float normalised (const ParameterFact& p, float plain)
{
    // Linear, without clamping or snapping to the interval: threshold -10 gives (-10 + 30) / (10 +
    // 30) = 0.5, while 20 would give 1.25.
    return (plain - p.minimum) / (p.maximum - p.minimum);
}

// A program sets the first seven parameters; output and bypass are left alone.
inline constexpr int parametersSetByPrograms = 7;

// A row with fewer than seven values still compiles and leaves the rest at zero; an eighth is a
// compile error.
struct ProgramFact
{
    const char* name;
    float values[parametersSetByPrograms]; // threshold, ratio, attack, release, hpf, drive, mix
};

// Plain values, each within its parameter's range. The first program equals the parameter
// defaults; the last does not, with threshold, hpf and drive at 0.
inline constexpr ProgramFact programs[] = {
    { "Master Bus Classic Glue",    { -10.0f,  2.0f, 30.0f, 600.0f,  80.0f, 0.10f, 1.00f } },
    { "Pop Lead Vocal Glue",        { -14.0f,  4.0f, 10.0f, 600.0f, 120.0f, 0.08f, 1.00f } },
    { "Punchy Drum Buss",           { -16.0f,  4.0f, 10.0f, 100.0f,  60.0f, 0.18f, 0.85f } },
    { "Transparent Mastering",      {  -6.0f,  1.5f, 30.0f, 600.0f, 100.0f, 0.02f, 1.00f } },
    { "Parallel Vocal Crusher",     { -22.0f, 10.0f,  0.1f, 100.0f, 150.0f, 0.30f, 0.35f } },
    { "Hip-Hop Beat Anchor",        { -15.0f,  4.0f, 10.0f, 300.0f,  90.0f, 0.15f, 0.90f } },
    { "Warm Analog Tape Bus",       { -12.0f,  2.0f, 30.0f, 600.0f,  70.0f, 0.25f, 1.00f } },
    { "Silky Vocal Stack",          { -18.0f,  2.0f,  3.0f, 600.0f, 140.0f, 0.06f, 1.00f } },
    { "Acoustic Guitar Glue",       {  -8.0f,  2.0f, 30.0f, 300.0f, 110.0f, 0.05f, 1.00f } },
    { "Aggressive Rock Wall",       { -20.0f, 10.0f,  1.0f, 100.0f,  80.0f, 0.22f, 1.00f } },
    { "Synthwave Pump",             { -14.0f,  4.0f,  3.0f, 100.0f,  50.0f, 0.12f, 1.00f } },
    { "Broadcaster Voiceover",      { -12.0f,  3.0f, 10.0f, 600.0f,  90.0f, 0.04f, 1.00f } },
    { "Snare Punch & Snap",         { -15.0f,  4.0f, 30.0f, 100.0f, 100.0f, 0.10f, 0.80f } },
    { "Intimate Singer-Songwriter", {  -7.0f,  1.5f, 30.0f, 600.0f, 130.0f, 0.02f, 1.00f } },
    { "Orchestral Hall Glue",       {  -5.0f,  2.0f, 30.0f, 600.0f,  60.0f, 0.02f, 1.00f } },
    { "R&B Bassline Tightener",     { -14.0f,  4.0f, 10.0f, 600.0f,  40.0f, 0.08f, 1.00f } },
    { "Lo-Fi Grit & Smash",         { -24.0f, 10.0f,  0.1f, 100.0f, 200.0f, 0.35f, 0.50f } },
    { "Keys & Piano Leveler",       {  -9.0f,  2.0f, 30.0f, 600.0f, 100.0f, 0.03f, 1.00f } },
    { "Zero-Latency Live Stream",   { -10.0f,  2.0f, 10.0f, 600.0f,  90.0f, 0.02f, 1.00f } },
    { "Default Initialization",     {   0.0f,  2.0f, 30.0f, 600.0f,   0.0f, 0.00f, 1.00f } },
};

inline constexpr int numPrograms = (int) (sizeof (programs) / sizeof (programs[0]));
} // namespace vexalt::facts
