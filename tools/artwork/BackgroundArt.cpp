// The faceplate picture: a dark charcoal rack panel in a lighter rounded frame, with screws,
// title, bronze medallion, bypass button and lamp, two recessed screens with a dBfs scale, the
// preset window and the knob wells with their legends.

#include "Artwork.h"
#include "JuceCompat.h"

#include <cmath>

namespace artwork
{
namespace
{
// The picture's pixel size. Nearly every position below is an absolute number laid out for this
// size, so changing it crops or pads the panel instead of scaling it. The width also centres the
// maker's line at the foot.
constexpr int backgroundWidth = 1408;
constexpr int backgroundHeight = 739;

const juce::Colour surround (0xFF101212);
const juce::Colour frameTop (0xFF4A4F50), frameBottom (0xFF393D3E);
const juce::Colour plateTop (0xFF363A3A), plateBottom (0xFF262B29);
const juce::Colour legendColour (0xFF9CA1A3);
const juce::Colour titleColour (0xFFAFB3B5);
const juce::Colour amber (0xFFFFA41C);

// Both rectangles sit centred in the picture. The frame leaves 4 px on every side (4 + 1400 = 1404
// of 1408), and the plate leaves 50 px left and right and 18 px above and below. The 46 px strip
// between them at each side carries the rack slots.
const juce::Rectangle<float> frameBounds (4.0f, 4.0f, 1400.0f, 731.0f);
const juce::Rectangle<float> plateBounds (50.0f, 18.0f, 1308.0f, 703.0f);

// Kerning is a fraction of the font height, not pixels: the 68 px title with 0.10 gets 6.8 px of
// extra space per character.
juce::Font boldFont (float height, float kerning = 0.0f)
{
    return vexalt::compat::font (height, juce::Font::bold).withExtraKerningFactor (kerning);
}

/** Text engraved into the metal: a dark edge above, a faint light edge below. */
void engrave (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
              juce::Colour colour, juce::Justification justification)
{
    // Three passes of the same text, and the coloured one must come last: it covers the middle of
    // the other two and leaves only their slivers showing above and below. Ellipses are switched
    // off, so text too wide for its area loses its end without dots; a new legend needs an area
    // wide enough for it.
    g.setFont (font);
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.drawText (text, area.translated (0.0f, -1.0f), justification, false);
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.drawText (text, area.translated (0.0f, 1.2f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

/** Fine horizontal brushing: one faint line per row, light or dark, from a fixed seed. */
void brush (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, int seed, float strength)
{
    // The saved state is restored when the function returns, so the rounded clip ends with the
    // brushing. Without the clip the full-width rows would spill over the rounded corners.
    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, cornerSize);
    g.reduceClipRegion (clip);

    // The generator is local and seeded by the caller, so a surface gets the same rows in every
    // run, whatever else is drawn. The frame and the plate pass different seeds and so do not
    // share a pattern.
    juce::Random random (seed);

    for (int y = (int) area.getY(); y < (int) area.getBottom(); ++y)
    {
        // Opacity runs from 0.4 to 1.0 times the strength, for example 0.014 to 0.035 for the
        // frame's 0.035. Each row takes two random values, first this one and then the light or
        // dark choice; taking one more or swapping them changes the pattern of the rows.
        const auto alpha = strength * (0.4f + 0.6f * random.nextFloat());
        g.setColour ((random.nextBool() ? juce::Colours::white : juce::Colours::black).withAlpha (alpha));
        g.fillRect (area.getX(), (float) y, area.getWidth(), 1.0f);
    }
}

// Paints a screw from the back to the front around its centre c. Everything scales from the head
// radius r except the countersink, which is a fixed 2.5 px wider all round. The slot angle is in
// radians and turns clockwise, since y grows downwards.
void drawScrew (juce::Graphics& g, juce::Point<float> c, float r, float slotAngle)
{
    // Countersink, shadow, domed head, slot.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    g.fillEllipse (juce::Rectangle<float> (2.0f * (r + 2.5f), 2.0f * (r + 2.5f)).withCentre (c));
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * (r + 2.5f), 2.0f * (r + 2.5f)).withCentre (c.translated (0.0f, 0.8f)), 0.8f);

    // A radial gradient centred up and to the left of the middle, which makes the flat disc look
    // domed and lit from the top left, like the medallion and the other raised parts.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFC3C8CC), c.x - 0.4f * r, c.y - 0.5f * r,
                                             juce::Colour (0xFF4B5055), c.x + 0.7f * r, c.y + 0.9f * r, true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c), 0.8f);

