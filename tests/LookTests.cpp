// Drawing of the knobs, value boxes, lamp switch and preset selector, checked pixel by pixel
// on headless images (and, for hover, on real desktop windows when a display is available).

#include "JuceCompat.h"
#include "LookTestSupport.h"
#include "PluginEditor.h"

#include <cmath>
#include <cstdlib>

using looktest::colourNear;
using looktest::makeCanvas;
using looktest::over;
using LookAndFeel = VexaltAudioProcessorEditor::StudioLookAndFeel;

namespace
{
const juce::Colour orange (0xFFFF8A00);
const juce::Colour unlitTick (0xFF4B5059);
const juce::Colour backdrop (0xFF000000);
// Angles run clockwise from twelve o'clock. The travel starts at 216 degrees (lower left) and ends
// at 504, which is 144 (lower right), a sweep of 288 degrees whose middle, 360, points straight
// up.
constexpr float startAngle = juce::MathConstants<float>::pi * 1.2f;
constexpr float endAngle = juce::MathConstants<float>::pi * 2.8f;

// Turns a clockwise-from-top angle into the pixel that holds that point: sine moves right and
// cosine moves up, hence the minus, since y grows downwards. At the start angle of 216 degrees the
// sine is about -0.59 and the cosine about -0.81, which lands left of and below the centre.
juce::Point<int> pixelOnDial (float cx, float cy, float radius, float angle)
{
    return { (int) std::floor (cx + radius * std::sin (angle)), (int) std::floor (cy - radius * std::cos (angle)) };
}

// A DISPLAY variable that is set but empty counts as no display, so the tests that open windows
// skip in that case too.
bool haveDisplay()
{
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

// Feeds a mouse move through the window's peer, exactly as the windowing system does, so the
// framework's own mouse-source bookkeeping decides which component is under the mouse.
void moveMouse (juce::Component& window, juce::Point<float> positionInWindow)
{
    // A component has a peer while it is on the desktop. The assertion below returns from this
    // helper and not from the calling test, so callers check the hover state themselves
    // afterwards.
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, positionInWindow, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::Time::currentTimeMillis());
}

/** A component shown in its own window on the desktop, removed again on destruction. */
struct OnDesktop
{
    // The error handler must be in place before addToDesktop, because creating the window is what
    // can raise X errors.
    explicit OnDesktop (juce::Component& c) : component (c)
    {
        looktest::tolerateXErrorsLikeAHost();
        component.addToDesktop (0);
        component.setVisible (true);
    }

    // Moves the mouse off the component before the window goes, so that no hover state carries
    // over into a later test. The peer is checked first because moveMouse fails the test without
    // one.
    ~OnDesktop()
    {
        if (component.getPeer() != nullptr)
            moveMouse (component, { -50.0f, -50.0f });
        component.removeFromDesktop();
    }

    // Held by reference and not owned: the component has to outlive this object, which is why the
    // tests open an inner scope for it.
    juce::Component& component;
};

// Calls the drawing method directly, so the slider needs neither a size nor a value; position
// alone sets the pointer and the lit ticks. The slider still matters for its mouse state, which
// decides whether the hover ring appears.
juce::Image paintKnob (LookAndFeel& lf, juce::Slider& slider, int width, int height, float position)
{
    auto image = makeCanvas (width, height, backdrop);
    juce::Graphics g (image);
    lf.drawRotarySlider (g, 0, 0, width, height, position, startAngle, endAngle, slider);
    return image;
}

// The canvas takes the button's size, so the button must be sized first. The highlighted and
// pressed flags are both false, which leaves the toggle state as the difference between drawings.
juce::Image paintToggle (LookAndFeel& lf, juce::ToggleButton& button)
{
    auto image = makeCanvas (button.getWidth(), button.getHeight(), backdrop);
    juce::Graphics g (image);
    lf.drawToggleButton (g, button, false, false);
    return image;
}

// The pressed flag is false and the button area is passed as zeros, so a change of colour between
// two calls has to come from the box itself, such as its mouse state.
juce::Image paintCombo (LookAndFeel& lf, juce::ComboBox& box)
{
    auto image = makeCanvas (box.getWidth(), box.getHeight(), backdrop);
    juce::Graphics g (image);
    lf.drawComboBox (g, box.getWidth(), box.getHeight(), false, 0, 0, 0, 0, box);
    return image;
}
} // namespace

