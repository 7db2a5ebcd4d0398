#pragma once

#include "ParameterTable.h"

// The 20 factory programs. Plain constexpr data, read by the processor and by the
// host-side checks. A program sets the first seven parameters and "quality";
// "output", "bypass", "key" and "link" are never touched.

namespace vexalt::programs
{
inline constexpr int parametersSet = 7; // threshold, ratio, attack, release, hpf, drive, mix

// Every program runs the drive at 1x: they were voiced there, and "Zero-Latency Live
// Stream" must add no latency whatever quality was chosen before it.
inline constexpr float quality = 0.0f; // the position of "1x" in the choices

struct Program
{
    const char* name;
    float values[parametersSet]; // in the parameter table's order
};

inline constexpr Program table[] = {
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

inline constexpr int count = (int) (sizeof (table) / sizeof (table[0]));

// Selected after construction.
inline constexpr int initialProgram = count - 1;
} // namespace vexalt::programs
