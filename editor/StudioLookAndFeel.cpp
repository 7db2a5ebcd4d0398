#include "JuceCompat.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

using StudioLookAndFeel = VexaltAudioProcessorEditor::StudioLookAndFeel;

namespace
{
const juce::Colour accent { 0xFFFF8A00 };

juce::Rectangle<float> circle (float cx, float cy, float radius) noexcept
{
    return { cx - radius, cy - radius, 2.0f * radius, 2.0f * radius };
}

// Point at a dial angle (0 = straight up, clockwise positive) and a radius from a centre.
juce::Point<float> pointOnDial (float cx, float cy, float radius, float angle) noexcept
{
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}
} // namespace

StudioLookAndFeel::StudioLookAndFeel()
{
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xFF0F1113));
    setColour (juce::ComboBox::textColourId, juce::Colour (0xFFE0E0E8));
    setColour (juce::ComboBox::buttonColourId, juce::Colour (0xFF0F1113));
    setColour (juce::ComboBox::arrowColourId, accent);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x66FF8A00));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xFF1F1F29));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xFFE0E0E8));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFF995300));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFF));
}

// The bypass switch is a round lamp in a bezel; its caption is painted by the panel.
void StudioLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                          bool /*shouldDrawButtonAsHighlighted*/,
                                          bool /*shouldDrawButtonAsDown*/)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const auto cx = w / 2.0f;
    const auto cy = h / 2.0f;
    const auto r = std::min (w, h) / 2.0f - 1.0f;
    const bool on = button.getToggleState();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF3A3F48), cx, cy - r,
                                             juce::Colour (0xFF14161A), cx, cy + r, false));
    g.fillEllipse (circle (cx, cy, r));
    g.setColour (juce::Colour (0xFF181B20));
    g.drawEllipse (circle (cx, cy, r), 1.0f);

    const auto r2 = 0.76f * r;
    g.setColour (juce::Colour (on ? 0xFF1F1206 : 0xFF1A1C21));
    g.fillEllipse (circle (cx, cy, r2));

    const auto r3 = 0.5f * r2;

    if (on)
    {
        g.setColour (juce::Colour (0x73FF8A00));
        g.fillEllipse (circle (cx, cy, r3 + 4.0f));
        g.setColour (accent);
        g.fillEllipse (circle (cx, cy, r3));
        g.setColour (juce::Colour (0xD9FFFFFF));
        g.fillEllipse (cx - 1.5f, cy - 1.5f, 3.0f, 3.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xFF0E1013));
        g.fillEllipse (circle (cx, cy, r3));
        g.setColour (juce::Colour (0xFF2A2F36));
        g.drawEllipse (circle (cx, cy, r3), 1.0f);
    }
}

// Dark rounded body with a drawn arrow; the framework's label inside the box draws the text.
void StudioLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool /*isButtonDown*/,
                                      int /*buttonX*/, int /*buttonY*/, int /*buttonW*/, int /*buttonH*/,
                                      juce::ComboBox& box)
{
    const juce::Rectangle<float> body (1.0f, 1.0f,
                                       (float) std::max (width - 2, 0),
                                       (float) std::max (height - 2, 0));
    const bool hot = box.isMouseOverOrDragging();

    g.setColour (juce::Colour (0xF20F1113));
    g.fillRoundedRectangle (body, 4.0f);

    g.setColour (hot ? accent : juce::Colour (0x66995300));
    g.drawRoundedRectangle (body, 4.0f, 1.0f);

    const auto ax = body.getRight() - 13.0f;
    const auto ay = 1.0f + body.getHeight() / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (ax - 4.5f, ay - 3.0f, ax + 4.5f, ay - 3.0f, ax, ay + 3.5f);
    g.setColour (hot ? accent : juce::Colour (0xB2E0E0E8));
    g.fillPath (arrow);
}