//==============================================================================
TEST (StudioLookAndFeel, SetsSelectorAndMenuColours)
{
    LookAndFeel lf;

    const std::pair<int, juce::uint32> table[] = {
        { juce::ComboBox::backgroundColourId, 0xFF0F1113 },
        { juce::ComboBox::textColourId, 0xFFE0E0E8 },
        { juce::ComboBox::buttonColourId, 0xFF0F1113 },
        { juce::ComboBox::arrowColourId, 0xFFFF8A00 },
        { juce::ComboBox::outlineColourId, 0x66FF8A00 },
        { juce::PopupMenu::backgroundColourId, 0xFF1F1F29 },
        { juce::PopupMenu::textColourId, 0xFFE0E0E8 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xFF995300 },
        { juce::PopupMenu::highlightedTextColourId, 0xFFFFFFFF },
    };

    for (const auto& [id, argb] : table)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << "colour id 0x" << std::hex << id;

    // A combo box using the look takes its text colour from it.
    juce::ComboBox box;
    // The box does not own the look, so it is detached again before the test ends.
    box.setLookAndFeel (&lf);
    EXPECT_EQ (box.findColour (juce::ComboBox::textColourId).getARGB(), 0xFFE0E0E8u);
    box.setLookAndFeel (nullptr);
}

//==============================================================================
struct TickCase
{
    float position;
    // Ticks light from the start of the travel without gaps, so a count is enough: tick i is lit
    // when i is less than this.
    int litTicks;
};

class KnobTicks : public testing::TestWithParam<TickCase> {};

// At k = 4 the ticks are 8.8 pixels wide, so the pixel at each tick's middle is fully covered.
TEST_P (KnobTicks, LightsTicksUpToTheValue)
{
    const auto [position, litTicks] = GetParam();
    LookAndFeel lf;
    juce::Slider slider;
    const float k = 4.0f;
    // The drawing is designed on a width of 120, so 480 gives a scale of 4. The dial centre is
    // then at 240, 248 and the ticks are probed at a radius of 194 pixels.
    const auto image = paintKnob (lf, slider, 480, 496, position);

    for (int i = 0; i <= 10; ++i)
    {
        // Eleven ticks divide the 288-degree sweep into ten steps of 28.8 degrees, so tick 5 sits
        // straight up.
        const auto angle = startAngle + (float) i / 10.0f * (endAngle - startAngle);
        const auto p = pixelOnDial (240.0f, 62.0f * k, 48.5f * k, angle);
        EXPECT_TRUE (colourNear (image, p.x, p.y, i < litTicks ? orange : unlitTick))
            << "tick " << i << " at position " << position;
    }
}

// Tick i stands for position i / 10 and lights slightly early, by a margin between 0.0009 and
// 0.0011. At 0.5 the ticks 0 to 5 are lit, which makes 6, while 0.05 has not reached the second
// tick at 0.1 and 0.95 has passed the tenth at 0.9.
INSTANTIATE_TEST_SUITE_P (Positions, KnobTicks,
                          testing::Values (TickCase { 0.0f, 1 },      // the minimum lights the first tick only
                                           TickCase { 0.05f, 1 },
                                           TickCase { 0.4989f, 5 },   // 0.0011 short of a tick: unlit
                                           TickCase { 0.4991f, 6 },   // 0.0009 short of a tick: still lit
                                           TickCase { 0.5f, 6 },
                                           TickCase { 0.95f, 10 },
                                           TickCase { 1.0f, 11 }));   // the maximum lights all 11

TEST (StudioLookAndFeel, KnobPointerFollowsTheValue)
{
    LookAndFeel lf;
    juce::Slider slider;
    const float k = 4.0f;
    const float cx = 240.0f, cy = 62.0f * k;
    // The cap is 0.72 of the body radius of 38, so about 109 pixels here. The tip is probed near
    // 98 pixels from the centre and the shaft near 60, both inside the cap.
    const float capRadius = 0.72f * 38.0f * k;

    // These positions turn the pointer to 216, 288, 360 and 504 degrees, so both ends, one side
    // and the top are covered.
    for (auto position : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        const auto image = paintKnob (lf, slider, 480, 496, position);
        const auto angle = startAngle + position * (endAngle - startAngle);

        const auto tip = pixelOnDial (cx, cy, 0.9f * capRadius, angle);
        EXPECT_TRUE (colourNear (image, tip.x, tip.y, orange)) << "tip at position " << position;

        const auto shaft = pixelOnDial (cx, cy, 0.55f * capRadius, angle);
        EXPECT_TRUE (colourNear (image, shaft.x, shaft.y, juce::Colour (0xFF1B1D21))) << "shaft at " << position;

        // Opposite the pointer the cap shows its own shading, not the pointer.
        const auto opposite = pixelOnDial (cx, cy, 0.55f * capRadius, angle + juce::MathConstants<float>::pi);
        // The dark shaft colour has a luminance of about 29, so a value above 110 rules out a
        // pointer that extends through the centre to the other side.
        EXPECT_GT (looktest::luminance (image.getPixelAt (opposite.x, opposite.y)), 110.0f);
    }
}

