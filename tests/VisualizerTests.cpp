// The two display modes painted headlessly, and the per-tick feed rules (peak hold, needle).

#include "LookTestSupport.h"
#include "PluginEditor.h"

#include <cmath>
#include <limits>
#include <vector>

using looktest::colourNear;
using looktest::makeCanvas;
using looktest::over;
using Visualizer = VexaltAudioProcessorEditor::Visualizer;
using Mode = Visualizer::Mode;

namespace
{
const juce::Colour glass (0xFF060709);                               // the screen behind the displays
const juce::Colour displayBackground = over (glass, juce::Colour (0x660A0C0E));
const juce::Colour orange (0xFFFF8A00);

juce::Image paintVisualizer (Visualizer& v)
{
    auto image = makeCanvas (v.getWidth(), v.getHeight(), glass);
    juce::Graphics g (image);
    v.paint (g);
    return image;
}

float orangeness (juce::Colour c)
{
    return (float) c.getRed() - (float) c.getBlue() - std::abs ((float) c.getGreen() - 138.0f) * 0.5f;
}
} // namespace

//==============================================================================
// Feed rules
TEST (VisualizerFeed, StartsAtTheDocumentedValues)
{
    Visualizer v (Mode::meters);
    EXPECT_EQ (v.mode, Mode::meters);
    EXPECT_EQ (v.levelDb, -60.0f);
    EXPECT_EQ (v.secondLevelDb, -60.0f);
    EXPECT_EQ (v.peakDb, -60.0f);
    EXPECT_EQ (v.secondPeakDb, -60.0f);
    EXPECT_EQ (v.peakHoldTicks, 0);
    EXPECT_EQ (v.secondPeakHoldTicks, 0);
    EXPECT_EQ (v.curveThresholdDb, -10.0f);
    EXPECT_EQ (v.curveRatio, 2.0f);
    EXPECT_EQ (v.curveKneeDb, 0.0f);
    EXPECT_EQ (v.gainReductionDb, 0.0f);
    EXPECT_EQ (v.history.size(), 0);
    EXPECT_FALSE (v.isOpaque());
    EXPECT_EQ (v.paintedByParent, Visualizer::PaintedByParent::nothing);
}

struct PeakStep
{
    float level;
    float expectedPeak;
    int expectedHold;
};

struct PeakSequence
{
    const char* name;
    float startPeak;
    int startHold;
    std::vector<PeakStep> steps;
};

class PeakHold : public testing::TestWithParam<PeakSequence> {};

TEST_P (PeakHold, FollowsTheSequence)
{
    const auto& sequence = GetParam();
    float peak = sequence.startPeak;
    int hold = sequence.startHold;

    for (size_t i = 0; i < sequence.steps.size(); ++i)
    {
        const auto& step = sequence.steps[i];
        Visualizer::updatePeak (peak, hold, step.level);
        EXPECT_NEAR (peak, step.expectedPeak, 1.0e-4f) << sequence.name << ", tick " << i;
        EXPECT_EQ (hold, step.expectedHold) << sequence.name << ", tick " << i;
    }
}