// The selector's text is display only. Letting mouse events pass through its label
// keeps the whole selector under the mouse, so the hover highlight lights over the
// program name as well as over the arrow, and a click anywhere opens the menu.
juce::Label* StudioLookAndFeel::createComboBoxTextBox (juce::ComboBox& box)
{
    auto* label = LookAndFeel_V4::createComboBoxTextBox (box);
    label->setInterceptsMouseClicks (false, false);
    return label;
}

// The framework's selector font, which keeps its size as the window shrinks, scaled
// with the selector's text area below its width at the opening size, so the program
// names fit the smaller windows as they fit the opening one. A short selector that
// gives its opening width in a property scales with its whole width instead, since
// its arrow strip would leave its text hardly any room.
juce::Font StudioLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    constexpr float openingTextWidth = 192.0f;   // 222-pixel selector less its 30-pixel arrow strip
    const auto& properties = box.getProperties();
    const auto shrink = juce::jlimit (0.0f, 1.0f, properties.contains (openingWidthProperty)
                                                      ? (float) box.getWidth() / (float) properties[openingWidthProperty]
                                                      : ((float) box.getWidth() - 30.0f) / openingTextWidth);
    return LookAndFeel_V4::getComboBoxFont (box).withHeight (std::min (16.0f, (float) box.getHeight() * 0.85f) * shrink);
}

// A machined knob laid out for a 120-unit cell and scaled to the slider's width.
void StudioLookAndFeel::drawRotarySlider (juce::Graphics& g, int /*x*/, int /*y*/, int width, int /*height*/,
                                          float sliderPosProportional, float rotaryStartAngle,
                                          float rotaryEndAngle, juce::Slider& slider)
{
    const auto k = (float) width / 120.0f;
    const auto cx = (float) width / 2.0f;
    const auto cy = 62.0f * k;
    const auto radius = 38.0f * k;
    const auto sweep = rotaryEndAngle - rotaryStartAngle;
    const auto pointerAngle = rotaryStartAngle + sliderPosProportional * sweep;

    // A knob whose parameter is not in use is drawn faded into the plate.
    const auto* knob = dynamic_cast<VexaltAudioProcessorEditor::Knob*> (&slider);
    const bool dimmed = knob != nullptr && ! knob->isInUse();

    if (dimmed)
        g.beginTransparencyLayer (0.4f);

    // Tick ring: every tick up to the current value is lit. The small allowance keeps the
    // tick at exactly the value lit despite rounding in the position.
    const juce::PathStrokeType tickStroke (2.2f * k, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    for (int i = 0; i <= 10; ++i)
    {
        const auto t = (float) i / 10.0f;
        const auto angle = rotaryStartAngle + t * sweep;
        juce::Path tick;
        tick.startNewSubPath (pointOnDial (cx, cy, 45.0f * k, angle));
        tick.lineTo (pointOnDial (cx, cy, 52.0f * k, angle));
        g.setColour (t > sliderPosProportional + 0.001f ? juce::Colour (0xFF4B5059) : accent);
        g.strokePath (tick, tickStroke);
    }

    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (cx - radius + 1.5f * k, cy - radius + 3.0f * k, 2.0f * radius, 2.0f * radius);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFF2F4F7), cx - 0.35f * radius, cy - 0.45f * radius,
                                             juce::Colour (0xFF6B727C), cx + 0.8f * radius, cy + radius, true));
    g.fillEllipse (circle (cx, cy, radius));

    g.setColour (juce::Colour (0xFF3A3F47));
    g.drawEllipse (circle (cx, cy, radius), k);

    const auto capRadius = 0.72f * radius;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFC9CED6), cx, cy - capRadius,
                                             juce::Colour (0xFF7D848E), cx, cy + capRadius, false));
    g.fillEllipse (circle (cx, cy, capRadius));

    g.setColour (juce::Colour (0xFF4A5059));
    g.drawEllipse (circle (cx, cy, capRadius), 0.8f * k);

    const auto pointerStart = pointOnDial (cx, cy, 0.25f * capRadius, pointerAngle);
    const auto pointerTip = pointOnDial (cx, cy, 0.9f * capRadius, pointerAngle);
    g.setColour (juce::Colour (0xFF1B1D21));
    g.drawLine ({ pointerStart, pointerTip }, 3.0f * k);

    g.setColour (accent);
    g.fillEllipse (pointerTip.x - 2.5f * k, pointerTip.y - 2.5f * k, 5.0f * k, 5.0f * k);

    if (slider.isMouseOverOrDragging())
    {
        g.setColour (juce::Colour (0x80FF8A00));
        g.drawEllipse (circle (cx, cy, radius + 3.0f * k), 1.2f * k);
    }

    if (dimmed)
        g.endTransparencyLayer();
}

