#include "GainLaw.h"
#include "JuceCompat.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

using Visualizer = VexaltAudioProcessorEditor::Visualizer;

float Visualizer::curveReductionDb (float detectorDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    if (! (ratio > 0.0f))
        return 0.0f;

    const auto reduction = -vexalt::gainlaw::gainDb (detectorDb, thresholdDb, ratio, std::max (kneeDb, 0.0f));
    return reduction > 0.0 ? (float) reduction : 0.0f;
}

float Visualizer::levelReductionDb (float inputDb, float outputDb) noexcept
{
    const auto difference = inputDb - outputDb;
    return difference > 0.0f ? difference : 0.0f;   // a non-number compares false
}

void Visualizer::History::push (Entry e) noexcept
{
    entries[(size_t) next] = e;
    next = (next + 1) % capacity;
    count = std::min (count + 1, capacity);
}

const Visualizer::History::Entry& Visualizer::History::operator[] (int i) const noexcept
{
    jassert (i >= 0 && i < count);
    return entries[(size_t) ((next - count + i + capacity) % capacity)];
}

namespace
{
const juce::Colour accent { 0xFFFF8A00 };
const juce::Colour scaleTextColour { 0xFF7C8591 };
const juce::Colour faceInkColour { 0xFF2B2113 };

constexpr float scaleFloorDb = -60.0f;
constexpr float scaleRangeDb = 60.0f;
constexpr float needleRangeDb = 20.0f;
constexpr float dialHalfSweep = 0.85f;   // radians either side of straight up
constexpr int peakHoldLength = 15;       // ticks
constexpr float peakFallPerTickDb = 1.8f;
constexpr float needleSmoothing = 0.3f;

// Face height of the meter at the editor's opening size (1056 x 554).
constexpr float openingFaceHeight = 176.0f;

// Position of a level on the -60..0 dB scales, pinned to the ends. A level that is not a
// number sits at the bottom rather than sending the drawing off into undefined coordinates.
float normalisedLevel (float levelDb) noexcept
{
    const auto n = (levelDb - scaleFloorDb) / scaleRangeDb;
    return std::isnan (n) ? 0.0f : juce::jlimit (0.0f, 1.0f, n);
}

juce::Point<float> pointOnDial (float cx, float cy, float radius, float angle) noexcept
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

void drawLabel (juce::Graphics& g, const juce::String& text, float x, float y, float w, float h,
                juce::Justification justification)
{
    g.drawText (text, juce::Rectangle<float> (x, y, w, h), justification, false);
}
} // namespace

Visualizer::Visualizer (Mode m) : mode (m) {}

void Visualizer::updatePeak (float& peak, int& hold, float value) noexcept
{
    if (value > peak)
    {
        peak = value;
        hold = peakHoldLength;
    }
    else if (hold >= 1)
    {
        --hold;
    }
    else
    {
        peak -= peakFallPerTickDb;
    }
}

float Visualizer::smoothGainReduction (float current, float inputDb, float outputDb) noexcept
{
    auto difference = inputDb - outputDb;

    if (std::isnan (difference))
        difference = 0.0f;

    const auto target = std::min (std::max (difference, 0.0f), needleRangeDb);
    return current + needleSmoothing * (target - current);
}

namespace
{
// Transfer-curve plot: a -60..0 dB square in both directions, inside fixed margins, with
// room below for the axis numbers.
struct PlotGeometry
{
    explicit PlotGeometry (juce::Rectangle<int> bounds) noexcept
    {
        PW = std::max ((float) bounds.getWidth() - 68.0f, 0.0f);
        const auto H1 = std::max ((float) bounds.getHeight() - 28.0f, 0.0f);
        PH = H1 - std::min (H1, 14.0f);
        PR = left + PW;
        PB = top + PH;
    }

    float x (float v) const noexcept { return left + PW * normalisedLevel (v); }
    float y (float v) const noexcept { return PB - PH * normalisedLevel (v); }