    // Half the slot as a vector from the centre. At 0.78 of the radius the slot ends inside the
    // head: 7.8 px out for a 10 px screw.
    const juce::Point<float> d (std::cos (slotAngle) * 0.78f * r, std::sin (slotAngle) * 0.78f * r);
    g.setColour (juce::Colour (0xFF202325));
    g.drawLine ({ c - d, c + d }, 0.22f * r + 0.6f);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    // The light line is moved down just past the slot's lower edge. For r = 10 the slot is 2.8 px
    // thick, so its edge is 1.4 px from the middle, and the line sits 2.1 px down.
    g.drawLine ({ c - d + juce::Point<float> (0.0f, 0.16f * r + 0.5f), c + d + juce::Point<float> (0.0f, 0.16f * r + 0.5f) }, 0.6f);
}

/** A rack-ear mounting slot with its screw. */
void drawRackSlot (juce::Graphics& g, juce::Point<float> c)
{
    // The 9 px corner is half the 18 px height, which gives the slot fully round ends. The screw's
    // 25 px countersink covers the middle, so just the two ends of the slot stay visible.
    const auto slot = juce::Rectangle<float> (30.0f, 18.0f).withCentre (c);
    g.setColour (juce::Colour (0xFF151718));
    g.fillRoundedRectangle (slot, 9.0f);
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawRoundedRectangle (slot.translated (0.0f, 1.0f), 9.0f, 1.0f);
    drawScrew (g, c, 10.0f, 0.35f);
}

/** A recess cut into the plate: dark edge at the top left, light edge at the bottom right. */
void drawRecess (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, juce::Colour inside)
{
    // The order builds the edges. The light shape is shifted right and down, the dark one then
    // covers all but its lower right rim, and the inside covers all but a 2 px dark border. The
    // recess therefore reaches past the given area, up to 3.5 px at the bottom.
    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.fillRoundedRectangle (area.expanded (2.0f).translated (1.0f, 1.5f), cornerSize + 2.0f);
    g.setColour (juce::Colour (0xFF0C0E0E));
    g.fillRoundedRectangle (area.expanded (2.0f), cornerSize + 2.0f);
    g.setColour (inside);
    g.fillRoundedRectangle (area, cornerSize);

    // Inner shadow along the top edge.
    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addRoundedRectangle (area, cornerSize);
    g.reduceClipRegion (clip);
    // The shadow fades out 14 px below the top edge. Past that point the gradient keeps its
    // transparent end colour, so filling the whole area leaves the lower part unchanged.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.55f), 0.0f, area.getY(),
                                             juce::Colours::transparentBlack, 0.0f, area.getY() + 14.0f, false));
    g.fillRect (area);
}

// Adds glass to a recess. The recess has to be drawn first, because its fill would cover the dots
// and the reflection; its own clip is already undone when it returns.
void drawScreen (juce::Graphics& g, juce::Rectangle<float> area)
{
    drawRecess (g, area, 8.0f, juce::Colour (0xFF0A0C0D));

    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    // One pixel inside the recess, with the corner radius reduced from 8 to 7 to stay parallel to
    // it, so that the reflection cannot paint over the dark border.
    clip.addRoundedRectangle (area.reduced (1.0f), 7.0f);
    g.reduceClipRegion (clip);

    // Faint dot raster of the glass, and a soft diagonal reflection.
    g.setColour (juce::Colour (0xFF161A1C));
    // Dots start 16 px in, repeat every 24 px and stop 8 px before the far edge. The 488 x 232
    // input screen gets 20 columns and 9 rows.
    for (float y = area.getY() + 16.0f; y < area.getBottom() - 8.0f; y += 24.0f)
        for (float x = area.getX() + 16.0f; x < area.getRight() - 8.0f; x += 24.0f)
            g.fillRect (x, y, 1.5f, 1.5f);

    juce::Path glare;
    // The lit shape covers 55 % of the top edge but 30 % of the bottom edge, which slants its
    // right side. On the input screen that is about 268 px narrowing to 146 px.
    glare.startNewSubPath (area.getX(), area.getY());
    glare.lineTo (area.getX() + 0.55f * area.getWidth(), area.getY());
    glare.lineTo (area.getX() + 0.30f * area.getWidth(), area.getBottom());
    glare.lineTo (area.getX(), area.getBottom());
    glare.closeSubPath();
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.045f), area.getX(), area.getY(),
                                             juce::Colours::white.withAlpha (0.0f), area.getX() + 0.35f * area.getWidth(),
                                             area.getBottom(), false));
    g.fillPath (glare);

    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.drawRoundedRectangle (area.reduced (1.5f), 7.0f, 1.0f);
}