juce::Label* StudioLookAndFeel::createSliderTextBox (juce::Slider&)
{
    auto* label = new juce::Label();
    label->setColour (juce::Label::textColourId, accent);
    label->setColour (juce::Label::backgroundColourId, juce::Colour (0xFF0B0C0E));
    label->setColour (juce::Label::outlineColourId, juce::Colour (0xFF2A2E35));
    label->setJustificationType (juce::Justification::centred);
    label->setFont (vexalt::compat::font (13.0f, juce::Font::bold));
    label->setBorderSize (juce::BorderSize<int> (0));
    return label;
}

// The knob fills the slider above a value box in the bottom 26 pixels, whatever text-box
// position the slider asks for; a bar (the link) fills it all and writes its own value.
juce::Slider::SliderLayout StudioLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const auto w = slider.getWidth();
    const auto h = slider.getHeight();
    const auto textBoxHeight = std::min (h, 26);

    juce::Slider::SliderLayout layout;

    if (slider.isBar())
    {
        layout.sliderBounds = { 0, 0, w, h };
        return layout;
    }

    layout.sliderBounds = { 0, 0, w, h - textBoxHeight };
    layout.textBoxBounds = { 6, h - textBoxHeight + 2, std::max (w - 12, 0), std::max (textBoxHeight - 4, 0) };
    return layout;
}

// A bar: a recess like the preset selector's, filled in the accent colour up to the value,
// with its caption and value across it ("LINK  50 %"), in a font that shrinks to fit.
void StudioLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float /*minSliderPos*/, float /*maxSliderPos*/,
                                          juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (0.5f);
    const auto corner = 0.2f * bounds.getHeight();

    g.setColour (juce::Colour (0xFF0F1113));
    g.fillRoundedRectangle (bounds, corner);

    const auto filled = bounds.withRight (std::max (bounds.getX(), std::min (sliderPos, bounds.getRight())));
    g.setColour (accent.withAlpha (0.55f));
    g.fillRoundedRectangle (filled, corner);

    g.setColour (juce::Colour (0x66FF8A00));
    g.drawRoundedRectangle (bounds, corner, 1.0f);

    const auto& properties = slider.getProperties();
    const auto decimals = (int) properties.getWithDefault (barDecimalsProperty, 0);
    const auto value = decimals > 0 ? juce::String (slider.getValue(), decimals)
                                    : juce::String (juce::roundToInt (slider.getValue()));
    const auto text = properties[barCaptionProperty].toString() + "  " + value + " " + properties[barUnitProperty].toString();

    auto font = vexalt::compat::font (0.5f * bounds.getHeight(), juce::Font::bold);
    const auto room = bounds.getWidth() - 0.4f * bounds.getHeight();
    const auto textWidth = vexalt::compat::stringWidth (font, text);

    if (textWidth > room && textWidth > 0.0f)
        font = font.withHeight (font.getHeight() * room / textWidth);

    g.setColour (juce::Colour (0xFFE0E0E8));
    g.setFont (font);
    g.drawText (text, bounds, juce::Justification::centred, false);
}
