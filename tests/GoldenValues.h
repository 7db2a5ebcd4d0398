#pragma once

// The published parameter and program values, typed independently of the tables in
// processor/ (ParameterTable.h, FactoryPrograms.h). The tests check the plug-in against
// these, so a value mistyped in the code fails here instead of being compared with
// itself. Do not fill this file from the code.

#include <array>

namespace vexalt::golden
{
struct Parameter
{
    const char* id;
    const char* name;
    float minimum, maximum, interval, defaultValue;
    const char* unit; // the suffix a value is shown with; "" for amounts and the switch
};

// In the order hosts list them (parameter indices 0 to 15).
inline constexpr std::array<Parameter, 16> parameters { {
    { "threshold", "Threshold",     -30.0f,   10.0f, 0.1f,  -10.0f, "dB" },
    { "ratio",     "Ratio",           1.5f,   10.0f, 0.1f,    2.0f, ": 1" },
    { "attack",    "Attack",          0.1f,   30.0f, 0.1f,   30.0f, "ms" },
    { "release",   "Release",        50.0f, 1200.0f, 1.0f,  600.0f, "ms" },
    { "hpf",       "Sidechain HPF",   0.0f,  250.0f, 0.1f,   80.0f, "Hz" },
    { "drive",     "Drive",           0.0f,    1.0f, 0.01f,   0.1f, "" },
    { "mix",       "Mix",             0.0f,    1.0f, 0.01f,   1.0f, "" },
    { "output",    "Output",        -12.0f,   12.0f, 0.1f,    0.0f, "dB" },
    { "bypass",    "Bypass",          0.0f,    1.0f, 0.01f,   0.0f, "" },
    { "key",       "Key",             0.0f,    1.0f, 1.0f,    0.0f, "" },
    { "link",      "Stereo Link",     0.0f,  100.0f, 0.1f,    0.0f, "%" },
    { "quality",   "Quality",         0.0f,    4.0f, 1.0f,    0.0f, "" },
    { "knee",        "Knee",          0.0f,   24.0f, 0.1f,    0.0f, "dB" },
    { "autorelease", "Auto Release",  0.0f,    1.0f, 1.0f,    0.0f, "" },
    { "lookahead",   "Lookahead",     0.0f,   10.0f, 0.1f,    0.0f, "ms" },
    { "stereo",      "Stereo Mode",   0.0f,    1.0f, 1.0f,    0.0f, "" },
} };

struct Program
{
    const char* name;
    // threshold (dB), ratio, attack (ms), release (ms), hpf (Hz), drive, mix
    float threshold, ratio, attack, release, hpf, drive, mix;
};

// The values a program writes, in the order of the parameters above; "output",
// "bypass", "key" and "link" are not among them.
inline constexpr std::array<const char*, 7> programParameterIds {
    "threshold", "ratio", "attack", "release", "hpf", "drive", "mix"
};

inline constexpr std::array<Program, 20> programs { {
    { "Master Bus Classic Glue",    -10.0f,  2.0f, 30.0f, 600.0f,  80.0f, 0.1f,  1.0f  },
    { "Pop Lead Vocal Glue",        -14.0f,  4.0f, 10.0f, 600.0f, 120.0f, 0.08f, 1.0f  },
    { "Punchy Drum Buss",           -16.0f,  4.0f, 10.0f, 100.0f,  60.0f, 0.18f, 0.85f },
    { "Transparent Mastering",       -6.0f,  1.5f, 30.0f, 600.0f, 100.0f, 0.02f, 1.0f  },
    { "Parallel Vocal Crusher",     -22.0f, 10.0f,  0.1f, 100.0f, 150.0f, 0.3f,  0.35f },
    { "Hip-Hop Beat Anchor",        -15.0f,  4.0f, 10.0f, 300.0f,  90.0f, 0.15f, 0.9f  },
    { "Warm Analog Tape Bus",       -12.0f,  2.0f, 30.0f, 600.0f,  70.0f, 0.25f, 1.0f  },
    { "Silky Vocal Stack",          -18.0f,  2.0f,  3.0f, 600.0f, 140.0f, 0.06f, 1.0f  },
    { "Acoustic Guitar Glue",        -8.0f,  2.0f, 30.0f, 300.0f, 110.0f, 0.05f, 1.0f  },
    { "Aggressive Rock Wall",       -20.0f, 10.0f,  1.0f, 100.0f,  80.0f, 0.22f, 1.0f  },
    { "Synthwave Pump",             -14.0f,  4.0f,  3.0f, 100.0f,  50.0f, 0.12f, 1.0f  },
    { "Broadcaster Voiceover",      -12.0f,  3.0f, 10.0f, 600.0f,  90.0f, 0.04f, 1.0f  },
    { "Snare Punch & Snap",         -15.0f,  4.0f, 30.0f, 100.0f, 100.0f, 0.1f,  0.8f  },
    { "Intimate Singer-Songwriter",  -7.0f,  1.5f, 30.0f, 600.0f, 130.0f, 0.02f, 1.0f  },
    { "Orchestral Hall Glue",        -5.0f,  2.0f, 30.0f, 600.0f,  60.0f, 0.02f, 1.0f  },
    { "R&B Bassline Tightener",     -14.0f,  4.0f, 10.0f, 600.0f,  40.0f, 0.08f, 1.0f  },
    { "Lo-Fi Grit & Smash",         -24.0f, 10.0f,  0.1f, 100.0f, 200.0f, 0.35f, 0.5f  },
    { "Keys & Piano Leveler",        -9.0f,  2.0f, 30.0f, 600.0f, 100.0f, 0.03f, 1.0f  },
    { "Zero-Latency Live Stream",   -10.0f,  2.0f, 10.0f, 600.0f,  90.0f, 0.02f, 1.0f  },
    { "Default Initialization",       0.0f,  2.0f, 30.0f, 600.0f,   0.0f, 0.0f,  1.0f  },
} };

/** A program's values in the order of programParameterIds. */
inline constexpr std::array<float, 7> valuesOf (const Program& p)
{
    return { p.threshold, p.ratio, p.attack, p.release, p.hpf, p.drive, p.mix };
}

// A fresh instance reports this program while it holds the parameters' defaults.
inline constexpr int initialProgram = 19;
} // namespace vexalt::golden