TEST (StudioLookAndFeel, KnobBodyAndCapShading)
{
    LookAndFeel lf;
    juce::Slider slider;
    const float k = 4.0f;
    const float cx = 240.0f, cy = 62.0f * k, radius = 38.0f * k, capRadius = 0.72f * radius;
    // The lowest position turns the pointer away from the pixel above the centre, where the cap's
    // shading is measured.
    const auto image = paintKnob (lf, slider, 480, 496, 0.0f);   // pointer at lower left

    // Cap: a vertical gradient, a quarter of the way down at half its radius above the centre.
    const auto capTop = over (juce::Colour (0xFFC9CED6), juce::Colour (0xFF7D848E).withAlpha (0.25f));
    // Half a radius above the centre is a quarter of the cap's height from its top, so the
    // expected colour is the top colour with a quarter of the bottom one laid over it. Red, for
    // example, goes from 201 a quarter of the way to 125, about 182.
    EXPECT_TRUE (colourNear (image, (int) cx, (int) (cy - 0.5f * capRadius), capTop, 4));

    // Body: lit from the upper left, darker to the lower right.
    const auto upperLeft = image.getPixelAt ((int) (cx - 0.6f * radius), (int) (cy - 0.6f * radius));
    // An offset of 0.6 of the radius on both axes is about 0.85 of the radius from the centre,
    // which lies on the body between the cap's edge at 0.72 and the rim.
    const auto lowerRight = image.getPixelAt ((int) (cx + 0.6f * radius), (int) (cy + 0.6f * radius));
    EXPECT_GT (looktest::luminance (upperLeft), looktest::luminance (lowerRight) + 60.0f);

    // Nothing but the tick ring and the shadow lies outside the body: a corner stays backdrop.
    EXPECT_TRUE (colourNear (image, 5, 5, backdrop, 0));
}

// Both calls pass a width of 120 but differ in origin and height. Equal pictures show that x, y
// and height have no influence, so a caller has to move the graphics origin to place a knob
// elsewhere.
TEST (StudioLookAndFeel, KnobScalesWithWidthOnly)
{
    LookAndFeel lf;
    juce::Slider slider;

    // Same width, different heights and origins: identical drawing.
    auto a = makeCanvas (120, 124, backdrop);
    auto b = makeCanvas (120, 124, backdrop);
    {
        juce::Graphics ga (a);
        lf.drawRotarySlider (ga, 0, 0, 120, 124, 0.3f, startAngle, endAngle, slider);
        juce::Graphics gb (b);
        lf.drawRotarySlider (gb, 7, 9, 120, 60, 0.3f, startAngle, endAngle, slider);
    }

    // Every third pixel in each direction is compared, which still gives 1680 points. ASSERT stops
    // at the first difference instead of reporting each of them.
    for (int y = 0; y < 124; y += 3)
        for (int x = 0; x < 120; x += 3)
            ASSERT_EQ (a.getPixelAt (x, y).getARGB(), b.getPixelAt (x, y).getARGB()) << x << ", " << y;
}

//==============================================================================
struct LampCase
{
    int width, height;
    bool on;
};

class LampSwitch : public testing::TestWithParam<LampCase> {};