/** A well for a knob: a dark recess with its scale of eleven ticks over 288 degrees. */
void drawKnobWell (juce::Graphics& g, juce::Point<float> c, float r)
{
    // Angles are measured clockwise from straight up. The scale starts at 216 degrees, at the
    // lower left, passes the top at 360 and ends at 504, at the lower right, leaving a 72 degree
    // gap at the bottom.
    const auto startAngle = juce::MathConstants<float>::pi * 1.2f;
    const auto endAngle = juce::MathConstants<float>::pi * 2.8f;

    for (int i = 0; i <= 10; ++i)
    {
        const auto a = startAngle + (endAngle - startAngle) * (float) i / 10.0f;
        // Unit vector for such an angle: sine gives x, and the negated cosine gives y because y
        // grows downwards. For tick 5 the angle is a full turn, so the vector is (0, -1), straight
        // up.
        const juce::Point<float> u (std::sin (a), -std::cos (a));
        // Ticks 0, 5 and 10 are 9 px long and the others 5 px. For a 40 px well they run from 47
        // to 56 or 52 px from the centre, clear of the well's rim, which ends at 42 px.
        const float inner = r + 7.0f, outer = r + (i % 5 == 0 ? 16.0f : 12.0f);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawLine ({ c + u * inner + juce::Point<float> (0.0f, 1.0f), c + u * outer + juce::Point<float> (0.0f, 1.0f) }, 2.0f);
        g.setColour (juce::Colour (0xFF8C9193));
        g.drawLine ({ c + u * inner, c + u * outer }, 2.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.10f));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r + 4.0f, 2.0f * r + 4.0f).withCentre (c.translated (0.8f, 1.6f)));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF0B0D0D), c.x, c.y - r,
                                             juce::Colour (0xFF1E2222), c.x, c.y + r, false));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r + 4.0f, 2.0f * r + 4.0f).withCentre (c));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF15181A), c.x - 0.3f * r, c.y - 0.4f * r,
                                             juce::Colour (0xFF0D0F10), c.x + 0.6f * r, c.y + r, true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r - 6.0f, 2.0f * r - 6.0f).withCentre (c.translated (0.0f, 1.0f)));
}