    static constexpr float left = 34.0f;   // plot's left edge
    static constexpr float top = 14.0f;    // plot's top edge
    float PW;                              // plot width
    float PH;                              // plot height
    float PR;                              // plot's right edge, left + PW
    float PB;                              // plot's bottom edge, top + PH
};

// Static compressor curve, the gain law the compressor applies: unity below the knee, the
// ratio above it and the quadratic bend between (dsp/GainLaw.h).
struct StaticCurve
{
    StaticCurve (float thresholdDb, float ratio, float kneeDb) noexcept
        : T (thresholdDb), R (std::max (ratio, 1.0f)), W (std::max (kneeDb, 0.0f))
    {
    }

    float operator() (float v) const noexcept { return (float) vexalt::gainlaw::outputLevelDb (v, T, R, W); }

    const float T, R, W;
};

juce::Path curvePath (const PlotGeometry& plot, const StaticCurve& out)
{
    juce::Path curve;
    curve.startNewSubPath (plot.x (scaleFloorDb), plot.y (out (scaleFloorDb)));

    for (int i = 1; i <= 120; ++i)
    {
        const auto v = scaleFloorDb + scaleRangeDb * (float) i / 120.0f;
        curve.lineTo (plot.x (v), plot.y (out (v)));
    }

    return curve;
}

// Needle meter: a face on the left 58 % of the inner width, the two bars centred in the rest.
struct MeterGeometry
{
    explicit MeterGeometry (juce::Rectangle<int> bounds) noexcept
    {
        const auto W = (float) bounds.getWidth();
        const auto H = (float) bounds.getHeight();
        const auto IW = std::max (W - 28.0f, 0.0f);
        FH = std::max (std::max (H - 28.0f, 0.0f) - 8.0f, 0.0f);
        FB = faceTop + FH;
        const auto F0 = std::min (IW, 0.58f * IW);
        FW = std::max (F0, 0.0f);
        face = { 14.0f, faceTop, FW, FH };
        const auto gap = std::min (IW - F0, 12.0f);
        const auto BX = 14.0f + F0 + gap;
        const auto BW = IW - F0 - gap;
        MC = BW > 0.0f ? BX + BW / 2.0f : BX;
        cx = 14.0f + FW / 2.0f;
        cy = FB - 14.0f;

        // The dial's radius follows the face height, but never so far that the "0" and
        // "20" numbers at its ends leave the face: the margins are fixed pixels, so tall
        // faces (large windows) are relatively narrower.
        const auto fittingRadius = std::max ((FW / 2.0f - 12.0f) / std::sin (dialHalfSweep) + 24.0f, 0.0f);
        R = std::min (0.8f * FH, fittingRadius);

        // The face's lettering keeps its size down to the editor's opening size and shrinks
        // with the face below it, where it would otherwise crowd the numbers.
        letteringScale = std::min (1.0f, FH / openingFaceHeight);
    }

    static constexpr float faceTop = 18.0f;
    float FH, FB, FW, MC, cx, cy, R, letteringScale;
    juce::Rectangle<float> face;
};
} // namespace

void Visualizer::paint (juce::Graphics& g)
{
    if (paintedByParent == PaintedByParent::nothing)
        paintBackdrop (g);

    if (paintedByParent != PaintedByParent::backdropAndCurveArea)
        paintCurveArea (g);

    paintLive (g);
}

void Visualizer::paintBackdrop (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x660A0C0E));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    if (mode == Mode::transferCurve)
        paintPlotBackdrop (g);
    else if (mode == Mode::history)
        paintHistoryBackdrop (g);
    else
        paintMeterBackdrop (g);
}

void Visualizer::paintLive (juce::Graphics& g)
{
    if (mode == Mode::transferCurve)
        paintLiveCurve (g);
    else if (mode == Mode::history)
        paintLiveHistory (g);
    else
        paintLiveMeters (g);
}