// The expected geometry is worked out from the smaller side, then single pixels are probed in the
// lamp, its glow, the well, the bezel and the area outside. The same steps serve square, wide and
// tall buttons, so centring is tested along with the colours.
TEST_P (LampSwitch, DrawsCentredLampOfTheSmallerSide)
{
    const auto [width, height, on] = GetParam();
    LookAndFeel lf;
    juce::ToggleButton button ("BYPASS");
    button.setSize (width, height);
    button.setToggleState (on, juce::dontSendNotification);
    const auto image = paintToggle (lf, button);

    const float cx = (float) width / 2.0f, cy = (float) height / 2.0f;
    // r is the bezel's outer radius, one pixel inside the smaller side; r2 is the edge of the well
    // and r3 the edge of the lamp. For a 38-pixel button they come to 18, 13.68 and 6.84.
    const float r = (float) std::min (width, height) / 2.0f - 1.0f;
    const float r2 = 0.76f * r, r3 = 0.5f * r2;
    const auto at = [&] (float dx, float dy) { return juce::Point<int> ((int) std::floor (cx + dx), (int) std::floor (cy + dy)); };

    const juce::Colour well (on ? 0xFF1F1206 : 0xFF1A1C21);
    // The centre itself cannot be used for the lamp colour, because the highlight there has a blue
    // value above 150 while the lamp's orange has none.
    const auto lamp = at (0.0f, -0.6f * r3);   // inside the lamp, clear of the centre highlight
    // Midway between the glow, which ends 4 pixels outside the lamp, and the edge of the well. For
    // a 38-pixel button this is about 12.3 pixels below the centre.
    const auto ring = at (0.0f, 0.5f * (r3 + 4.0f + r2));

    if (on)
    {
        EXPECT_TRUE (colourNear (image, lamp.x, lamp.y, orange));
        // Between the glow's edge and the well's edge, only when the glow does not reach that far.
        if (r3 + 4.0f < r2 - 2.0f)
        {
            // At 38 pixels the glow ends at 10.84 and the limit is 11.68, so the well is checked.
            // At 28 pixels the values are 8.94 and 7.88, and the check is left out because too
            // little plain well remains.
            EXPECT_TRUE (colourNear (image, ring.x, ring.y, well));
        }
        // Two pixels outside the lamp is the middle of the 4-pixel glow. Its alpha of 0x73 is
        // about 45 %, so over the well the red rises from 31 to about 132.
        const auto glow = at (-(r3 + 2.0f), 0.0f);
        EXPECT_TRUE (colourNear (image, glow.x, glow.y, over (well, juce::Colour (0x73FF8A00)), 4));
        // Centre highlight.
        EXPECT_GT (image.getPixelAt ((int) cx, (int) cy).getBlue(), 150);
    }
    else
    {
        EXPECT_TRUE (colourNear (image, lamp.x, lamp.y, juce::Colour (0xFF0E1013)));
        // Without a glow the whole band between lamp and well edge has one colour, so its middle
        // can be probed at each size.
        const auto wellPixel = at (-(r3 + 0.5f * (r2 - r3)), 0.0f);
        EXPECT_TRUE (colourNear (image, wellPixel.x, wellPixel.y, well));
    }

    // Bezel: lighter at the top than at the bottom.
    const auto bezelTop = image.getPixelAt ((int) cx, (int) (cy - 0.5f * (r + r2)));
    // The bezel is the band between r2 and r, and both probes sit in its middle, the same distance
    // above and below the centre.
    const auto bezelBottom = image.getPixelAt ((int) cx, (int) (cy + 0.5f * (r + r2)));
    EXPECT_GT (looktest::luminance (bezelTop), looktest::luminance (bezelBottom) + 10.0f);

    // Outside the circle of the smaller side nothing is drawn.
    const auto outside = width > height ? at (-(r + 3.0f), 0.0f) : at (0.0f, -(r + 3.0f));
    // On a square button this point falls outside the image, for example at y = -2 for 38 pixels,
    // so the corner check below has to do. At 120 x 40 it is 22 pixels left of the centre, at x =
    // 38.
    if (outside.x >= 0 && outside.y >= 0)
    {
        EXPECT_TRUE (colourNear (image, outside.x, outside.y, backdrop, 0));
    }
    EXPECT_TRUE (colourNear (image, 0, 0, backdrop, 0));
}

// Both square sizes and both orientations run on and off; 28 pixels is the size at which the glow
// nearly fills the well.
INSTANTIATE_TEST_SUITE_P (Shapes, LampSwitch,
                          testing::Values (LampCase { 38, 38, true }, LampCase { 38, 38, false },
                                           LampCase { 28, 28, true }, LampCase { 28, 28, false },
                                           LampCase { 120, 40, true }, LampCase { 120, 40, false },
                                           LampCase { 40, 90, true }, LampCase { 40, 90, false }));