// Has to be the first step of the picture: it fills the whole image with an opaque colour, and the
// plate then covers everything inside the frame.
void drawFrameAndPlate (juce::Graphics& g)
{
    g.fillAll (surround);

    // Frame with its bevel.
    g.setGradientFill (juce::ColourGradient (frameTop, 0.0f, frameBounds.getY(), frameBottom, 0.0f, frameBounds.getBottom(), false));
    g.fillRoundedRectangle (frameBounds, 30.0f);
    brush (g, frameBounds, 30.0f, 7, 0.035f);
    g.setColour (juce::Colours::white.withAlpha (0.16f));
    g.drawRoundedRectangle (frameBounds.reduced (1.0f), 29.0f, 1.2f);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawRoundedRectangle (frameBounds, 30.0f, 1.0f);

    // Plate set into the frame: a shadow ring around it, then the charcoal face.
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // Only a thin ring of this shape survives, since the plate is filled on top of it. The shift
    // of 1.5 px makes the ring thicker below than above.
    g.fillRoundedRectangle (plateBounds.expanded (3.0f).translated (0.0f, 1.5f), 13.0f);
    g.setGradientFill (juce::ColourGradient (plateTop, 0.0f, plateBounds.getY(), plateBottom, 0.0f, plateBounds.getBottom(), false));
    g.fillRoundedRectangle (plateBounds, 11.0f);
    brush (g, plateBounds, 11.0f, 1234, 0.03f);

    // A soft vertical sheen across the middle of the plate.
    {
        juce::ColourGradient sheen (juce::Colours::white.withAlpha (0.0f), plateBounds.getX(), 0.0f,
                                    juce::Colours::white.withAlpha (0.0f), plateBounds.getRight(), 0.0f, false);
        // The sheen is invisible at both ends and strongest 42 % across, at about x = 599, a
        // little left of the middle.
        sheen.addColour (0.42, juce::Colours::white.withAlpha (0.035f));
        g.setGradientFill (sheen);
        g.fillRoundedRectangle (plateBounds, 11.0f);
    }

    g.setColour (juce::Colours::white.withAlpha (0.14f));
    // The highlight stops 10 px short at each end because the plate's 11 px corners curve away
    // there.
    g.drawHorizontalLine ((int) plateBounds.getY() + 1, plateBounds.getX() + 10.0f, plateBounds.getRight() - 10.0f);
    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (plateBounds, 11.0f, 1.0f);

    // Rack ears: two mounting slots each side on the frame, small screws in the plate corners.
    for (float x : { 27.0f, 1381.0f })
        for (float y : { 150.0f, 589.0f })
            drawRackSlot (g, { x, y });

    // Each screw sits 20 px in from both edges of its plate corner. The x test tells left from
    // right, so the slots on the two sides lean in opposite directions.
    for (float x : { 70.0f, 1338.0f })
        for (float y : { 38.0f, 701.0f })
            drawScrew (g, { x, y }, 6.5f, x < 700.0f ? 0.6f : -0.4f);
}

// The title does not use the engraving helper because its light comes the other way round: dark
// below and light above, which makes the letters look raised.
void drawTitle (juce::Graphics& g)
{
    const juce::Rectangle<float> titleArea (92.0f, 34.0f, 520.0f, 72.0f);
    g.setFont (boldFont (68.0f, 0.10f));
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawText ("VEXALT", titleArea.translated (0.0f, 2.5f), juce::Justification::centredLeft, false);
    g.setColour (juce::Colours::white.withAlpha (0.08f));
    g.drawText ("VEXALT", titleArea.translated (0.0f, -1.0f), juce::Justification::centredLeft, false);
    g.setColour (titleColour);
    g.drawText ("VEXALT", titleArea, juce::Justification::centredLeft, false);

    engrave (g, "VCA BUS COMPRESSOR  -  HARMONIC DRIVE  -  WIDE MODE", { 95.0f, 106.0f, 600.0f, 18.0f },
             boldFont (13.0f, 0.12f), juce::Colour (0xFF8A8F91), juce::Justification::centredLeft);
}

