#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

using Visualizer = VexaltAudioProcessorEditor::Visualizer;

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

void Visualizer::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0x660A0C0E));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    if (mode == Mode::transferCurve)
        paintTransferCurve (g);
    else
        paintMeters (g);
}

// Static compressor curve on a dB grid, with a dot riding it at the current input level.
void Visualizer::paintTransferCurve (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto PW = std::max (W - 68.0f, 0.0f);
    const auto H1 = std::max (H - 28.0f, 0.0f);
    const auto PH = H1 - std::min (H1, 14.0f);
    const auto left = 34.0f;
    const auto top = 14.0f;
    const auto PR = left + PW;
    const auto PB = top + PH;

    const auto T = curveThresholdDb;
    const auto R = std::max (curveRatio, 1.0f);

    auto X = [&] (float v) { return left + PW * normalisedLevel (v); };
    auto Y = [&] (float v) { return PB - PH * normalisedLevel (v); };
    auto out = [&] (float v) { return v <= T ? v : T + (v - T) / R; };

    g.setColour (juce::Colour (0x8C2A2F36));

    for (int k = 0; k <= 6; ++k)
    {
        g.drawVerticalLine ((int) (left + PW * (float) k / 6.0f), top, PB);
        g.drawHorizontalLine ((int) (top + PH * (float) k / 6.0f), left, PR);
    }

    g.setFont (juce::Font (10.0f));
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

    juce::Path curve;
    curve.startNewSubPath (X (scaleFloorDb), Y (out (scaleFloorDb)));

    for (int i = 1; i <= 120; ++i)
    {
        const auto v = scaleFloorDb + scaleRangeDb * (float) i / 120.0f;
        curve.lineTo (X (v), Y (out (v)));
    }

    auto area = curve;
    area.lineTo (PR, PB);
    area.lineTo (left, PB);
    area.closeSubPath();
    g.setColour (juce::Colour (0x1FFF8A00));
    g.fillPath (area);

    g.setColour (juce::Colour (0x59FF8A00));
    g.strokePath (curve, juce::PathStrokeType (5.0f));
    g.setColour (accent);
    g.strokePath (curve, juce::PathStrokeType (2.0f));

    g.setColour (juce::Colour (0x80FF8A00));
    g.drawVerticalLine ((int) X (T), top, PB);

    const auto px = X (levelDb);
    const auto py = Y (out (levelDb));
    g.setColour (juce::Colour (0x40FFFFFF));
    g.fillEllipse (px - 9.0f, py - 9.0f, 18.0f, 18.0f);
    g.setColour (juce::Colour (0xFFFFFFFF));
    g.fillEllipse (px - 3.5f, py - 3.5f, 7.0f, 7.0f);
}

// Gain-reduction needle on a cream face, beside two segmented level bars with peak markers.
void Visualizer::paintMeters (juce::Graphics& g)
{
    const auto W = (float) getWidth();
    const auto H = (float) getHeight();
    const auto IW = std::max (W - 28.0f, 0.0f);
    const auto FH = std::max (std::max (H - 28.0f, 0.0f) - 8.0f, 0.0f);
    const auto faceTop = 18.0f;
    const auto FB = faceTop + FH;
    const auto F0 = std::min (IW, 0.58f * IW);
    const auto FW = std::max (F0, 0.0f);
    const juce::Rectangle<float> face (14.0f, faceTop, FW, FH);
    const auto gap = std::min (IW - F0, 12.0f);
    const auto BX = 14.0f + F0 + gap;
    const auto BW = IW - F0 - gap;
    const auto MC = BW > 0.0f ? BX + BW / 2.0f : BX;
    const auto cx = 14.0f + FW / 2.0f;
    const auto cy = FB - 14.0f;

    // The dial's radius follows the face height, but never so far that the "0" and
    // "20" numbers at its ends leave the face: the margins are fixed pixels, so tall
    // faces (large windows) are relatively narrower.
    const auto fittingRadius = std::max ((FW / 2.0f - 12.0f) / std::sin (dialHalfSweep) + 24.0f, 0.0f);
    const auto R = std::min (0.8f * FH, fittingRadius);

    // The face's lettering keeps its size down to the editor's opening size and shrinks
    // with the face below it, where it would otherwise crowd the numbers.
    const auto letteringScale = std::min (1.0f, FH / openingFaceHeight);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFF6E8B8), cx, faceTop,
                                             juce::Colour (0xFFC99A4A), cx, FB, false));
    g.fillRoundedRectangle (face, 6.0f);
    g.setColour (juce::Colour (0xA6000000));
    g.drawRoundedRectangle (face, 6.0f, 2.0f);

    {
        juce::Graphics::ScopedSaveState clipToFace (g);
        g.reduceClipRegion (face.toNearestInt());

        juce::Path scale;
        scale.addCentredArc (cx, cy, R, R, 0.0f, -dialHalfSweep, dialHalfSweep, true);
        g.setColour (faceInkColour);
        g.strokePath (scale, juce::PathStrokeType (1.5f));

        juce::Path redZone;
        redZone.addCentredArc (cx, cy, R, R, 0.0f, 0.34f, dialHalfSweep, true);
        g.setColour (juce::Colour (0xFFC0392B));
        g.strokePath (redZone, juce::PathStrokeType (4.0f));

        g.setFont (juce::Font (11.0f * letteringScale, juce::Font::bold));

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
        g.setFont (juce::Font (12.0f * letteringScale, juce::Font::bold));
        drawLabel (g, "GAIN REDUCTION", 14.0f, faceTop + 0.5f * FH, FW, 16.0f, juce::Justification::centred);
        g.setFont (juce::Font (20.0f * letteringScale, juce::Font::bold));
        drawLabel (g, "VU", 14.0f, faceTop + 0.62f * FH, FW, 24.0f, juce::Justification::centred);

        // The needle is longer than the scale and is cut off by the face.
        const auto needleAngle = -dialHalfSweep + 2.0f * dialHalfSweep * gainReductionDb / needleRangeDb;
        const auto tip = pointOnDial (cx, cy, R + 10.0f, needleAngle);
        g.setColour (juce::Colour (0x40000000));
        g.drawLine (cx + 2.0f, cy + 2.0f, tip.x + 2.0f, tip.y + 2.0f, 2.0f);
        g.setColour (juce::Colour (0xFF1A1109));
        g.drawLine (cx, cy, tip.x, tip.y, 2.0f);
        g.fillEllipse (cx - 7.0f, cy - 7.0f, 14.0f, 14.0f);
    }

    const auto pitch = FH / 24.0f;
    const auto firstBarX = MC - 39.0f;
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

    g.setFont (juce::Font (9.0f));
    g.setColour (scaleTextColour);

    for (auto v : { 0, -6, -12, -24, -36, -60 })
        drawLabel (g, juce::String (v), firstBarX + barWidth, FB - FH * ((float) v + 60.0f) / 60.0f - 6.0f,
                   34.0f, 12.0f, juce::Justification::centred);
}