//==============================================================================
namespace
{
struct ComboPixels
{
    juce::Colour arrow, outline;
};

// Arrow centre and a point on the top edge of the outline, as drawn over the black canvas.
ComboPixels comboPixels (const juce::Image& image)
{
    const int w = image.getWidth(), h = image.getHeight();
    // The arrow's centre lies 14 pixels from the right edge and halfway down the box. For 296 x 38
    // that is 282, 19, with the colour read two rows higher at 282, 17 and the outline at 148, 1.
    const int ax = w - 14, ay = (int) (1.0f + (float) (h - 2) / 2.0f);
    return { image.getPixelAt (ax, ay - 2), image.getPixelAt (w / 2, 1) };
}

// The body is slightly transparent (alpha 0xF2, about 95 %), so the tests lay it over the backdrop
// before they compare; over black it comes to about 14, 16, 18.
const juce::Colour comboBody (0xF20F1113);
}

TEST (StudioLookAndFeel, SelectorIdleColours)
{
    // The box is not put on the desktop, so no mouse can be over it and the test runs without a
    // display.
    LookAndFeel lf;
    juce::ComboBox box;
    box.setSize (296, 38);
    const auto image = paintCombo (lf, box);
    const auto body = over (backdrop, comboBody);

    EXPECT_TRUE (colourNear (image, 40, 19, body));
    const auto pixels = comboPixels (image);
    // The idle arrow is a light grey at about 70 % opacity, so its red ends near 161 over the dark
    // body, far from the 255 of the hot arrow.
    EXPECT_LE (looktest::channelDistance (pixels.arrow, over (body, juce::Colour (0xB2E0E0E8))), 3);
    // The 1-pixel outline straddles rows 0 and 1; row 1 carries half of it over the body.
    const auto halfOutline = over (body, juce::Colour (0x66995300).withMultipliedAlpha (0.5f));
    // Half of the outline's 40 % opacity leaves 20 %, which lifts red from 14 to about 42. The
    // tolerance is wider than for filled areas because the value depends on edge smoothing.
    EXPECT_LE (looktest::channelDistance (pixels.outline, halfOutline), 8)
        << pixels.outline.toDisplayString (true);
    // Outside the rounded corner.
    EXPECT_TRUE (colourNear (image, 0, 0, backdrop, 10));
}

namespace
{
// Expects the arrow in full orange and the outline in orange at half strength, because half of the
// line's width falls on the sampled row. Red there is about 134, against about 42 when idle, so a
// tolerance of 8 cannot confuse the two.
void expectHotSelector (const juce::Image& image)
{
    const auto body = over (backdrop, comboBody);
    const auto pixels = comboPixels (image);
    EXPECT_LE (looktest::channelDistance (pixels.arrow, orange), 3) << pixels.arrow.toDisplayString (true);
    EXPECT_LE (looktest::channelDistance (pixels.outline, over (body, orange.withMultipliedAlpha (0.5f))), 8)
        << pixels.outline.toDisplayString (true);
}

// Checks the arrow alone; the idle outline has its own check in SelectorIdleColours.
void expectIdleSelector (const juce::Image& image)
{
    const auto body = over (backdrop, comboBody);
    const auto pixels = comboPixels (image);
    EXPECT_LE (looktest::channelDistance (pixels.arrow, over (body, juce::Colour (0xB2E0E0E8))), 3)
        << pixels.arrow.toDisplayString (true);
}
} // namespace