void drawMedallion (juce::Graphics& g, juce::Point<float> c)
{
    const float r = 60.0f;

    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r + 6.0f, 2.0f * r + 6.0f).withCentre (c.translated (1.5f, 3.5f)));

    // Rim and face of cast bronze.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFA8976A), c.x - 0.6f * r, c.y - 0.8f * r,
                                             juce::Colour (0xFF4A4130), c.x + 0.6f * r, c.y + 0.8f * r, false));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (c));
    // This gradient runs opposite to the rim's, dark at the top left and light at the bottom
    // right. The reversal makes the 3 px band left around the face look like a step down from the
    // rim.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF5A5039), c.x - 0.6f * r, c.y - 0.8f * r,
                                             juce::Colour (0xFF8E805C), c.x + 0.6f * r, c.y + 0.8f * r, false));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r - 10.0f, 2.0f * r - 10.0f).withCentre (c));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF857756), c.x - 0.3f * r, c.y - 0.5f * r,
                                             juce::Colour (0xFF665A3F), c.x + 0.5f * r, c.y + 0.9f * r, true));
    g.fillEllipse (juce::Rectangle<float> (2.0f * r - 16.0f, 2.0f * r - 16.0f).withCentre (c));

    // Raised bead ring.
    const auto bead = juce::Rectangle<float> (2.0f * r - 34.0f, 2.0f * r - 34.0f).withCentre (c);
    g.setColour (juce::Colour (0xFF3E3628));
    g.drawEllipse (bead.translated (0.8f, 0.8f), 2.0f);
    g.setColour (juce::Colour (0xFFB4A47A));
    g.drawEllipse (bead.translated (-0.6f, -0.6f), 1.4f);

    // Lettering around the ring.
    const juce::String legend ("VEXALT AUDIO  *  CLASS A  *  ");
    const auto font = boldFont (8.5f, 0.18f);
    juce::GlyphArrangement glyphs;
    // The text is laid out once as a straight line from x = 0 on baseline 0; the loop below then
    // bends it into a circle glyph by glyph. The radius of 47 px puts it between the bead ring at
    // 43 and the edge of the face at 52.
    glyphs.addLineOfText (font, legend, 0.0f, 0.0f);
    const float textRadius = r - 13.0f;
    // Whitespace is counted here, so the two spaces that end the legend keep a gap between its
    // last star and its first letter where the circle closes.
    const float totalWidth = glyphs.getBoundingBox (0, -1, true).getWidth();

    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        auto& glyph = glyphs.getGlyph (i);
        const float mid = glyph.getLeft() + 0.5f * glyph.getBounds().getWidth();
        // A glyph's place along the line becomes its share of a full turn, so the legend always
        // closes the circle exactly, whatever its width. A glyph a quarter of the way along lands
        // at 90 degrees, on the right. A much longer legend would crowd, since the circle is only
        // about 295 px round.
        const float angle = juce::MathConstants<float>::twoPi * (mid / totalWidth);
        // The order matters: the glyph's middle first moves to the origin, so that it turns about
        // itself, then it is rotated, and only then carried out to its place on the circle. Half
        // the ascent lowers the baseline to centre the letters on the text radius.
        const auto place = juce::AffineTransform::translation (-mid, 0.5f * font.getAscent() - 1.0f)
                               .rotated (angle)
                               .translated (c.x + textRadius * std::sin (angle), c.y - textRadius * std::cos (angle));
        g.setColour (juce::Colour (0xFF3A3224));
        glyph.draw (g, place.translated (0.6f, 0.6f));
        g.setColour (juce::Colour (0xFFB9A97E));
        glyph.draw (g, place);
    }

    // Embossed emblem: a compressor's knee drawn as a "V" with a level line through it.
    juce::Path emblem;
    emblem.startNewSubPath (c.x - 24.0f, c.y - 20.0f);
    emblem.lineTo (c.x, c.y + 22.0f);
    emblem.lineTo (c.x + 24.0f, c.y - 20.0f);
    juce::Path knee;
    knee.startNewSubPath (c.x - 30.0f, c.y + 8.0f);
    knee.lineTo (c.x - 6.0f, c.y - 4.0f);
    knee.quadraticTo (c.x + 4.0f, c.y - 9.0f, c.x + 30.0f, c.y - 12.0f);

    const juce::PathStrokeType thick (7.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::square);
    const juce::PathStrokeType thin (3.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    for (auto [offset, colour] : { std::pair { 1.3f, juce::Colour (0xFF3A3224) },
                                   std::pair { -1.0f, juce::Colour (0xFFC7B88C) },
                                   std::pair { 0.0f, juce::Colour (0xFF8A7C58) } })
    {
        // Both strokes are drawn in one colour before the next colour starts, so the crossing
        // lines merge into one raised shape. The unshifted face colour comes last and leaves dark
        // edges at the lower right and light ones at the upper left.
        g.setColour (colour);
        g.strokePath (emblem, thick, juce::AffineTransform::translation (offset, offset));
        g.strokePath (knee, thin, juce::AffineTransform::translation (offset, offset));
    }

    // Specular highlight on the upper left of the rim.
    juce::Path shine;
    // The arc runs from about 109 to 29 degrees anticlockwise of the top. Its 57 px radius keeps
    // it on the rim, which lies between 55 and 60.
    shine.addCentredArc (c.x, c.y, r - 3.0f, r - 3.0f, 0.0f, -1.9f, -0.5f, true);
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.strokePath (shine, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

/** A machined metal collar with a dark opening, casting a shadow down the plate. */
void drawCollar (juce::Graphics& g, juce::Point<float> c, float outerDiameter, float innerDiameter,
                 juce::Colour metalTop, juce::Colour metalBottom, juce::Colour opening)
{
    // Painted from the back: shadow, metal, opening. The inner diameter must be smaller than the
    // outer one, or the opening hides the ring; the button's 68 and 56 leave 6 px of metal.
    g.setColour (juce::Colours::black.withAlpha (0.5f));
    g.fillEllipse (juce::Rectangle<float> (outerDiameter + 2.0f, outerDiameter + 2.0f).withCentre (c.translated (1.0f, 3.0f)));
    g.setGradientFill (juce::ColourGradient (metalTop, c.x, c.y - 0.5f * outerDiameter,
                                             metalBottom, c.x, c.y + 0.5f * outerDiameter, false));
    g.fillEllipse (juce::Rectangle<float> (outerDiameter, outerDiameter).withCentre (c));
    g.setColour (opening);
    g.fillEllipse (juce::Rectangle<float> (innerDiameter, innerDiameter).withCentre (c));
}

void drawBypassAndLamp (juce::Graphics& g)
{
    // Push button in a machined collar.
    const juce::Point<float> button (1150.0f, 84.0f);
    drawCollar (g, button, 68.0f, 56.0f, juce::Colour (0xFF8E9497), juce::Colour (0xFF2C3032), juce::Colour (0xFF0C0D0E));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A3F43), button.x - 10.0f, button.y - 14.0f,
                                             juce::Colour (0xFF121416), button.x + 16.0f, button.y + 24.0f, true));
    // The 50 px cap sits 1 px high in its 56 px opening, leaving a 2 px gap above and 4 px below,
    // so it seems to stand out of the collar.
    g.fillEllipse (juce::Rectangle<float> (50.0f, 50.0f).withCentre (button.translated (0.0f, -1.0f)));
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    g.drawEllipse (juce::Rectangle<float> (46.0f, 46.0f).withCentre (button.translated (0.0f, -1.5f)), 1.0f);
    engrave (g, "BYPASS", juce::Rectangle<float> (100.0f, 16.0f).withCentre (button.translated (0.0f, 50.0f)),
             boldFont (12.0f, 0.14f), legendColour, juce::Justification::centred);

    // Lamp: a domed amber lens, unlit, in a chrome bezel.
    const juce::Point<float> lamp (1268.0f, 84.0f);
    drawCollar (g, lamp, 42.0f, 32.0f, juce::Colour (0xFFD5D9DC), juce::Colour (0xFF3B3F42), juce::Colour (0xFF121314));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF7A4A12), lamp.x - 4.0f, lamp.y - 5.0f,
                                             juce::Colour (0xFF2A1604), lamp.x + 10.0f, lamp.y + 13.0f, true));
    g.fillEllipse (juce::Rectangle<float> (28.0f, 28.0f).withCentre (lamp));
    g.setColour (juce::Colours::white.withAlpha (0.55f));
    g.fillEllipse (juce::Rectangle<float> (7.0f, 5.0f).withCentre (lamp.translated (-5.0f, -6.0f)));
    // The same 50 px drop as the button's legend; both centres are at y = 84, so the two words
    // line up.
    engrave (g, "LED", juce::Rectangle<float> (60.0f, 16.0f).withCentre (lamp.translated (0.0f, 50.0f)),
             boldFont (12.0f, 0.14f), legendColour, juce::Justification::centred);
}