namespace
{
std::vector<PeakStep> heldThenFalling()
{
    // A peak of -6, then 15 quieter ticks held, then falling 1.8 dB per tick.
    std::vector<PeakStep> steps { { -6.0f, -6.0f, 15 } };
    for (int i = 14; i >= 0; --i)
        steps.push_back ({ -40.0f, -6.0f, i });
    steps.push_back ({ -40.0f, -7.8f, 0 });
    steps.push_back ({ -40.0f, -9.6f, 0 });
    steps.push_back ({ -40.0f, -11.4f, 0 });
    steps.push_back ({ -10.0f, -10.0f, 15 });   // a level above the falling peak catches it
    return steps;
}

std::vector<PeakStep> equalLevelDoesNotRestart()
{
    std::vector<PeakStep> steps { { -12.0f, -12.0f, 15 } };
    for (int i = 14; i >= 0; --i)
        steps.push_back ({ -12.0f, -12.0f, i });   // equal, not greater: the hold runs out
    steps.push_back ({ -12.0f, -13.8f, 0 });
    steps.push_back ({ -12.0f, -12.0f, 15 });      // now above the fallen peak
    return steps;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (
    Sequences, PeakHold,
    testing::Values (PeakSequence { "held then falling", -60.0f, 0, heldThenFalling() },
                     PeakSequence { "equal level", -60.0f, 0, equalLevelDoesNotRestart() },
                     PeakSequence { "new peak during hold", -60.0f, 0,
                                    { { -20.0f, -20.0f, 15 }, { -30.0f, -20.0f, 14 }, { -3.0f, -3.0f, 15 },
                                      { -3.5f, -3.0f, 14 } } },
                     PeakSequence { "no lower bound", -99.0f, 0,
                                    { { -100.0f, -100.8f, 0 }, { -100.0f, -100.0f, 15 } } }));

struct NeedleCase
{
    float current, inputDb, outputDb, expected;
};

class NeedleSmoothing : public testing::TestWithParam<NeedleCase> {};

TEST_P (NeedleSmoothing, MovesThirtyPercentTowardsTheClampedTarget)
{
    const auto c = GetParam();
    EXPECT_NEAR (Visualizer::smoothGainReduction (c.current, c.inputDb, c.outputDb), c.expected, 1.0e-4f)
        << c.current << " " << c.inputDb << " " << c.outputDb;
}

constexpr auto notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P (
    Cases, NeedleSmoothing,
    testing::Values (NeedleCase { 0.0f, -10.0f, -30.0f, 6.0f },    // target 20: first tick
                     NeedleCase { 6.0f, -10.0f, -30.0f, 10.2f },   // second tick
                     NeedleCase { 0.0f, 0.0f, -50.0f, 6.0f },      // 50 dB difference clamps to 20
                     NeedleCase { 10.0f, -30.0f, -10.0f, 7.0f },   // output above input: target 0
                     NeedleCase { 10.0f, -20.0f, -25.0f, 8.5f },   // inside the range: target 5
                     NeedleCase { 10.0f, notANumber, -20.0f, 7.0f },      // not a number counts as 0
                     NeedleCase { 10.0f, infinity, infinity, 7.0f },         // inf - inf is not a number either
                     NeedleCase { 20.0f, -100.0f, -100.0f, 14.0f }));

TEST (VisualizerFeed, NeedleConvergesWithinTheScale)
{
    float needle = 0.0f;
    for (int i = 0; i < 60; ++i)
    {
        needle = Visualizer::smoothGainReduction (needle, 0.0f, -100.0f);
        ASSERT_GE (needle, 0.0f);
        ASSERT_LE (needle, 20.0f);
    }
    EXPECT_NEAR (needle, 20.0f, 1.0e-3f);
}

//==============================================================================
// Transfer-curve mode, at the editor's reference size 700 x 284:
// plot x 34..666, y 14..256 (PW 632, PH 242).
namespace
{
namespace curve
{
constexpr int width = 700, height = 284;
constexpr float PW = 632.0f, PH = 242.0f, PB = 256.0f;

float n (float v) { return juce::jlimit (0.0f, 1.0f, (v + 60.0f) / 60.0f); }
float X (float v) { return 34.0f + PW * n (v); }
float Y (float v) { return PB - PH * n (v); }

/** Row of the most orange pixel in a column: where the curve crosses it. */
int curveRowInColumn (const juce::Image& image, int x)
{
    int bestRow = -1;
    float best = -1.0e9f;
    for (int y = 0; y < image.getHeight(); ++y)
        if (auto o = orangeness (image.getPixelAt (x, y)); o > best)
            best = o, bestRow = y;
    return bestRow;
}
} // namespace curve
} // namespace

struct CurveCase
{
    float thresholdDb, ratio, probeDb, expectedOutDb;
    float kneeDb = 0.0f;
};

class TransferCurve : public testing::TestWithParam<CurveCase> {};

TEST_P (TransferCurve, PassesThroughTheStaticCurve)
{
    const auto c = GetParam();
    Visualizer v (Mode::transferCurve);
    v.setSize (curve::width, curve::height);
    v.curveThresholdDb = c.thresholdDb;
    v.curveRatio = c.ratio;
    v.curveKneeDb = c.kneeDb;
    v.levelDb = -58.0f;   // keep the dot out of the probed columns
    const auto image = paintVisualizer (v);

    const auto column = (int) curve::X (c.probeDb);
    const auto row = curve::curveRowInColumn (image, column);
    EXPECT_NEAR ((float) row, curve::Y (c.expectedOutDb), 1.5f) << "T " << c.thresholdDb << " R " << c.ratio;
    EXPECT_TRUE (colourNear (image, column, row, orange, 40));
}

INSTANTIATE_TEST_SUITE_P (
    Curves, TransferCurve,
    testing::Values (CurveCase { -30.0f, 4.0f, -10.0f, -25.0f },   // above threshold: compressed
                     CurveCase { -30.0f, 4.0f, -45.0f, -45.0f },   // below threshold: unity
                     CurveCase { -10.0f, 2.0f, -2.0f, -6.0f },     // the defaults
                     CurveCase { -30.0f, 0.5f, -10.0f, -10.0f },   // a ratio below 1 draws as 1
                     CurveCase { -30.0f, 1.0f, -5.0f, -5.0f },
                     CurveCase { 0.0f, 8.0f, -5.0f, -5.0f },       // threshold at the top: unity
                     CurveCase { 5.0f, 8.0f, -20.0f, -20.0f },
                     CurveCase { -70.0f, 2.0f, -20.0f, -45.0f },   // below the plot: all compressed
                     CurveCase { -40.0f, 20.0f, -1.0f, -38.05f },
                     // A soft knee 20 dB wide around -30 dB at 4 : 1, worked out by hand from
                     // x + (1/r - 1) (x - t + w/2)^2 / (2w) inside it: it bends from -40 to -20.
                     CurveCase { -30.0f, 4.0f, -30.0f, -31.875f, 20.0f },    // at the threshold: 1.9 dB below the hard knee
                     CurveCase { -30.0f, 4.0f, -25.0f, -29.21875f, 20.0f },
                     CurveCase { -30.0f, 4.0f, -36.0f, -36.3f, 20.0f },
                     CurveCase { -30.0f, 4.0f, -45.0f, -45.0f, 20.0f },      // below the knee: unity
                     CurveCase { -30.0f, 4.0f, -10.0f, -25.0f, 20.0f },      // above it: the ratio's line
                     CurveCase { -20.0f, 2.0f, -20.0f, -21.5f, 24.0f }));    // the widest knee: 0.5 x 12^2 / 48 below

TEST (TransferCurve, LiveDotRidesTheCurve)
{
    struct DotCase { float level, threshold, ratio, expectedOut, knee = 0.0f; };
    const DotCase cases[] = { { -30.0f, -10.0f, 2.0f, -30.0f },
                              { -4.0f, -10.0f, 2.0f, -7.0f },
                              { -20.0f, -40.0f, 4.0f, -35.0f },
                              { -80.0f, -10.0f, 2.0f, -80.0f },     // pinned to the lower-left corner
                              { 6.0f, -20.0f, 2.0f, -7.0f },        // x pinned to 0 dB; y from out(6)
                              { -30.0f, -30.0f, 4.0f, -31.875f, 20.0f } };   // on the knee's bend

    for (const auto& c : cases)
    {
        Visualizer v (Mode::transferCurve);
        v.setSize (curve::width, curve::height);
        v.levelDb = c.level;
        v.curveThresholdDb = c.threshold;
        v.curveRatio = c.ratio;
        v.curveKneeDb = c.knee;
        const auto image = paintVisualizer (v);

        const auto px = curve::X (c.level), py = curve::Y (c.expectedOut);
        for (auto [dx, dy] : { std::pair { 0, 0 }, { -1, 0 }, { 0, -1 }, { -1, -1 } })
            EXPECT_TRUE (colourNear (image, (int) px + dx, (int) py + dy, juce::Colours::white, 0))
                << "level " << c.level << " at " << px << ", " << py;

        // The halo brightens the surroundings; the white dot itself ends within 3.5 pixels.
        const auto halo = looktest::luminance (image.getPixelAt ((int) px + 5, (int) py + 5));
        EXPECT_GT (halo, 40.0f) << "level " << c.level;
        EXPECT_LT (halo, 230.0f) << "level " << c.level;
    }
}

TEST (TransferCurve, GridThresholdMarkerAndUnityLine)
{
    Visualizer v (Mode::transferCurve);
    v.setSize (curve::width, curve::height);
    v.curveThresholdDb = -25.0f;
    v.curveRatio = 3.0f;
    const auto image = paintVisualizer (v);

    const auto gridColour = over (displayBackground, juce::Colour (0x8C2A2F36));

    // Vertical grid lines at trunc(34 + PW k / 6); probe a row inside the lowest cell, clear of the curve.
    for (int k = 1; k < 6; ++k)
    {
        const auto x = (int) (34.0f + curve::PW * (float) k / 6.0f);
        EXPECT_TRUE (colourNear (image, x, 20, gridColour, 3)) << "vertical grid " << k;
        EXPECT_TRUE (colourNear (image, x + 3, 20, displayBackground, 2)) << "beside vertical grid " << k;
    }

    // Horizontal grid lines in the upper-left cell, above the curve.
    for (int k = 1; k < 3; ++k)
    {
        const auto y = (int) (14.0f + curve::PH * (float) k / 6.0f);
        EXPECT_TRUE (colourNear (image, 60, y, gridColour, 3)) << "horizontal grid " << k;
    }

    // Threshold marker at trunc(X(T)), from the top of the plot down.
    const auto markerX = (int) curve::X (-25.0f);
    EXPECT_TRUE (colourNear (image, markerX, 30, over (displayBackground, juce::Colour (0x80FF8A00)), 3));

    // Above the threshold the unity line runs above the compressed curve: bluish pixels there.
    const auto x = (int) curve::X (-5.0f);
    const auto unityRow = (int) std::lround (curve::Y (-5.0f));
    bool foundUnity = false;
    for (int y = unityRow - 1; y <= unityRow + 1; ++y)
    {
        const auto c = image.getPixelAt (x, y);
        foundUnity = foundUnity || (c.getBlue() > 90 && c.getBlue() > c.getRed() + 25);
    }
    EXPECT_TRUE (foundUnity);

    // Area under the curve is tinted, above it is not.
    EXPECT_TRUE (colourNear (image, x, (int) curve::Y (-45.0f), over (displayBackground, juce::Colour (0x1FFF8A00)), 3));
    EXPECT_TRUE (colourNear (image, x, 20, displayBackground, 2));
}

// A display squeezed to nothing or to a few pixels still draws: painted as the framework
// paints a component (clipped to its bounds, here inside a larger canvas), it changes some
// of its own pixels once it has a few, and none at all at no size.
namespace
{
testing::AssertionResult paintsSomethingWhenItHasRoom (Visualizer& v)
{
    constexpr int margin = 12;
    const auto w = v.getWidth(), h = v.getHeight();
    auto image = makeCanvas (w + 2 * margin, h + 2 * margin, glass);
    {
        juce::Graphics g (image);
        g.setOrigin (margin, margin);
        g.reduceClipRegion (0, 0, w, h);
        v.paint (g);
    }

    int changed = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            changed += image.getPixelAt (x, y) != glass ? 1 : 0;

    if (w >= 10 && h >= 10 && changed == 0)
        return testing::AssertionFailure() << w << " x " << h << ": painted nothing";
    if ((w == 0 || h == 0) && changed != 0)
        return testing::AssertionFailure() << w << " x " << h << ": painted " << changed << " pixels";

    return testing::AssertionSuccess();
}
} // namespace

TEST (TransferCurve, TinyComponentPaintsWithoutTrouble)
{
    for (auto [w, h] : { std::pair { 0, 0 }, { 10, 10 }, { 60, 30 }, { 68, 28 } })
    {
        Visualizer v (Mode::transferCurve);
        v.setSize (w, h);
        v.levelDb = -12.0f;
        EXPECT_TRUE (paintsSomethingWhenItHasRoom (v));
    }
}

//==============================================================================
// Meter mode, at the editor's reference size 504 x 284: face (14, 18, 276.08, 248), bars at
// x 357.04 and 413.04, 24 segments of 10.33 pixels from the bottom at y 266.
namespace
{
namespace meter
{
constexpr int width = 504, height = 284;
constexpr float FH = 248.0f, FB = 266.0f, pitch = FH / 24.0f;
constexpr float firstBar = 357.04f, secondBar = 413.04f;
constexpr float FW = 0.58f * 476.0f;
constexpr float cx = 152.04f, cy = 252.0f;
// The face is relatively narrow at this size, so the dial is sized to keep its end
// numbers on the face rather than at 0.8 of the face height.
const float R = std::min (0.8f * FH, (FW / 2.0f - 12.0f) / std::sin (0.85f) + 24.0f);

int segmentRow (int i) { return (int) (FB - ((float) i - 0.5f) * pitch); }

juce::Colour litColour (int i)
{
    return juce::Colour (i >= 23 ? 0xFFE5472E : i >= 17 ? 0xFFFF8A00 : 0xFFB86A00);
}

const juce::Colour unlit (0xFF1A1D22);

juce::Point<int> onDial (float radius, float angle)
{
    return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
}

bool darkAround (const juce::Image& image, juce::Point<int> p)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (looktest::luminance (image.getPixelAt (p.x + dx, p.y + dy)) < 45.0f)
                return true;
    return false;
}

bool brightAround (const juce::Image& image, juce::Point<int> p)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (looktest::luminance (image.getPixelAt (p.x + dx, p.y + dy)) < 110.0f)
                return false;
    return true;
}
} // namespace meter
} // namespace