// The hover state comes from the framework's mouse sources, so it is driven the way the window
// system drives it: a real desktop window receiving a mouse move through its peer.
TEST (StudioLookAndFeel, SelectorTurnsOrangeUnderTheMouse)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the test script starts Xvfb)";

    LookAndFeel lf;
    juce::ComboBox box;
    box.setLookAndFeel (&lf);
    box.addItemList ({ "01  Master Bus Classic Glue", "02  Pop Lead Vocal Glue" }, 1);
    box.setSelectedId (1, juce::dontSendNotification);
    box.setBounds (100, 100, 296, 38);

    {
        // The inner scope closes the window before the look is detached from the box below.
        OnDesktop shown (box);
        // A first idle drawing proves that the orange seen later comes from the mouse move and not
        // from being shown on the desktop.
        expectIdleSelector (paintCombo (lf, box));

        // Over the arrow: the combo box itself is under the mouse.
        moveMouse (box, { 286.0f, 19.0f });
        // Asserted before the colours are compared, so a mouse event that did not arrive is
        // reported as such and not as a drawing error.
        ASSERT_TRUE (box.isMouseOverOrDragging());
        const auto hot = paintCombo (lf, box);
        expectHotSelector (hot);
        // The snapshot paints the whole component with its text, unlike paintCombo, which draws
        // the selector's background and arrow.
        looktest::saveRender (box.createComponentSnapshot (box.getLocalBounds()), "selector-hot");

        // Over the program name: the text is the box's too, so it lights up as well.
        moveMouse (box, { 60.0f, 19.0f });
        ASSERT_TRUE (box.isMouseOverOrDragging());
        expectHotSelector (paintCombo (lf, box));

        moveMouse (box, { 400.0f, 19.0f });   // off the box again
        EXPECT_FALSE (box.isMouseOverOrDragging());
        expectIdleSelector (paintCombo (lf, box));
        looktest::saveRender (box.createComponentSnapshot (box.getLocalBounds()), "selector-idle");
    }

    box.setLookAndFeel (nullptr);
}

TEST (StudioLookAndFeel, KnobShowsHoverRingUnderTheMouse)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the test script starts Xvfb)";

    LookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setLookAndFeel (&lf);
    slider.setBounds (100, 100, 480, 600);

    // The ring is 3 design units outside the body, 164 pixels at this scale, and so between the
    // body at 152 and the ticks at 194. A quarter turn to the left puts the probe at 76, 248.
    const float k = 4.0f, cx = 240.0f, cy = 62.0f * k, ringRadius = (38.0f + 3.0f) * k;
    const auto ringPixel = pixelOnDial (cx, cy, ringRadius, -juce::MathConstants<float>::halfPi);

    {
        OnDesktop shown (slider);

        auto idle = paintKnob (lf, slider, 480, 496, 0.5f);
        // Zero tolerance: without the mouse the gap between body and ticks must be bare backdrop.
        EXPECT_TRUE (colourNear (idle, ringPixel.x, ringPixel.y, backdrop, 0));

        moveMouse (slider, { cx, cy });
        ASSERT_TRUE (slider.isMouseOverOrDragging());
        auto hovered = paintKnob (lf, slider, 480, 496, 0.5f);
        EXPECT_TRUE (colourNear (hovered, ringPixel.x, ringPixel.y, over (backdrop, juce::Colour (0x80FF8A00)), 4));
        // A second point at the top shows that the ring goes on around the knob and is not a mark
        // on the left side.
        const auto top = pixelOnDial (cx, cy, ringRadius, 0.0f);
        EXPECT_TRUE (colourNear (hovered, top.x, top.y, over (backdrop, juce::Colour (0x80FF8A00)), 4));

        // Dragging keeps the ring even when the mouse leaves the knob.
        auto* peer = slider.getPeer();
        ASSERT_NE (peer, nullptr);
        // One base time with 20 ms steps keeps the press, the move and the release in order for
        // the framework.
        const auto now = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { cx, cy },
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 470.0f, cy },
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 20);
        EXPECT_TRUE (slider.isMouseOverOrDragging());
        // An event without the button modifier ends the drag, so that the window is not removed
        // while a button still counts as held.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 470.0f, cy }, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, now + 40);
    }

    slider.setLookAndFeel (nullptr);
}

//==============================================================================
TEST (StudioLookAndFeel, ValueBoxStyle)
{
    LookAndFeel lf;
    juce::Slider slider;
    // createSliderTextBox hands over ownership of a new label, so the test has to delete it.
    std::unique_ptr<juce::Label> label (lf.createSliderTextBox (slider));
    ASSERT_NE (label, nullptr);

    // The look creates the box empty; the text is filled in by the slider that owns it, as the
    // next test shows.
    EXPECT_EQ (label->getText(), juce::String());
    EXPECT_EQ (label->getName(), juce::String());
    EXPECT_EQ (label->findColour (juce::Label::textColourId).getARGB(), 0xFFFF8A00u);
    EXPECT_EQ (label->findColour (juce::Label::backgroundColourId).getARGB(), 0xFF0B0C0Eu);
    EXPECT_EQ (label->findColour (juce::Label::outlineColourId).getARGB(), 0xFF2A2E35u);
    EXPECT_EQ (label->getJustificationType().getFlags(), juce::Justification::centred);
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 13.0f);
    EXPECT_TRUE (label->getFont().isBold());
    EXPECT_EQ (label->getBorderSize(), juce::BorderSize<int> (0));
}