// The dB grid with its axis numbers and the unity line.
void Visualizer::paintPlotBackdrop (juce::Graphics& g)
{
    const PlotGeometry plot (getLocalBounds());
    const auto left = PlotGeometry::left;
    const auto top = PlotGeometry::top;
    const auto PW = plot.PW;
    const auto PH = plot.PH;
    const auto PR = plot.PR;
    const auto PB = plot.PB;

    g.setColour (juce::Colour (0x8C2A2F36));

    for (int k = 0; k <= 6; ++k)
    {
        g.drawVerticalLine ((int) (left + PW * (float) k / 6.0f), top, PB);
        g.drawHorizontalLine ((int) (top + PH * (float) k / 6.0f), left, PR);
    }

    g.setFont (vexalt::compat::font (10.0f));
    g.setColour (scaleTextColour);
    const auto centred = juce::Justification::centred;
    const auto right = juce::Justification::centredRight;
    drawLabel (g, "-60", left - 18.0f, PB + 3.0f, 36.0f, 12.0f, centred);
    drawLabel (g, "-40", left + 2.0f * PW / 6.0f - 18.0f, PB + 3.0f, 36.0f, 12.0f, centred);
    drawLabel (g, "-40", 2.0f, PB - 2.0f * PH / 6.0f - 6.0f, 28.0f, 12.0f, right);
    drawLabel (g, "-20", left + 4.0f * PW / 6.0f - 18.0f, PB + 3.0f, 36.0f, 12.0f, centred);
    drawLabel (g, "-20", 2.0f, PB - 4.0f * PH / 6.0f - 6.0f, 28.0f, 12.0f, right);
    drawLabel (g, "0", left + PW - 18.0f, PB + 3.0f, 36.0f, 12.0f, centred);
    drawLabel (g, "0", 2.0f, PB - PH - 6.0f, 28.0f, 12.0f, right);

    g.setColour (juce::Colour (0xD94C7DA8));
    g.drawLine (left, PB, PR, PB - PH, 1.5f);
}

void Visualizer::paintCurveArea (juce::Graphics& g)
{
    if (mode != Mode::transferCurve)
        return;

    const PlotGeometry plot (getLocalBounds());
    auto area = curvePath (plot, StaticCurve (curveThresholdDb, curveRatio, curveKneeDb));
    area.lineTo (plot.PR, plot.PB);
    area.lineTo (PlotGeometry::left, plot.PB);
    area.closeSubPath();
    g.setColour (juce::Colour (0x1FFF8A00));
    g.fillPath (area);
}

// The curve for the current threshold and ratio, its threshold marker and the dot riding it
// at the input level.
void Visualizer::paintLiveCurve (juce::Graphics& g)
{
    const PlotGeometry plot (getLocalBounds());
    const StaticCurve out (curveThresholdDb, curveRatio, curveKneeDb);
    const auto curve = curvePath (plot, out);

    g.setColour (juce::Colour (0x59FF8A00));
    g.strokePath (curve, juce::PathStrokeType (5.0f));
    g.setColour (accent);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    g.setColour (juce::Colour (0x80FF8A00));
    g.drawVerticalLine ((int) plot.x (out.T), PlotGeometry::top, plot.PB);

    const auto px = plot.x (levelDb);
    const auto py = plot.y (out (levelDb));
    g.setColour (juce::Colour (0x40FFFFFF));
    g.fillEllipse (px - 9.0f, py - 9.0f, 18.0f, 18.0f);
    g.setColour (juce::Colour (0xFFFFFFFF));
    g.fillEllipse (px - 3.5f, py - 3.5f, 7.0f, 7.0f);
}