struct BarCase
{
    float levelDb;
    int litSegments;
};

class MeterBars : public testing::TestWithParam<BarCase> {};

TEST_P (MeterBars, LightsSegmentsBelowTheLevel)
{
    const auto [level, lit] = GetParam();

    auto expectBar = [lit = lit, level = level] (const juce::Image& image, float barX, int litSegments)
    {
        for (int i = 1; i <= 24; ++i)
            EXPECT_TRUE (colourNear (image, (int) barX + 11, meter::segmentRow (i),
                                     i <= litSegments ? meter::litColour (i) : meter::unlit, 1))
                << "segment " << i << " of the bar at " << barX << ", level " << level << ", lit " << lit;
    };

    // Each bar follows its own level.
    Visualizer v (Mode::meters);
    v.setSize (meter::width, meter::height);
    v.levelDb = level;
    const auto first = paintVisualizer (v);
    expectBar (first, meter::firstBar, lit);
    expectBar (first, meter::secondBar, 0);

    v.levelDb = -60.0f;
    v.secondLevelDb = level;
    const auto second = paintVisualizer (v);
    expectBar (second, meter::firstBar, 0);
    expectBar (second, meter::secondBar, lit);

    // The 2-pixel gap between segments 8 and 9 shows the display background.
    EXPECT_TRUE (colourNear (first, (int) meter::firstBar + 11, (int) (meter::FB - 8.0f * meter::pitch), displayBackground, 2));
}