TEST (StudioLookAndFeel, SliderGetsStyledValueBoxWhenLookIsInstalled)
{
    LookAndFeel lf;
    juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
    slider.setRange (-60.0, 0.0, 0.1);
    slider.setValue (-18.0, juce::dontSendNotification);
    // Installing the look makes the slider build its value box anew through createSliderTextBox,
    // so the label is searched for after this call.
    slider.setLookAndFeel (&lf);
    slider.setSize (120, 150);

    juce::Label* valueBox = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;

    ASSERT_NE (valueBox, nullptr);
    // The knob takes 150 - 26 = 124 pixels of height. The box starts 2 below it at 126, is 22
    // high, and is inset by 6 on each side, which leaves 108 of the 120 pixels.
    EXPECT_EQ (valueBox->getBounds(), juce::Rectangle<int> (6, 126, 108, 22));
    EXPECT_EQ (valueBox->findColour (juce::Label::textColourId).getARGB(), 0xFFFF8A00u);
    EXPECT_TRUE (valueBox->getFont().isBold());
    // The interval of 0.1 is what makes the slider show one decimal place.
    EXPECT_EQ (valueBox->getText(), "-18.0");

    slider.setLookAndFeel (nullptr);
}

struct LayoutCase
{
    int width, height;
    juce::Rectangle<int> knob, textBox;
};

class SliderLayout : public testing::TestWithParam<LayoutCase> {};

// The look overrides the slider's own setting: left of the knob, or no text box at all, gives the
// same rectangles as below.
TEST_P (SliderLayout, KnobAboveValueBoxWhateverTheTextBoxPosition)
{
    const auto& c = GetParam();
    LookAndFeel lf;

    for (auto position : { juce::Slider::TextBoxBelow, juce::Slider::TextBoxLeft, juce::Slider::NoTextBox })
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, position);
        slider.setSize (c.width, c.height);
        const auto layout = lf.getSliderLayout (slider);
        EXPECT_EQ (layout.sliderBounds, c.knob) << c.width << " x " << c.height;
        EXPECT_EQ (layout.textBoxBounds, c.textBox) << c.width << " x " << c.height;
    }
}

// The small sizes cover the limits. At a height of 20 the knob has no room left and gets 0, while
// the box shrinks to 20 - 4 = 16; at 8 x 3 its width of 8 - 12 and height of 3 - 4 would be
// negative and are held at 0.
INSTANTIATE_TEST_SUITE_P (Sizes, SliderLayout,
                          testing::Values (LayoutCase { 120, 150, { 0, 0, 120, 124 }, { 6, 126, 108, 22 } },
                                           LayoutCase { 90, 112, { 0, 0, 90, 86 }, { 6, 88, 78, 22 } },
                                           LayoutCase { 120, 20, { 0, 0, 120, 0 }, { 6, 2, 108, 16 } },   // short slider
                                           LayoutCase { 8, 3, { 0, 0, 8, 0 }, { 6, 2, 0, 0 } },
                                           LayoutCase { 0, 0, { 0, 0, 0, 0 }, { 6, 2, 0, 0 } }));