/** Distance down a level meter's scale, 0 at 0 dBfs and 1 at -50 dBfs, spread out near the top
    the way a meter scale is. */
float meterPosition (float dB)
{
    // The power below 1 gives the loud end more room: -5 lands at 0.20 and -10 at 0.32, where an
    // even scale would have 0.1 and 0.2. The level must not be above 0, because a negative base
    // with this exponent gives NaN.
    return std::pow (-dB / 50.0f, 0.7f);
}

void drawScreensAndScale (juce::Graphics& g)
{
    // The input screen is 68 px wider than the output screen, which gives up that room to the
    // scale on its right. Each leaves 24 px to the preset window between them.
    const juce::Rectangle<float> inputScreen (78.0f, 184.0f, 488.0f, 232.0f);
    const juce::Rectangle<float> outputScreen (842.0f, 184.0f, 420.0f, 232.0f);

    engrave (g, "INPUT", { inputScreen.getX() + 2.0f, 156.0f, 200.0f, 18.0f }, boldFont (14.0f, 0.2f),
             legendColour, juce::Justification::centredLeft);
    engrave (g, "OUTPUT", { outputScreen.getX() + 2.0f, 156.0f, 200.0f, 18.0f }, boldFont (14.0f, 0.2f),
             legendColour, juce::Justification::centredLeft);

    drawScreen (g, inputScreen);
    drawScreen (g, outputScreen);

    // dBfs scale beside the output screen.
    const float top = outputScreen.getY() + 12.0f, bottom = outputScreen.getBottom() - 12.0f;
    const float x = outputScreen.getRight() + 12.0f;
    engrave (g, "dBfs", { x - 4.0f, 156.0f, 60.0f, 18.0f }, boldFont (13.0f, 0.05f), legendColour,
             juce::Justification::centredLeft);
    g.setColour (juce::Colour (0xFF8C9193));
    g.fillRect (x, top, 1.5f, bottom - top);

    for (int mark : { 0, -5, -10, -20, -30, -40, -50 })
    {
        // The scale is 208 px long, from y = 196 to 404. The mark for -10 falls at 196 + 208 x
        // 0.324, about y = 263.
        const float y = top + (bottom - top) * meterPosition ((float) mark);
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.fillRect (x, y + 1.0f, 10.0f, 1.5f);
        g.setColour (juce::Colour (0xFF8C9193));
        g.fillRect (x, y - 0.75f, 10.0f, 1.5f);
        engrave (g, juce::String (mark), { x + 14.0f, y - 7.0f, 40.0f, 14.0f }, boldFont (11.0f),
                 legendColour, juce::Justification::centredLeft);
    }

    // Short unlabelled ticks for -45, -35, -25 and -15 only. The test skips the multiples of ten
    // and also -5, since those already have a labelled mark.
    for (int mark = -45; mark < 0; mark += 5)
        if (mark < -10 && mark % 10 != 0)
        {
            const float y = top + (bottom - top) * meterPosition ((float) mark);
            g.setColour (juce::Colour (0xFF6C7173));
            g.fillRect (x, y - 0.5f, 5.0f, 1.0f);
        }
}

