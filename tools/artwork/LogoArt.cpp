// The crest: a black disc carrying yellow line art (outer ring, a fan of rounded petals around
// an upright spire, two curls at the top, a bowl below), hatched with fine black verticals.

#include "Artwork.h"

#include <cmath>

namespace artwork
{
namespace
{
constexpr int logoWidth = 860;
constexpr int logoHeight = 1024;

// The disc fills x 0..827 and y 43..871, so the square 830 x 830 at (0, 40) shows all of it
// but its lowest two rows.
const juce::Rectangle<float> discBounds (0.0f, 43.0f, 828.0f, 829.0f);
const juce::Point<float> centre = discBounds.getCentre();
const float radius = 414.0f;

const juce::Colour yellow (0xFFFFFF00);
const juce::Colour black (0xFF000000);

constexpr int hatchPeriod = 4;   // every fourth column of the yellow art is black

juce::Point<float> along (juce::Point<float> from, float angle, float distance)
{
    return { from.x + distance * std::sin (angle), from.y - distance * std::cos (angle) };
}

/** A rounded, pointed-at-the-base petal from `base` along `angle`. */
juce::Path petal (juce::Point<float> base, float angle, float length, float width)
{
    const juce::Point<float> u (std::sin (angle), -std::cos (angle));
    const juce::Point<float> n (std::cos (angle), std::sin (angle));
    const auto tip = base + u * length;

    juce::Path p;
    p.startNewSubPath (base);
    p.cubicTo (base + u * (0.30f * length) + n * (0.62f * width), tip - u * (0.10f * length) + n * (0.52f * width), tip);
    p.cubicTo (tip - u * (0.10f * length) - n * (0.52f * width), base + u * (0.30f * length) - n * (0.62f * width), base);
    p.closeSubPath();
    return p;
}

/** Line-art petal: a yellow outline around a black inset with a yellow vein. */
void drawPetal (juce::Graphics& g, juce::Point<float> base, float angle, float length, float width)
{
    g.setColour (yellow);
    g.fillPath (petal (base, angle, length, width));

    g.setColour (black);
    g.fillPath (petal (along (base, angle, 0.13f * length), angle, 0.78f * length, 0.56f * width));

    g.setColour (yellow);
    g.drawLine ({ along (base, angle, 0.24f * length), along (base, angle, 0.78f * length) }, 0.012f * radius);
    g.fillEllipse (juce::Rectangle<float> (0.028f * radius, 0.028f * radius)
                       .withCentre (along (base, angle, 0.82f * length)));
}

/** A curl that leaves `start` heading along `startAngle` and winds inwards `turns` times. */
juce::Path curl (juce::Point<float> start, float startAngle, float initialRadius, float turns, bool clockwise)
{
    // Centre of the first turn lies to the inside of the heading.
    const float side = clockwise ? 1.0f : -1.0f;
    const float toCentre = startAngle + side * juce::MathConstants<float>::halfPi;
    const auto spiralCentre = along (start, toCentre, initialRadius);
    const float startPolar = toCentre + juce::MathConstants<float>::pi;   // angle of `start` seen from the centre

    juce::Path p;
    const int steps = 160;

    for (int i = 0; i <= steps; ++i)
    {
        const float t = (float) i / (float) steps;
        const float a = startPolar + side * t * turns * juce::MathConstants<float>::twoPi;
        const float r = initialRadius * (1.0f - 0.78f * t);
        const auto point = along (spiralCentre, a, r);

        if (i == 0)
            p.startNewSubPath (point);
        else
            p.lineTo (point);
    }

    return p;
}

void drawOuterRings (juce::Graphics& g)
{
    g.setColour (yellow);
    g.drawEllipse (juce::Rectangle<float> (2.0f * 0.935f * radius, 2.0f * 0.935f * radius).withCentre (centre),
                   0.017f * radius);
    g.drawEllipse (juce::Rectangle<float> (2.0f * 0.835f * radius, 2.0f * 0.835f * radius).withCentre (centre),
                   0.006f * radius);

    // A bead between the two rings every five degrees.
    for (int i = 0; i < 72; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float) i / 72.0f;
        const float r = i % 2 == 0 ? 0.0085f * radius : 0.005f * radius;
        g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (along (centre, a, 0.885f * radius)));
    }
}

void drawFan (juce::Graphics& g, juce::Point<float> fanOrigin)
{
    // Ten petals, five each side of the spire, 15 degrees apart; the inner pair shorter to leave room for the curls.
    const float lengths[] = { 0.54f, 0.60f, 0.58f, 0.51f, 0.42f };

    for (int side : { -1, 1 })
        for (int i = 0; i < 5; ++i)
        {
            const float angle = (float) side * juce::degreesToRadians (16.0f + 15.0f * (float) i);
            const float start = 0.17f * radius;
            const float length = lengths[i] * radius;
            const float widest = start + 0.55f * length;
            const float width = 0.95f * 2.0f * widest * std::sin (juce::degreesToRadians (7.5f));
            drawPetal (g, along (fanOrigin, angle, start), angle, length, width);
        }
}