//==============================================================================
// Renders of each drawing, at the sizes the editor uses, for a person to look at.
TEST (StudioLookAndFeel, WritesRenders)
{
    LookAndFeel lf;
    const juce::Colour panel (0xFFBEC4CC);
    auto sheet = makeCanvas (760, 260, panel);

    {
        juce::Graphics g (sheet);
        const float positions[] = { 0.0f, 0.15f, 0.5f, 0.72f, 1.0f };
        const char* values[] = { "-60.0 dB", "2.0:1", "10.0 ms", "150 ms", "0.0 dB" };

        for (int i = 0; i < 5; ++i)
        {
            juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow);
            slider.setLookAndFeel (&lf);
            slider.setBounds (10 + 150 * i, 10, 120, 150);
            slider.setRange (0.0, 1.0);
            slider.setValue (positions[i], juce::dontSendNotification);
            slider.setTextValueSuffix ("");

            // The sample texts go in last, because setting the range and value makes the slider
            // write its own number into the box.
            for (auto* child : slider.getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    label->setText (values[i], juce::dontSendNotification);

            // Restores the origin at the end of each pass; without it the offsets of successive
            // controls would add up.
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (slider.getPosition());
            // Paints the slider together with its child label, so the value box appears without a
            // window.
            slider.paintEntireComponent (g, false);
            slider.setLookAndFeel (nullptr);
        }

        for (int i = 0; i < 2; ++i)
        {
            juce::ToggleButton button ("BYPASS");
            button.setSize (38, 38);
            // The first switch is off and the second on.
            button.setToggleState (i == 1, juce::dontSendNotification);
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (20 + 60 * i, 190);
            lf.drawToggleButton (g, button, false, false);
        }

        juce::ComboBox box;
        box.setLookAndFeel (&lf);
        box.addItemList ({ "20  Default Initialization" }, 1);
        box.setSelectedId (1, juce::dontSendNotification);
        box.setBounds (160, 190, 296, 38);
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (box.getPosition());
        box.paintEntireComponent (g, false);
        box.setLookAndFeel (nullptr);
    }

    // Every control drew in its own place on the panel.
    const auto blank = makeCanvas (760, 260, panel);
    // These rectangles repeat the positions used for drawing above and must be changed with them.
    // The order matters too, as entries 5 and 6 are compared below as the two switches.
    std::vector<juce::Rectangle<int>> places;
    for (int i = 0; i < 5; ++i)
        places.push_back ({ 10 + 150 * i, 10, 120, 150 });
    places.push_back ({ 20, 190, 38, 38 });
    places.push_back ({ 80, 190, 38, 38 });
    places.push_back ({ 160, 190, 296, 38 });

    // More than a tenth of each area must differ from the bare panel, for example over 1800 pixels
    // of a 120 x 150 knob, so a few stray pixels do not pass as a control.
    for (const auto& place : places)
        EXPECT_GT (looktest::countDifferingPixels (sheet.getClippedImage (place), blank.getClippedImage (place)),
                   place.getWidth() * place.getHeight() / 10)
            << place.toString();

    // The two switch states look different.
    EXPECT_GT (looktest::countDifferingPixels (sheet.getClippedImage (places[5]), sheet.getClippedImage (places[6])), 50);

    looktest::saveRender (sheet, "look-controls");
    // The temporary slider lives until the end of the full statement, long enough for paintKnob to
    // use the reference.
    looktest::saveRender (paintKnob (lf, *std::make_unique<juce::Slider>(), 480, 496, 0.62f), "knob-large");
}

//==============================================================================
// Every program name fits the selector at every window size: the font shrinks with the
// selector below the opening size (1056 x 554, where the selector is 222 x 28).
TEST (StudioLookAndFeel, ProgramNamesFitTheSelectorAtEverySize)
{
    const char* const longest = "14  Intimate Singer-Songwriter";
    struct Size { int width, height; float expectedFont; };
    // The font follows the selector's width less 30: 148 gives 118 and 222 gives 192, so the
    // smallest selector gets 16 x 118 / 192, about 9.8. Above 222 the height stays at 16.
    const Size sizes[] = { { 148, 19, 16.0f * 118.0f / 192.0f },   // 704 x 370
                           { 222, 28, 16.0f },                     // 1056 x 554
                           { 296, 38, 16.0f },                     // 1408 x 739
                           { 444, 57, 16.0f } };                   // 2112 x 1108

    LookAndFeel lf;

    for (const auto& size : sizes)
    {
        juce::ComboBox box;
        box.setLookAndFeel (&lf);
        box.setSize (size.width, size.height);
        box.addItemList ({ longest }, 1);
        box.setSelectedId (1, juce::dontSendNotification);

        // The selector shows its text in a child label, whose font and width are the ones that
        // decide whether the name fits.
        juce::Label* label = nullptr;
        for (auto* child : box.getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child))
                label = l;

        ASSERT_NE (label, nullptr);
        const auto font = label->getFont();
        EXPECT_NEAR (font.getHeight(), size.expectedFont, 0.01f) << size.width;

        // The label squeezes text down to 70 % of its width before it cuts it short.
        const auto room = (float) label->getWidth() - (float) label->getBorderSize().getLeftAndRight();
        // Compares the narrowest width the text may be squeezed to with the label's width inside
        // its borders; the longest name stands in for the shorter ones.
        EXPECT_LE (vexalt::compat::stringWidth (font, longest) * 0.7f, room) << size.width;

        box.setLookAndFeel (nullptr);
    }
}