INSTANTIATE_TEST_SUITE_P (Levels, MeterBars,
                          testing::Values (BarCase { -100.0f, 0 }, BarCase { -60.0f, 0 }, BarCase { -59.99f, 1 },
                                           BarCase { -30.0f, 12 }, BarCase { -18.0f, 17 }, BarCase { -17.5f, 17 },
                                           BarCase { -3.0f, 23 }, BarCase { -2.4f, 24 }, BarCase { 0.0f, 24 },
                                           BarCase { 6.0f, 24 }, BarCase { notANumber, 0 }));

struct PeakMarkerCase
{
    float peakDb;
    bool drawn;
};

class PeakMarker : public testing::TestWithParam<PeakMarkerCase> {};

TEST_P (PeakMarker, WhiteLineAtTheHeldPeak)
{
    const auto [peak, drawn] = GetParam();
    Visualizer v (Mode::meters);
    v.setSize (meter::width, meter::height);
    v.secondPeakDb = peak;
    const auto image = paintVisualizer (v);

    const auto n = juce::jlimit (0.0f, 1.0f, (peak + 60.0f) / 60.0f);
    const auto row = (int) (meter::FB - meter::FH * n);
    const auto x = (int) meter::secondBar;   // the marker reaches 2 pixels beyond the bar on the left

    if (drawn)
    {
        EXPECT_TRUE (colourNear (image, x, row, juce::Colours::white, 0));
        EXPECT_TRUE (colourNear (image, x + 20, row, juce::Colours::white, 0));
    }
    else
    {
        EXPECT_FALSE (colourNear (image, x, row, juce::Colours::white, 60));
    }

    EXPECT_FALSE (colourNear (image, x, row - 3, juce::Colours::white, 60));
    // The first bar has its own marker, at its own (default) peak: none.
    EXPECT_FALSE (colourNear (image, (int) meter::firstBar, row, juce::Colours::white, 60));
}

INSTANTIATE_TEST_SUITE_P (Peaks, PeakMarker,
                          testing::Values (PeakMarkerCase { -60.0f, false }, PeakMarkerCase { -59.9f, false },
                                           PeakMarkerCase { -59.8f, true }, PeakMarkerCase { -30.0f, true },
                                           PeakMarkerCase { -6.0f, true }, PeakMarkerCase { 0.0f, true },
                                           PeakMarkerCase { 3.0f, true }));