// The cream-to-brass face with its rim, and on it the scale, red zone, numbers and legends.
void Visualizer::paintMeterBackdrop (juce::Graphics& g)
{
    const MeterGeometry m (getLocalBounds());
    const auto cx = m.cx;
    const auto cy = m.cy;
    const auto R = m.R;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFF6E8B8), cx, MeterGeometry::faceTop,
                                             juce::Colour (0xFFC99A4A), cx, m.FB, false));
    g.fillRoundedRectangle (m.face, 6.0f);
    g.setColour (juce::Colour (0xA6000000));
    g.drawRoundedRectangle (m.face, 6.0f, 2.0f);

    juce::Graphics::ScopedSaveState clipToFace (g);
    g.reduceClipRegion (m.face.toNearestInt());

    juce::Path scale;
    scale.addCentredArc (cx, cy, R, R, 0.0f, -dialHalfSweep, dialHalfSweep, true);
    g.setColour (faceInkColour);
    g.strokePath (scale, juce::PathStrokeType (1.5f));

    juce::Path redZone;
    redZone.addCentredArc (cx, cy, R, R, 0.0f, 0.34f, dialHalfSweep, true);
    g.setColour (juce::Colour (0xFFC0392B));
    g.strokePath (redZone, juce::PathStrokeType (4.0f));

    g.setFont (vexalt::compat::font (11.0f * m.letteringScale, juce::Font::bold));

    for (int i = 0; i <= 10; ++i)
    {
        const auto a = -dialHalfSweep + 2.0f * dialHalfSweep * (float) i / 10.0f;
        g.setColour (faceInkColour);
        g.drawLine ({ pointOnDial (cx, cy, R - 8.0f, a), pointOnDial (cx, cy, R, a) }, 1.4f);

        if (i % 2 == 0)
        {
            const auto at = pointOnDial (cx, cy, R - 24.0f, a);
            drawLabel (g, juce::String (2 * i), at.x - 12.0f, at.y - 7.0f, 24.0f, 14.0f,
                       juce::Justification::centred);
        }
    }

    g.setColour (faceInkColour);
    g.setFont (vexalt::compat::font (12.0f * m.letteringScale, juce::Font::bold));
    drawLabel (g, "GAIN REDUCTION", 14.0f, MeterGeometry::faceTop + 0.5f * m.FH, m.FW, 16.0f,
               juce::Justification::centred);
    g.setFont (vexalt::compat::font (20.0f * m.letteringScale, juce::Font::bold));
    drawLabel (g, "VU", 14.0f, MeterGeometry::faceTop + 0.62f * m.FH, m.FW, 24.0f, juce::Justification::centred);
}

// The needle on the face, then the two level bars with their peak markers and scale.
void Visualizer::paintLiveMeters (juce::Graphics& g)
{
    const MeterGeometry m (getLocalBounds());
    const auto cx = m.cx;
    const auto cy = m.cy;
    const auto FB = m.FB;
    const auto FH = m.FH;

    {
        // The same clip as the face's scale, so the needle is cut off where it was drawn.
        juce::Graphics::ScopedSaveState clipToFace (g);
        g.reduceClipRegion (m.face.toNearestInt());

        // The needle is longer than the scale and is cut off by the face.
        const auto needleAngle = -dialHalfSweep + 2.0f * dialHalfSweep * gainReductionDb / needleRangeDb;
        const auto tip = pointOnDial (cx, cy, m.R + 10.0f, needleAngle);
        g.setColour (juce::Colour (0x40000000));
        g.drawLine (cx + 2.0f, cy + 2.0f, tip.x + 2.0f, tip.y + 2.0f, 2.0f);
        g.setColour (juce::Colour (0xFF1A1109));
        g.drawLine (cx, cy, tip.x, tip.y, 2.0f);
        g.fillEllipse (cx - 7.0f, cy - 7.0f, 14.0f, 14.0f);
    }

    const auto pitch = FH / 24.0f;
    const auto firstBarX = m.MC - 39.0f;
    constexpr float barWidth = 22.0f;

    auto paintBar = [&] (float barX, float level, float peak)
    {
        for (int i = 1; i <= 24; ++i)
        {
            const auto lo = scaleFloorDb + scaleRangeDb * (float) (i - 1) / 24.0f;
            const auto hi = scaleFloorDb + scaleRangeDb * (float) i / 24.0f;
            juce::Colour colour (0xFF1A1D22);

            if (level > lo)
                colour = juce::Colour (hi > -3.0f ? 0xFFE5472E : hi > -18.0f ? 0xFFFF8A00 : 0xFFB86A00);

            // Too small a meter leaves no room for segments between the gaps.
            if (pitch > 2.0f)
            {
                g.setColour (colour);
                g.fillRect (juce::Rectangle<float> (barX, FB - (float) i * pitch + 1.0f, barWidth, pitch - 2.0f));
            }
        }

        if (peak > -59.9f)
        {
            g.setColour (juce::Colours::white);
            g.drawHorizontalLine ((int) (FB - FH * normalisedLevel (peak)), barX - 2.0f, barX + 24.0f);
        }
    };

    paintBar (firstBarX, levelDb, peakDb);
    paintBar (firstBarX + 56.0f, secondLevelDb, secondPeakDb);

    g.setFont (vexalt::compat::font (9.0f));
    g.setColour (scaleTextColour);

    for (auto v : { 0, -6, -12, -24, -36, -60 })
        drawLabel (g, juce::String (v), firstBarX + barWidth, FB - FH * ((float) v + 60.0f) / 60.0f - 6.0f,
                   34.0f, 12.0f, juce::Justification::centred);
}