void drawSpireAndCurls (juce::Graphics& g, juce::Point<float> fanOrigin)
{
    // Upright spire: a tall petal standing on the fan's hub.
    const float spireLength = fanOrigin.y - (centre.y - 0.60f * radius) - 0.10f * radius;
    drawPetal (g, along (fanOrigin, 0.0f, 0.10f * radius), 0.0f, spireLength, 0.19f * radius);

    const auto spireTop = along (fanOrigin, 0.0f, 0.10f * radius + spireLength);
    g.setColour (yellow);
    g.fillEllipse (juce::Rectangle<float> (0.075f * radius, 0.075f * radius).withCentre (along (spireTop, 0.0f, 0.05f * radius)));

    // Two mirrored curls springing from the spire's top, winding outwards and down.
    const juce::PathStrokeType stroke (0.03f * radius, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    for (int side : { -1, 1 })
    {
        const auto start = along (spireTop, (float) side * juce::MathConstants<float>::halfPi, 0.03f * radius);
        const float heading = (float) side * juce::degreesToRadians (55.0f);
        auto path = curl (start, heading, 0.13f * radius, 1.3f, side > 0);
        g.strokePath (path, stroke);
        g.fillEllipse (juce::Rectangle<float> (0.055f * radius, 0.055f * radius).withCentre (path.getCurrentPosition()));
    }
}

void drawHubAndBowl (juce::Graphics& g, juce::Point<float> fanOrigin)
{
    // Bowl under the fan: a crescent between two arcs about the hub.
    juce::Path bowl;
    const float from = juce::degreesToRadians (100.0f), to = juce::degreesToRadians (260.0f);
    bowl.addCentredArc (fanOrigin.x, fanOrigin.y, 0.30f * radius, 0.27f * radius, 0.0f, from, to, true);
    bowl.addCentredArc (fanOrigin.x, fanOrigin.y, 0.19f * radius, 0.15f * radius, 0.0f, to, from, false);
    bowl.closeSubPath();
    g.setColour (yellow);
    g.fillPath (bowl);

    juce::Path bowlInset;
    bowlInset.addCentredArc (fanOrigin.x, fanOrigin.y + 0.012f * radius, 0.265f * radius, 0.235f * radius, 0.0f,
                             from + 0.10f, to - 0.10f, true);
    bowlInset.addCentredArc (fanOrigin.x, fanOrigin.y + 0.012f * radius, 0.215f * radius, 0.18f * radius, 0.0f,
                             to - 0.14f, from + 0.14f, false);
    bowlInset.closeSubPath();
    g.setColour (black);
    g.fillPath (bowlInset);

    // Hub: ring with a centre dot.
    g.setColour (yellow);
    g.fillEllipse (juce::Rectangle<float> (0.22f * radius, 0.22f * radius).withCentre (fanOrigin));
    g.setColour (black);
    g.fillEllipse (juce::Rectangle<float> (0.14f * radius, 0.14f * radius).withCentre (fanOrigin));
    g.setColour (yellow);
    g.fillEllipse (juce::Rectangle<float> (0.07f * radius, 0.07f * radius).withCentre (fanOrigin));

    // Three small lozenges under the bowl.
    for (int i = -1; i <= 1; ++i)
    {
        const auto c = juce::Point<float> (centre.x + (float) i * 0.10f * radius,
                                           fanOrigin.y + 0.37f * radius - (float) std::abs (i) * 0.025f * radius);
        const float s = (i == 0 ? 0.035f : 0.026f) * radius;
        juce::Path lozenge;
        lozenge.addTriangle (c.x - s, c.y, c.x, c.y - 1.4f * s, c.x + s, c.y);
        lozenge.addTriangle (c.x - s, c.y, c.x, c.y + 1.4f * s, c.x + s, c.y);
        g.fillPath (lozenge);
    }
}

/** Turns every fourth column black, keeping the coverage, so the yellow art reads as hatched. */
void hatch (juce::Image& image)
{
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = hatchPeriod - 1; x < image.getWidth(); x += hatchPeriod)
        {
            const auto c = pixels.getPixelColour (x, y);
            pixels.setPixelColour (x, y, black.withAlpha (c.getAlpha()));
        }
}
} // namespace

juce::Image drawLogo()
{
    juce::Image image (juce::Image::ARGB, logoWidth, logoHeight, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    g.setColour (black);
    g.fillEllipse (discBounds);

    // The art stays inside the disc; clipping also keeps the rings' outer halves off its edge.
    juce::Path disc;
    disc.addEllipse (discBounds);
    g.reduceClipRegion (disc);

    const auto fanOrigin = juce::Point<float> (centre.x, centre.y + 0.36f * radius);
    drawOuterRings (g);
    drawFan (g, fanOrigin);
    drawSpireAndCurls (g, fanOrigin);
    drawHubAndBowl (g, fanOrigin);

    hatch (image);
    return image;
}
} // namespace artwork