class GainReductionNeedle : public testing::TestWithParam<int> {};

TEST_P (GainReductionNeedle, PointsAtTheValueAndIsClippedToTheFace)
{
    const auto reductionDb = (float) GetParam();
    Visualizer v (Mode::meters);
    v.setSize (meter::width, meter::height);
    v.gainReductionDb = reductionDb;
    const auto image = paintVisualizer (v);

    for (auto probe : { 0.0f, 10.0f, 20.0f })
    {
        const auto angle = -0.85f + 1.7f * probe / 20.0f;
        for (auto radius : { 30.0f, 130.0f })
        {
            const auto p = meter::onDial (radius, angle);
            if (std::equal_to<float>() (probe, reductionDb))
                EXPECT_TRUE (meter::darkAround (image, p)) << "needle at " << probe << " radius " << radius;
            else
                EXPECT_TRUE (meter::brightAround (image, p)) << "no needle at " << probe << " radius " << radius;
        }
    }

    // The needle is longer than the face is wide at the ends of the scale: the face cuts it off.
    const auto beyond = meter::onDial (195.0f, -0.85f + 1.7f * reductionDb / 20.0f);
    if (beyond.x < 12 || beyond.x > 292)
    {
        EXPECT_TRUE (colourNear (image, beyond.x, beyond.y, displayBackground, 2)) << beyond.x << ", " << beyond.y;
    }
}

INSTANTIATE_TEST_SUITE_P (Reductions, GainReductionNeedle, testing::Values (0, 10, 20));

TEST (MeterFace, CreamToBrassWithRedZone)
{
    Visualizer v (Mode::meters);
    v.setSize (meter::width, meter::height);
    const auto image = paintVisualizer (v);

    EXPECT_TRUE (colourNear (image, 30, 25, juce::Colour (0xFFF6E8B8), 6));
    EXPECT_TRUE (colourNear (image, 30, 260, juce::Colour (0xFFC99A4A), 6));

    // Red zone on the right of the scale, plain dark arc on the left.
    const auto red = meter::onDial (meter::R, 0.6f);
    EXPECT_TRUE (colourNear (image, red.x, red.y, juce::Colour (0xFFC0392B), 12));
    const auto left = meter::onDial (meter::R, -0.6f);
    EXPECT_FALSE (colourNear (image, left.x, left.y, juce::Colour (0xFFC0392B), 60));

    // Outside the face and bars: only the display background.
    EXPECT_TRUE (colourNear (image, 300, 150, displayBackground, 2));
    EXPECT_TRUE (colourNear (image, 495, 150, displayBackground, 2));
}

// The output display's size at the editor's minimum, opening, design and maximum sizes.
struct MeterSize
{
    int width, height;
};

class MeterAtWindowSize : public testing::TestWithParam<MeterSize> {};

// Dark ink of the face's lettering inside a rectangle of the painted meter.
static int inkPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (looktest::luminance (image.getPixelAt (x, y)) < 90.0f)
                ++count;
    return count;
}