namespace
{
// History plot: time across (the oldest entry the ring holds at the left edge, the newest at
// the right), levels up the same -60..0 dB scale and margins as the transfer curve's plot, so
// the two grids line up on the screen. The gain reduction hangs from the top on that scale, a
// dB of reduction as long as a dB of level: at steady state its edge sits as far below 0 dB
// as the output sits below the input.
struct HistoryGeometry
{
    explicit HistoryGeometry (juce::Rectangle<int> bounds) noexcept
        : vertical (bounds)
    {
        PW = std::max ((float) bounds.getWidth() - left - right, 0.0f);
        PR = left + PW;
    }

    float x (int entry) const noexcept
    {
        return left + PW * (float) entry / (float) (Visualizer::History::capacity - 1);
    }

    float y (float levelDb) const noexcept { return vertical.y (levelDb); }
    float reductionY (float reductionDb) const noexcept { return vertical.y (-reductionDb); }

    static constexpr float left = 30.0f;    // room for the level numbers
    static constexpr float right = 30.0f;   // room for the reduction numbers
    PlotGeometry vertical;
    float PW, PR;
};

// The traces and legend grow with the display beyond its size at the design size (284 high),
// so they stay as easy to read in the largest window, and thin out a little in the smallest.
float traceScale (juce::Rectangle<int> bounds) noexcept
{
    return juce::jlimit (0.75f, 1.5f, (float) bounds.getHeight() / 284.0f);
}

const juce::Colour inputTraceColour { 0xFF8E99A6 };
const juce::Colour reductionColour { 0xFFE5472E };
} // namespace

// Grid every 12 dB and every second, the level numbers on the left, the reduction's on the
// right, the seconds below and a legend of the three traces.
void Visualizer::paintHistoryBackdrop (juce::Graphics& g)
{
    const HistoryGeometry plot (getLocalBounds());
    const auto top = PlotGeometry::top;
    const auto PB = plot.vertical.PB;
    const auto left = HistoryGeometry::left;

    g.setColour (juce::Colour (0x8C2A2F36));

    for (int k = 0; k <= 5; ++k)
        g.drawHorizontalLine ((int) plot.y (-12.0f * (float) k), left, plot.PR);

    for (int second = 0; second <= History::seconds; ++second)
        g.drawVerticalLine ((int) (left + plot.PW * (float) second / (float) History::seconds), top, PB);

    g.setFont (vexalt::compat::font (10.0f));
    g.setColour (scaleTextColour);

    for (int db : { 0, -24, -48 })
        drawLabel (g, juce::String (db), 0.0f, plot.y ((float) db) - 6.0f, left - 4.0f, 12.0f,
                   juce::Justification::centredRight);

    g.setColour (reductionColour.withMultipliedBrightness (0.8f));

    for (int db : { 12, 24 })
        drawLabel (g, juce::String (db), plot.PR + 4.0f, plot.reductionY ((float) db) - 6.0f,
                   HistoryGeometry::right - 4.0f, 12.0f, juce::Justification::centredLeft);

    g.setColour (scaleTextColour);

    for (int second = 0; second < History::seconds; second += 2)
        drawLabel (g, juce::String (second - History::seconds) + " s",
                   left + plot.PW * (float) second / (float) History::seconds - 18.0f, PB + 3.0f, 36.0f, 12.0f,
                   juce::Justification::centred);

    drawLabel (g, "now", plot.PR - 18.0f, PB + 3.0f, 36.0f, 12.0f, juce::Justification::centred);

    // Legend along the bottom of the plot, where the traces are seldom.
    const auto k = std::max (traceScale (getLocalBounds()), 1.0f);   // never smaller than the numbers
    g.setFont (vexalt::compat::font (10.0f * k, juce::Font::bold));
    const auto legendY = PB - 16.0f * k;
    g.setColour (inputTraceColour);
    drawLabel (g, "IN", left + 6.0f * k, legendY, 24.0f * k, 12.0f * k, juce::Justification::centredLeft);
    g.setColour (accent);
    drawLabel (g, "OUT", left + 28.0f * k, legendY, 30.0f * k, 12.0f * k, juce::Justification::centredLeft);
    g.setColour (reductionColour);
    drawLabel (g, "GR", left + 60.0f * k, legendY, 24.0f * k, 12.0f * k, juce::Justification::centredLeft);
}