void drawPresetWindowAndKnobs (juce::Graphics& g)
{
    // Preset window with an amber readout.
    const juce::Rectangle<float> window (590.0f, 190.0f, 228.0f, 48.0f);
    engrave (g, "PRESET", { window.getX(), 162.0f, window.getWidth(), 16.0f }, boldFont (11.0f, 0.2f),
             legendColour, juce::Justification::centred);
    drawRecess (g, window, 5.0f, juce::Colour (0xFF0E0B07));

    {
        juce::Graphics::ScopedSaveState state (g);
        // Keeps the glow and the gloss off the window's border. The clip ends with this block,
        // before the knob legends and wells are drawn outside the window.
        g.reduceClipRegion (window.reduced (2.0f).toNearestInt());

        const auto readout = window.reduced (12.0f, 6.0f);
        const auto numberFont = boldFont (15.0f, 0.04f);
        const auto nameFont = boldFont (15.0f, 0.04f);

        // A faint glow behind the lit characters, then the characters.
        for (auto [grow, alpha] : { std::pair { 1.4f, 0.10f }, std::pair { 0.7f, 0.16f } })
        {
            g.setColour (amber.withAlpha (alpha));
            // Each strength is drawn shifted left, right, up and down. The wide, fainter round
            // comes first and the narrow, stronger one lies over it, so the glow fades outwards.
            for (auto d : { juce::Point<float> (-grow, 0.0f), { grow, 0.0f }, { 0.0f, -grow }, { 0.0f, grow } })
            {
                g.setFont (numberFont);
                g.drawText ("01", readout.translated (d.x, d.y), juce::Justification::centredLeft, false);
                g.setFont (nameFont);
                g.drawText ("CLASSIC GLUE", readout.translated (d.x, d.y), juce::Justification::centredRight, false);
            }
        }

        g.setColour (amber);
        g.setFont (numberFont);
        g.drawText ("01", readout, juce::Justification::centredLeft, false);
        g.setFont (nameFont);
        g.drawText ("CLASSIC GLUE", readout, juce::Justification::centredRight, false);

        g.setColour (juce::Colours::white.withAlpha (0.05f));
        // A faint gloss over the upper 45 % of the window, drawn after the characters so that they
        // appear to lie behind glass.
        g.fillRect (window.withHeight (window.getHeight() * 0.45f));
    }

    engrave (g, "THRESHOLD", { 590.0f, 262.0f, 114.0f, 16.0f }, boldFont (12.0f, 0.12f), legendColour,
             juce::Justification::centred);
    engrave (g, "SC HPF", { 704.0f, 262.0f, 114.0f, 16.0f }, boldFont (12.0f, 0.12f), legendColour,
             juce::Justification::centred);
    // The wells are centred under their legends, each of which takes half of the window's 228 px.
    // Ticks reach at most 56 px from a centre and the centres are 114 px apart, so the two scales
    // do not touch.
    drawKnobWell (g, { 647.0f, 338.0f }, 40.0f);
    drawKnobWell (g, { 761.0f, 338.0f }, 40.0f);
}