TEST_P (MeterAtWindowSize, EndNumbersStayOnTheFaceAndClearOfTheCaption)
{
    const auto size = GetParam();
    Visualizer v (Mode::meters);
    v.setSize (size.width, size.height);
    v.gainReductionDb = 10.0f;   // needle straight up, through the caption's middle
    const auto image = paintVisualizer (v);
    looktest::saveRender (image, "meter-" + juce::String (size.width) + "x" + juce::String (size.height));

    const auto IW = (float) size.width - 28.0f;
    const auto FH = (float) size.height - 36.0f;
    const auto FW = 0.58f * IW;
    const auto cx = 14.0f + FW / 2.0f;

    // The numbers at both ends of the scale sit inside the face and are drawn there:
    // the dial is as large as the face height allows, unless that would push them off.
    const auto cy = 18.0f + FH - 14.0f;
    const auto R = std::min (0.8f * FH, (FW / 2.0f - 12.0f) / std::sin (0.85f) + 24.0f);
    const juce::Rectangle<float> faceArea (14.0f, 18.0f, FW, FH);

    for (const float angle : { -0.85f, 0.85f })
    {
        const juce::Point<float> centre (cx + (R - 24.0f) * std::sin (angle), cy - (R - 24.0f) * std::cos (angle));
        const auto box = juce::Rectangle<float> (24.0f, 14.0f).withCentre (centre);
        EXPECT_TRUE (faceArea.expanded (1.0f).contains (box)) << angle;

        // The glyphs' core (the middle of the box) carries ink.
        EXPECT_GT (inkPixels (image, box.reduced (6.0f, 3.0f).getSmallestIntegerContainer()), 2) << angle;
    }

    // "GAIN REDUCTION" keeps clear of the scale's end numbers. Its ink is the run of
    // columns around the centre with no gap wider than a word space.
    const auto captionTop = 18 + (int) (0.5f * FH);
    auto inkInColumn = [&] (int x) { return inkPixels (image, { x, captionTop, 1, 16 }) > 0; };
    auto spanEnd = [&] (int step)
    {
        int x = (int) cx, last = x;
        for (int blank = 0; blank < 6 && x > 14 && x < 14 + (int) FW; x += step)
        {
            if (inkInColumn (x)) { last = x; blank = 0; }
            else ++blank;
        }
        return last;
    };
    const auto captionLeft = spanEnd (-1), captionRight = spanEnd (1);
    EXPECT_GT (captionRight - captionLeft, 20);

    for (const float angle : { -0.85f, 0.85f })
    {
        const juce::Point<float> centre (cx + (R - 24.0f) * std::sin (angle), cy - (R - 24.0f) * std::cos (angle));
        const auto box = juce::Rectangle<float> (24.0f, 14.0f).withCentre (centre);
        const auto glyphs = box.reduced (6.0f, 0.0f);
        const bool sharesRows = glyphs.getBottom() > (float) captionTop && glyphs.getY() < (float) captionTop + 16.0f;
        if (sharesRows)
        {
            EXPECT_TRUE (glyphs.getRight() < (float) captionLeft || glyphs.getX() > (float) captionRight)
                << "number at " << angle << " runs into the caption";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (EditorSizes, MeterAtWindowSize,
                          testing::Values (MeterSize { 252, 141 },    // 704 x 370
                                           MeterSize { 378, 212 },    // 1056 x 554
                                           MeterSize { 504, 284 },    // 1408 x 739
                                           MeterSize { 756, 426 }));  // 2112 x 1108

TEST (MeterFace, TinyComponentPaintsWithoutTrouble)
{
    for (auto [w, h] : { std::pair { 0, 0 }, { 20, 20 }, { 40, 44 }, { 100, 60 } })
    {
        Visualizer v (Mode::meters);
        v.setSize (w, h);
        v.levelDb = 0.0f;
        v.peakDb = 0.0f;
        EXPECT_TRUE (paintsSomethingWhenItHasRoom (v));
    }
}

//==============================================================================
// Layers: a parent with an image cache paints the backdrop (and the curve's area) beneath the
// display, which then paints the rest. The layers stacked up give the pixels of a display
// that paints everything itself, as one on its own does.
namespace
{
using Painted = Visualizer::PaintedByParent;

void giveLiveValues (Visualizer& v)
{
    v.setSize (525, 212);   // the editor's opening size
    v.levelDb = -7.0f;
    v.secondLevelDb = -13.0f;
    v.peakDb = -4.0f;
    v.secondPeakDb = -9.5f;
    v.curveThresholdDb = -26.0f;
    v.curveRatio = 3.5f;
    v.gainReductionDb = 9.0f;

    for (int i = 0; i < 100; ++i)
        v.history.push ({ -20.0f + (float) (i % 13), -26.0f + (float) (i % 5), (float) (i % 9) });
}

// Like a cached parent: the layers it keeps are painted first, then the display itself.
juce::Image paintOverParentLayers (Visualizer& v, Painted parentLayers)
{
    auto image = makeCanvas (v.getWidth(), v.getHeight(), glass);
    juce::Graphics g (image);

    if (parentLayers != Painted::nothing)
    {
        juce::Graphics::ScopedSaveState parentState (g);
        v.paintBackdrop (g);

        if (parentLayers == Painted::backdropAndCurveArea)
            v.paintCurveArea (g);
    }

    v.paintedByParent = parentLayers;
    v.paint (g);
    return image;
}

using looktest::countDifferingPixels;
} // namespace

TEST (VisualizerLayers, StackedLayersGiveTheWholePaint)
{
    for (auto mode : { Mode::transferCurve, Mode::meters, Mode::history })
    {
        Visualizer whole (mode);
        giveLiveValues (whole);
        const auto reference = paintVisualizer (whole);

        for (auto layers : { Painted::nothing, Painted::backdrop, Painted::backdropAndCurveArea })
        {
            SCOPED_TRACE ("mode " + std::to_string ((int) mode) + ", parent paints " + std::to_string ((int) layers));
            Visualizer v (mode);
            giveLiveValues (v);
            EXPECT_EQ (countDifferingPixels (paintOverParentLayers (v, layers), reference), 0);
        }
    }
}

TEST (VisualizerLayers, ParentPaintedLayersAreLeftOut)
{
    for (auto mode : { Mode::transferCurve, Mode::meters })
    {
        SCOPED_TRACE ("mode " + std::to_string ((int) mode));
        Visualizer v (mode);
        giveLiveValues (v);
        const auto whole = paintVisualizer (v);
        v.paintedByParent = Painted::backdrop;
        const auto image = paintVisualizer (v);

        // The background fill is the backdrop's first step: beside the plot or the face the
        // glass shows through untouched.
        EXPECT_NE (whole.getPixelAt (2, v.getHeight() / 2), glass);
        EXPECT_EQ (image.getPixelAt (2, v.getHeight() / 2), glass);

        // Under the curve (-12 dB in, -55 dB out) the curve's area is still drawn over the
        // glass; on the meter's face the face is missing.
        const juce::Point<int> probe = mode == Mode::transferCurve ? juce::Point<int> (400, 170)
                                                                   : juce::Point<int> (40, 60);
        EXPECT_NE (image.getPixelAt (probe.x, probe.y), whole.getPixelAt (probe.x, probe.y));

        if (mode == Mode::transferCurve)
        {
            EXPECT_TRUE (colourNear (image, probe.x, probe.y, over (glass, juce::Colour (0x1FFF8A00)), 1));
        }
        else
        {
            EXPECT_EQ (image.getPixelAt (probe.x, probe.y), glass);
        }
    }

    // Only the curve's area is left out when the parent paints it as well.
    Visualizer v (Mode::transferCurve);
    giveLiveValues (v);
    auto withBackdrop = makeCanvas (v.getWidth(), v.getHeight(), glass);
    {
        juce::Graphics g (withBackdrop);
        v.paintBackdrop (g);
        v.paintedByParent = Painted::backdropAndCurveArea;
        v.paint (g);
    }
    const auto whole = paintOverParentLayers (v, Painted::nothing);
    EXPECT_GT (countDifferingPixels (withBackdrop, whole), 1000);
}

//==============================================================================
// Renders of both displays in a few states, on the screen glass, for a person to look at.
TEST (VisualizerRenders, WritesRenders)
{
    struct State { const char* name; float level, threshold, ratio, gainReduction, peak; };
    const State states[] = { { "idle", -60.0f, -10.0f, 2.0f, 0.0f, -60.0f },
                             { "busy", -9.0f, -24.0f, 4.0f, 7.5f, -4.0f },
                             { "hot", -1.0f, -30.0f, 10.0f, 16.0f, 0.0f } };

    std::vector<juce::Image> screens;

    for (const auto& s : states)
    {
        auto screen = makeCanvas (1280, 332, glass);
        juce::Graphics g (screen);

        Visualizer input (Mode::transferCurve);
        input.setBounds (16, 28, 700, 284);
        input.levelDb = s.level;
        input.curveThresholdDb = s.threshold;
        input.curveRatio = s.ratio;

        Visualizer output (Mode::meters);
        output.setBounds (760, 28, 504, 284);
        output.levelDb = output.secondLevelDb = s.level - 3.0f;
        output.peakDb = output.secondPeakDb = s.peak;
        output.gainReductionDb = s.gainReduction;

        for (auto* display : { &input, &output })
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (display->getPosition());
            display->paintEntireComponent (g, false);
        }

        looktest::saveRender (screen, juce::String ("visualizers-") + s.name);
        screens.push_back (screen);
    }

    // Each state shows: both displays differ from one state to the next.
    for (size_t i = 1; i < screens.size(); ++i)
    {
        EXPECT_GT (countDifferingPixels (screens[i].getClippedImage ({ 16, 28, 700, 284 }),
                                         screens[i - 1].getClippedImage ({ 16, 28, 700, 284 })), 100) << states[i].name;
        EXPECT_GT (countDifferingPixels (screens[i].getClippedImage ({ 760, 28, 504, 284 }),
                                         screens[i - 1].getClippedImage ({ 760, 28, 504, 284 })), 100) << states[i].name;
    }
}

//==============================================================================
// The reduction the curve gives a detector level, with the knee: what the needle aims at
// while the key drives the detector.
TEST (VisualizerFeed, CurveReductionFollowsTheGainLawWithItsKnee)
{
    struct Case { float level, threshold, ratio, knee, expected; };
    const Case cases[] = {
        { -10.0f, -30.0f, 4.0f, 0.0f, 15.0f },       // hard knee, 20 dB over at 4 : 1
        { -30.0f, -30.0f, 4.0f, 0.0f, 0.0f },
        { -30.0f, -30.0f, 4.0f, 20.0f, 1.875f },     // 0.75 x 10^2 / 40
        { -25.0f, -30.0f, 4.0f, 20.0f, 4.21875f },   // 0.75 x 15^2 / 40
        { -40.0f, -30.0f, 4.0f, 20.0f, 0.0f },       // where the knee starts
        { -10.0f, -30.0f, 4.0f, 20.0f, 15.0f },      // beyond it, the ratio's line again
        { -10.0f, -30.0f, 0.0f, 0.0f, 0.0f },        // no ratio, no reduction
        { -10.0f, -30.0f, 4.0f, -6.0f, 15.0f },      // a negative knee counts as hard
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Visualizer::curveReductionDb (c.level, c.threshold, c.ratio, c.knee), c.expected, 1.0e-4f)
            << c.level << " " << c.threshold << " " << c.ratio << " " << c.knee;
}

//==============================================================================
// History: a ring of the last five seconds of ticks, oldest first.
TEST (VisualizerHistory, RingKeepsTheNewestEntriesInOrder)
{
    Visualizer::History history;
    constexpr int capacity = Visualizer::History::capacity;

    for (int i = 0; i < capacity + 37; ++i)
    {
        history.push ({ (float) i, (float) -i, (float) (i % 7) });
        ASSERT_EQ (history.size(), std::min (i + 1, capacity));
        ASSERT_EQ (history[history.size() - 1].inputDb, (float) i);
        ASSERT_EQ (history[0].inputDb, (float) std::max (0, i + 1 - capacity));
    }

    for (int i = 0; i < capacity; ++i)
    {
        EXPECT_EQ (history[i].inputDb, (float) (37 + i));
        EXPECT_EQ (history[i].outputDb, (float) -(37 + i));
        EXPECT_EQ (history[i].reductionDb, (float) ((37 + i) % 7));
    }

    history.clear();
    EXPECT_EQ (history.size(), 0);
}

// The history display at the editor's design size, 344 x 284: levels on the curve's vertical
// scale (plot rows 14 to 256 for 0 to -60 dB), entries across x 30 to 314, the newest at the
// right edge; the reduction hangs from the 0 dB line on the same scale.
namespace
{
namespace hist
{
constexpr int width = 344, height = 284;
constexpr float left = 30.0f, PW = 344.0f - 60.0f, PH = 242.0f, PB = 256.0f;
constexpr int capacity = Visualizer::History::capacity;

float X (int entry) { return left + PW * (float) entry / (float) (capacity - 1); }
float Y (float levelDb) { return PB - PH * juce::jlimit (0.0f, 1.0f, (levelDb + 60.0f) / 60.0f); }

const juce::Colour reduction (0xFFE5472E);
const juce::Colour inputTrace (0xFF8E99A6);

bool isOutputTrace (juce::Colour c) { return looktest::channelDistance (c, orange) <= 40; }
bool isInputTrace (juce::Colour c) { return looktest::channelDistance (c, inputTrace) <= 30; }
// The shaded band: the reduction colour at 35 % over the display's background.
bool isReductionBand (juce::Colour c) { return looktest::channelDistance (c, over (displayBackground, reduction.withAlpha (0.35f))) <= 12; }

/** Rows in a column whose pixels match, top to bottom. */
template <typename Predicate>
std::vector<int> rowsWhere (const juce::Image& image, int x, Predicate matches)
{
    std::vector<int> rows;
    for (int y = 0; y < image.getHeight(); ++y)
        if (matches (image.getPixelAt (x, y)))
            rows.push_back (y);
    return rows;
}

/** Whether some row within a tolerance of the wanted one matches. */
bool near (const std::vector<int>& rows, float wanted, float tolerance)
{
    for (auto r : rows)
        if (std::abs ((float) r + 0.5f - wanted) <= tolerance)
            return true;
    return false;
}
} // namespace hist
} // namespace

// Two seconds of -10 dB in, -22 dB out (12 dB of reduction), then one second of -40 dB in and
// out (none): the traces and the band show each stretch where its entries are drawn, and a
// later second moves everything left by a second's width.
TEST (VisualizerHistory, TracesShowTheLevelsAndTheReductionAndScroll)
{
    Visualizer v (Mode::history);
    v.setSize (hist::width, hist::height);

    auto feed = [&v] (int ticks, float inputDb, float outputDb)
    {
        for (int i = 0; i < ticks; ++i)
            v.history.push ({ inputDb, outputDb, std::max (inputDb - outputDb, 0.0f) });
    };

    feed (60, -10.0f, -22.0f);
    feed (30, -40.0f, -40.0f);
    ASSERT_EQ (v.history.size(), 90);

    auto checkStretches = [] (const juce::Image& image, int firstLoud, int firstQuiet)
    {
        // Entry positions: the newest (index 89 of 90 held) at capacity - 1.
        const int loudColumn = (int) hist::X (firstLoud + 30);
        const int quietColumn = (int) hist::X (firstQuiet + 15);
        SCOPED_TRACE ("loud column " + std::to_string (loudColumn) + ", quiet column " + std::to_string (quietColumn));

        // Loud stretch: output at -22 dB, input at -10 dB, the band from 0 dB down to -12 dB.
        EXPECT_TRUE (hist::near (hist::rowsWhere (image, loudColumn, hist::isOutputTrace), hist::Y (-22.0f), 1.5f));
        EXPECT_TRUE (hist::near (hist::rowsWhere (image, loudColumn, hist::isInputTrace), hist::Y (-10.0f), 1.5f));
        const auto band = hist::rowsWhere (image, loudColumn, hist::isReductionBand);
        ASSERT_FALSE (band.empty());
        EXPECT_NEAR ((float) band.front(), hist::Y (0.0f), 2.0f);
        EXPECT_NEAR ((float) band.back(), hist::Y (-12.0f), 2.5f);

        // Quiet stretch: both traces at -40 dB, no band at all.
        EXPECT_TRUE (hist::near (hist::rowsWhere (image, quietColumn, hist::isOutputTrace), hist::Y (-40.0f), 1.5f));
        EXPECT_TRUE (hist::rowsWhere (image, quietColumn, hist::isReductionBand).empty());
        EXPECT_TRUE (hist::rowsWhere (image, quietColumn, hist::isOutputTrace).size() < 6u);   // one trace, not a fill

        // Left of the oldest entry nothing is drawn yet: no traces, no band.
        const int emptyColumn = (int) hist::X (firstLoud) - 4;
        if (emptyColumn > (int) hist::left)
        {
            EXPECT_TRUE (hist::rowsWhere (image, emptyColumn, hist::isOutputTrace).empty());
            EXPECT_TRUE (hist::rowsWhere (image, emptyColumn, hist::isReductionBand).empty());
        }
    };

    const auto before = paintVisualizer (v);
    checkStretches (before, hist::capacity - 90, hist::capacity - 30);

    // A second more of quiet ticks: the loud stretch moves 30 entries to the left.
    feed (30, -40.0f, -40.0f);
    const auto after = paintVisualizer (v);
    checkStretches (after, hist::capacity - 120, hist::capacity - 60);

    // Where the loud stretch was drawn it is now quiet.
    const int wasLoud = (int) hist::X (hist::capacity - 90 + 45);
    EXPECT_FALSE (hist::rowsWhere (before, wasLoud, hist::isReductionBand).empty());
    EXPECT_TRUE (hist::rowsWhere (after, wasLoud, hist::isReductionBand).empty());

    looktest::saveRender (after, "history-344x284");
}

TEST (VisualizerHistory, TinyComponentPaintsWithoutTrouble)
{
    for (auto [w, h] : { std::pair { 0, 0 }, { 10, 10 }, { 60, 30 }, { 68, 28 } })
    {
        Visualizer v (Mode::history);
        v.setSize (w, h);
        for (int i = 0; i < 40; ++i)
            v.history.push ({ -10.0f, -20.0f, 10.0f });
        EXPECT_TRUE (paintsSomethingWhenItHasRoom (v));
    }
}