// The reduction as a shaded band from the top with its edge, then the input and output
// traces over it; the newest entry at the right edge, so the traces scroll left. Drawn a pixel
// column at a time as vertical spans, each covering what the trace passes through in that
// column: stroking three long polylines costs far more (their edge tables hold hundreds of
// edges on a row), and the history repaints at every tick.
void Visualizer::paintLiveHistory (juce::Graphics& g)
{
    const auto count = history.size();

    if (count < 2)
        return;

    const HistoryGeometry plot (getLocalBounds());
    const auto first = History::capacity - count;   // where the oldest entry held is drawn
    const auto top = plot.reductionY (0.0f);
    const auto entriesPerPixel = (float) (History::capacity - 1) / std::max (plot.PW, 1.0f);
    const auto k = traceScale (getLocalBounds());

    // The entry position (fractional, 0 the oldest held) at a horizontal position.
    auto entryAt = [&] (float x) { return (x - HistoryGeometry::left) * entriesPerPixel - (float) first; };

    // The rows one trace covers across a column from entry position p0 to p1: the line
    // between neighbouring entries at both edges, and every entry inside.
    struct Span
    {
        float lo, hi;
    };

    auto span = [&] (float p0, float p1, auto rowOf)
    {
        auto rowAt = [&] (float p)
        {
            p = juce::jlimit (0.0f, (float) (count - 1), p);
            const auto i = std::min ((int) p, count - 2);
            const auto f = p - (float) i;
            return rowOf (history[i]) + f * (rowOf (history[i + 1]) - rowOf (history[i]));
        };

        Span s { std::min (rowAt (p0), rowAt (p1)), std::max (rowAt (p0), rowAt (p1)) };

        for (auto i = std::max (0, (int) std::ceil (p0)); (float) i < p1 && i < count; ++i)
        {
            const auto row = rowOf (history[i]);
            s.lo = std::min (s.lo, row);
            s.hi = std::max (s.hi, row);
        }

        return s;
    };

    auto reductionRow = [&plot] (const History::Entry& e) { return plot.reductionY (e.reductionDb); };
    auto inputRow = [&plot] (const History::Entry& e) { return plot.y (e.inputDb); };
    auto outputRow = [&plot] (const History::Entry& e) { return plot.y (e.outputDb); };

    // Whole pixels: a rectangle on the pixel grid is filled directly, where one with fractional
    // edges builds an edge table of its own for every column.
    auto fillSpan = [&g] (int x, Span s, float thickness)
    {
        const auto from = (int) std::floor (s.lo - 0.5f * thickness + 0.5f);
        const auto to = (int) std::floor (s.hi + 0.5f * thickness + 0.5f);
        g.fillRect (x, from, 1, std::max (1, to - from));
    };

    const auto band = reductionColour.withAlpha (0.35f);
    const auto firstColumn = (int) std::floor (plot.x (first));
    const auto lastColumn = (int) std::ceil (plot.PR);

    for (int x = firstColumn; x < lastColumn; ++x)
    {
        const auto p0 = entryAt ((float) x), p1 = entryAt ((float) x + 1.0f);

        if (p1 <= 0.0f || p0 >= (float) (count - 1))
            continue;

        const auto reduction = span (p0, p1, reductionRow);

        // The band down to the middle of the edge, whole rows: the edge covers its end.
        g.setColour (band);
        g.fillRect (x, (int) top, 1, std::max (0, (int) (0.5f * (reduction.lo + reduction.hi)) - (int) top));
        g.setColour (reductionColour);
        fillSpan (x, reduction, 1.5f * k);

        g.setColour (inputTraceColour);
        fillSpan (x, span (p0, p1, inputRow), 1.5f * k);
        g.setColour (accent);
        fillSpan (x, span (p0, p1, outputRow), 2.0f * k);
    }
}