void drawLowerSection (juce::Graphics& g)
{
    // Groove across the plate.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // A dark row with a light row directly beneath it reads as a cut lit from above.
    g.fillRect (plateBounds.getX() + 12.0f, 448.0f, plateBounds.getWidth() - 24.0f, 1.0f);
    g.setColour (juce::Colours::white.withAlpha (0.09f));
    g.fillRect (plateBounds.getX() + 12.0f, 449.0f, plateBounds.getWidth() - 24.0f, 1.0f);

    // Must keep as many entries as the loop below counts, which is a fixed six.
    const char* legends[] = { "RATIO", "ATTACK", "RELEASE", "DRIVE", "MIX", "OUTPUT" };

    for (int i = 0; i < 6; ++i)
    {
        // Centres run from 164 to 1244 in steps of 216, which places the row evenly about the
        // picture's middle at 704. Another number of knobs needs a new start and step.
        const float cx = 164.0f + 216.0f * (float) i;
        engrave (g, legends[i], { cx - 70.0f, 478.0f, 140.0f, 16.0f }, boldFont (12.0f, 0.14f), legendColour,
                 juce::Justification::centred);
        drawKnobWell (g, { cx, 566.0f }, 48.0f);
    }

    // Maker's line and model plate at the foot of the panel.
    engrave (g, "Powered by Orlumen", { 0.0f, 680.0f, (float) backgroundWidth, 16.0f }, boldFont (11.0f, 0.08f),
             juce::Colour (0xFF7E8385), juce::Justification::centred);
    engrave (g, "MODEL VX-1", { 96.0f, 680.0f, 200.0f, 16.0f }, boldFont (10.0f, 0.2f), juce::Colour (0xFF6E7375),
             juce::Justification::centredLeft);
    engrave (g, "STEREO  /  MONO", { 1112.0f, 680.0f, 200.0f, 16.0f }, boldFont (10.0f, 0.2f),
             juce::Colour (0xFF6E7375), juce::Justification::centredRight);
}
} // namespace

juce::Image drawBackground()
{
    // The format has no alpha channel, so the picture is opaque throughout. The graphics context
    // draws straight into this image, and returning it passes on a shared handle rather than a
    // copy of the pixels.
    juce::Image image (juce::Image::RGB, backgroundWidth, backgroundHeight, true);
    juce::Graphics g (image);

    // The plate has to come first because it covers everything under it. The later steps each draw
    // on the bare plate and depend on it, not on state left behind: each sets its own colours and
    // fonts.
    drawFrameAndPlate (g);
    drawTitle (g);
    drawMedallion (g, { 704.0f, 90.0f });
    drawBypassAndLamp (g);
    drawScreensAndScale (g);
    drawPresetWindowAndKnobs (g);
    drawLowerSection (g);
    return image;
}
} // namespace artwork
