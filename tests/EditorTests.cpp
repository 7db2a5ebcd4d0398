#include <gtest/gtest.h>

#include "EditorInspector.h"
#include "LookTestSupport.h"
#include "JuceCompat.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Editor = VexaltAudioProcessorEditor;
using Inspect = VexaltEditorInspector;

const std::array<const char*, 8> knobIds { "threshold", "ratio", "attack", "release", "hpf", "drive", "mix", "output" };
const std::array<const char*, 8> knobCaptions { "THRESHOLD", "RATIO", "ATTACK", "RELEASE", "SC HPF", "DRIVE", "MIX", "OUTPUT" };

// Counts the program changes that reach the processor.
class CountingProcessor : public VexaltAudioProcessor
{
public:
    void setCurrentProgram (int index) override
    {
        programRequests.push_back (index);
        VexaltAudioProcessor::setCurrentProgram (index);
    }

    std::vector<int> programRequests;
};

// Records every parameter write (from the editor, attachments or the test itself).
class ParameterWriteLog : private juce::AudioProcessorParameter::Listener
{
public:
    explicit ParameterWriteLog (juce::AudioProcessor& p) : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }

    ~ParameterWriteLog() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }

    struct Write
    {
        juce::String id;
        float normalisedValue;
    };

    std::vector<Write> writes;

private:
    void parameterValueChanged (int index, float newValue) override
    {
        auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        writes.push_back ({ param != nullptr ? param->getParameterID() : juce::String(), newValue });
    }

    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessor& processor;
};

void setNormalised (VexaltAudioProcessor& p, const char* id, float normalised)
{
    p.apvts.getParameter (id)->setValueNotifyingHost (normalised);
}

//==============================================================================
// Layout

struct LayoutCase
{
    const char* label;
    int requestedWidth, requestedHeight;
    int width, height;                   // the editor's size after resized()
    juce::Rectangle<int> selector, bypass, input, history, output;
    std::array<int, 8> knobX;
    int knobY, knobWidth, knobHeight;
};

// Figures from the layout rules: truncated single-precision scaling of the 1408 x 739 design.
const LayoutCase layoutCases[] = {
    { "default 1056 x 554", 1056, 554, 1056, 554,
      { 634, 46, 222, 28 }, { 969, 44, 28, 28 }, { 60, 158, 255, 212 }, { 339, 158, 258, 212 }, { 618, 158, 378, 212 },
      { 63, 183, 303, 423, 543, 663, 783, 903 }, 416, 90, 112 },
    { "design size 1408 x 739", 1408, 739, 1408, 739,
      { 846, 62, 296, 38 }, { 1292, 60, 38, 38 }, { 80, 212, 340, 284 }, { 452, 212, 344, 284 }, { 824, 212, 504, 284 },
      { 84, 244, 404, 564, 724, 884, 1044, 1204 }, 556, 120, 150 },
    { "minimum 704 x 370 (369.5 rounds to even)", 704, 370, 704, 370,
      { 423, 31, 148, 19 }, { 646, 30, 19, 19 }, { 40, 106, 170, 142 }, { 226, 106, 172, 142 }, { 412, 106, 252, 142 },
      { 42, 122, 202, 282, 362, 442, 522, 602 }, 278, 60, 75 },
    { "maximum 2112 x 1108 (1108.5 rounds to even)", 2112, 1108, 2112, 1108,
      { 1269, 92, 444, 56 }, { 1938, 89, 57, 56 }, { 120, 317, 510, 425 }, { 678, 317, 516, 425 }, { 1236, 317, 756, 425 },
      { 126, 366, 606, 846, 1086, 1326, 1566, 1806 }, 833, 180, 224 },
    { "2112 x 1110 is corrected to 1108 (ties to even)", 2112, 1110, 2112, 1108,
      { 1269, 92, 444, 56 }, { 1938, 89, 57, 56 }, { 120, 317, 510, 425 }, { 678, 317, 516, 425 }, { 1236, 317, 756, 425 },
      { 126, 366, 606, 846, 1086, 1326, 1566, 1806 }, 833, 180, 224 },
    { "1056 x 560 is corrected to 554", 1056, 560, 1056, 554,
      { 634, 46, 222, 28 }, { 969, 44, 28, 28 }, { 60, 158, 255, 212 }, { 339, 158, 258, 212 }, { 618, 158, 378, 212 },
      { 63, 183, 303, 423, 543, 663, 783, 903 }, 416, 90, 112 },
    { "1056 x 555 is kept (1 px off)", 1056, 555, 1056, 555,
      { 634, 46, 222, 28 }, { 969, 45, 28, 28 }, { 60, 159, 255, 213 }, { 339, 159, 258, 213 }, { 618, 159, 378, 213 },
      { 63, 183, 303, 423, 543, 663, 783, 903 }, 417, 90, 112 },
    { "1000 x 525 truncates (first knob 59.66)", 1000, 525, 1000, 525,
      { 600, 44, 210, 26 }, { 917, 42, 26, 26 }, { 56, 150, 241, 201 }, { 321, 150, 244, 201 }, { 585, 150, 357, 201 },
      { 59, 173, 286, 400, 514, 627, 741, 855 }, 394, 85, 106 },
};

void PrintTo (const LayoutCase& c, std::ostream* os) { *os << c.label; }

class EditorLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (EditorLayout, ChildRectanglesFollowTheScaledDesign)
{
    const auto& c = GetParam();
    VexaltAudioProcessor processor;
    Editor editor (processor);

    editor.setSize (c.requestedWidth, c.requestedHeight);

    EXPECT_EQ (editor.getWidth(), c.width);
    EXPECT_EQ (editor.getHeight(), c.height);
    EXPECT_EQ (Inspect::presetSelector (editor).getBounds(), c.selector);
    EXPECT_EQ (Inspect::bypassButton (editor).getBounds(), c.bypass);
    EXPECT_EQ (Inspect::inputVisualizer (editor).getBounds(), c.input);
    EXPECT_EQ (Inspect::historyVisualizer (editor).getBounds(), c.history);
    EXPECT_EQ (Inspect::outputVisualizer (editor).getBounds(), c.output);

    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (Inspect::knob (editor, i).getBounds(),
                   juce::Rectangle<int> (c.knobX[i], c.knobY, c.knobWidth, c.knobHeight))
            << "knob " << i;
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorLayout, ::testing::ValuesIn (layoutCases));

TEST (EditorWindow, OpensAtDefaultSizeWithAspectLockedLimits)
{
    VexaltAudioProcessor processor;
    auto created = vexalt::compat::openEditor (processor);
    auto* editor = dynamic_cast<Editor*> (created.get());
    ASSERT_NE (editor, nullptr);

    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 1056, 554));
    EXPECT_TRUE (editor->isResizable());

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 704);
    EXPECT_EQ (constrainer->getMinimumHeight(), 370);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2112);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1108);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1408.0 / 739.0);

    // A host drag goes through the constrainer: the height follows the width.
    juce::Rectangle<int> bounds (0, 0, 1500, 300);
    constrainer->checkBounds (bounds, editor->getBounds(), {}, false, false, true, true);
    EXPECT_EQ (bounds.getWidth(), 1500);
    EXPECT_NEAR (bounds.getHeight(), 1500 * 739 / 1408, 1);
}

// Children listen for moves: a corrected height must not lay them out twice.
struct MoveCounter : juce::ComponentListener
{
    void componentMovedOrResized (juce::Component&, bool, bool) override { ++moves; }
    int moves = 0;
};

TEST (EditorWindow, HeightCorrectionHappensBeforeAnyChildMoves)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    MoveCounter counter;
    Inspect::inputVisualizer (editor).addComponentListener (&counter);
    Inspect::knob (editor, 0).addComponentListener (&counter);

    editor.setSize (1056, 560);
    EXPECT_EQ (editor.getHeight(), 554);
    EXPECT_EQ (counter.moves, 0);

    editor.setSize (1056, 555);
    EXPECT_EQ (editor.getHeight(), 555);
    EXPECT_EQ (counter.moves, 2);

    Inspect::inputVisualizer (editor).removeComponentListener (&counter);
    Inspect::knob (editor, 0).removeComponentListener (&counter);
}

// The quality selector sits in the header under the preset selector, clear of every other
// control at every size, shows the parameter's choices and moves it.
TEST (EditorQuality, SelectorPlacedInTheHeaderAndBoundToTheParameter)
{
    struct Case { int width, height; juce::Rectangle<int> bounds; };
    const Case cases[] = {
        { 704, 370, { 533, 59, 56, 16 } },
        { 1056, 554, { 799, 88, 84, 23 } },
        { 1408, 739, { 1066, 118, 112, 32 } },
        { 2112, 1108, { 1599, 176, 168, 47 } },
    };

    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& quality = Inspect::qualitySelector (editor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width));
        editor.setSize (c.width, c.height);
        EXPECT_EQ (quality.getBounds(), c.bounds);

        // Below the preset selector and the bypass switch, above the screen.
        EXPECT_GE (quality.getY(), Inspect::presetSelector (editor).getBottom());
        EXPECT_GE (quality.getY(), Inspect::bypassButton (editor).getBottom());
        EXPECT_LE (quality.getBottom(), Inspect::inputVisualizer (editor).getY());
        EXPECT_LE (quality.getBottom(), Inspect::outputVisualizer (editor).getY());

        // It shares the row with the link bar and the key switch without touching either.
        EXPECT_FALSE (quality.getBounds().intersects (Inspect::linkSlider (editor).getBounds()));
        EXPECT_FALSE (quality.getBounds().intersects (Inspect::keyButton (editor).getBounds()));

        // The text fits: "16x" in the selector's font is narrower than its text area.
        auto& lf = dynamic_cast<Editor::StudioLookAndFeel&> (editor.getLookAndFeel());
        EXPECT_LT (vexalt::compat::stringWidth (lf.getComboBoxFont (quality), "16x"), (float) quality.getWidth() - 30.0f);
    }

    ASSERT_EQ (quality.getNumItems(), vexalt::parameters::qualityChoiceCount);
    EXPECT_EQ (quality.getText(), "1x");
    quality.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("quality")->load(), 3.0f);
    EXPECT_GT (processor.getLatencySamples(), 0);

    processor.apvts.getParameter ("quality")->setValueNotifyingHost (1.0f);
    EXPECT_EQ (quality.getText(), "16x");
}

//==============================================================================
// Controls

TEST (EditorControls, FreshInstanceShowsProgramTwentyAndSwitchOffWithoutWriting)
{
    CountingProcessor processor;
    ParameterWriteLog log (processor);
    Editor editor (processor);

    auto& selector = Inspect::presetSelector (editor);
    EXPECT_EQ (selector.getText(), "20  Default Initialization");
    EXPECT_EQ (selector.getSelectedId(), 20);
    EXPECT_FALSE (Inspect::bypassButton (editor).getToggleState());
    EXPECT_EQ (Inspect::bypassButton (editor).getButtonText(), "BYPASS");
    EXPECT_TRUE (processor.programRequests.empty());
    EXPECT_TRUE (log.writes.empty());

    // The list: 20 items, IDs 1..20, the number, two spaces and the program name.
    ASSERT_EQ (selector.getNumItems(), 20);

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (selector.getItemId (i), i + 1);
        EXPECT_EQ (selector.getItemText (i),
                   juce::String (i + 1).paddedLeft ('0', 2) + "  " + processor.getProgramName (i));
    }

    EXPECT_EQ (selector.getItemText (4), "05  Parallel Vocal Crusher");
    EXPECT_EQ (selector.getItemText (7), "08  Silky Vocal Stack");
    EXPECT_EQ (selector.getItemText (13), "14  Intimate Singer-Songwriter");

    // A tick with nothing changed writes nothing either.
    editor.timerCallback();
    EXPECT_TRUE (processor.programRequests.empty());
    EXPECT_TRUE (log.writes.empty());
}

TEST (EditorControls, ConstructionShowsTheProcessorsCurrentState)
{
    CountingProcessor processor;
    processor.setCurrentProgram (11);
    setNormalised (processor, "bypass", 1.0f);
    processor.programRequests.clear();

    Editor editor (processor);
    EXPECT_EQ (Inspect::presetSelector (editor).getText(), "12  Broadcaster Voiceover");
    EXPECT_TRUE (Inspect::bypassButton (editor).getToggleState());
    EXPECT_TRUE (processor.programRequests.empty());
}

TEST (EditorControls, PickingAnItemSelectsTheProgramOnce)
{
    CountingProcessor processor;
    Editor editor (processor);
    auto& selector = Inspect::presetSelector (editor);

    selector.setSelectedId (5, juce::sendNotificationSync);   // what a pick in the pop-up does
    ASSERT_EQ (processor.programRequests, std::vector<int> { 4 });
    EXPECT_EQ (processor.getCurrentProgram(), 4);

    // The program's values reach the knobs through their attachments.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ ((float) Inspect::knob (editor, i).getValue(),
                         processor.apvts.getRawParameterValue (knobIds[i])->load())
            << knobIds[i];

    // Re-picking the selected item is no change, so edited knobs are kept.
    Inspect::knob (editor, 0).setValue (-20.0, juce::sendNotificationSync);   // a drag
    selector.setSelectedId (5, juce::sendNotificationSync);
    EXPECT_EQ (processor.programRequests.size(), 1u);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("threshold")->load(), -20.0f);

    // The next tick finds selector and processor in agreement.
    editor.timerCallback();
    EXPECT_EQ (processor.programRequests.size(), 1u);
    EXPECT_EQ (selector.getSelectedId(), 5);
}

TEST (EditorControls, HostProgramChangeShowsWithinOneTickWithoutCallBack)
{
    CountingProcessor processor;
    Editor editor (processor);
    auto& selector = Inspect::presetSelector (editor);

    processor.setCurrentProgram (7);   // the host's preset list
    processor.programRequests.clear();
    EXPECT_EQ (selector.getText(), "20  Default Initialization");

    editor.timerCallback();
    EXPECT_EQ (selector.getText(), "08  Silky Vocal Stack");
    EXPECT_EQ (selector.getSelectedItemIndex(), 7);
    EXPECT_TRUE (processor.programRequests.empty());

    processor.setCurrentProgram (0);
    processor.programRequests.clear();
    editor.timerCallback();
    EXPECT_EQ (selector.getText(), "01  Master Bus Classic Glue");
    EXPECT_TRUE (processor.programRequests.empty());
}

struct BypassCase
{
    float rawValue;
    bool shownOn;
};

TEST (EditorControls, BypassSwitchFollowsRawValueAboveOneHalfWithoutWritingBack)
{
    const BypassCase cases[] = { { 1.0f, true }, { 0.5f, false }, { 0.51f, true }, { 0.0f, false }, { 0.49f, false } };

    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& button = Inspect::bypassButton (editor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rawValue);
        setNormalised (processor, "bypass", c.rawValue);
        ASSERT_FLOAT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), c.rawValue);

        ParameterWriteLog log (processor);
        editor.timerCallback();
        EXPECT_EQ (button.getToggleState(), c.shownOn);
        EXPECT_TRUE (log.writes.empty());
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), c.rawValue);
    }
}

TEST (EditorControls, ClickingTheSwitchWritesOneThenZero)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& button = Inspect::bypassButton (editor);
    ASSERT_TRUE (button.getClickingTogglesState());

    ParameterWriteLog log (processor);

    // A click flips a toggling button and notifies its click handler, exactly as here.
    button.setToggleState (true, juce::sendNotificationSync);
    ASSERT_EQ (log.writes.size(), 1u);
    EXPECT_EQ (log.writes[0].id, "bypass");
    EXPECT_EQ (log.writes[0].normalisedValue, 1.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), 1.0f);

    editor.timerCallback();
    EXPECT_TRUE (button.getToggleState());
    EXPECT_EQ (log.writes.size(), 1u);

    button.setToggleState (false, juce::sendNotificationSync);
    ASSERT_EQ (log.writes.size(), 2u);
    EXPECT_EQ (log.writes[1].id, "bypass");
    EXPECT_EQ (log.writes[1].normalisedValue, 0.0f);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("bypass")->load(), 0.0f);
}

TEST (EditorControls, KnobsAreBoundToTheirParameters)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);

    for (size_t i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (knobIds[i]);
        auto& knob = Inspect::knob (editor, i);
        auto* param = processor.apvts.getParameter (knobIds[i]);
        const auto range = processor.apvts.getParameterRange (knobIds[i]);

        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTooltip(), knobCaptions[i]);
        EXPECT_EQ (knob.getMinimum(), range.start);
        EXPECT_EQ (knob.getMaximum(), range.end);

        // Host change: the knob follows through its attachment.
        param->setValueNotifyingHost (0.25f);
        const float plain = processor.apvts.getRawParameterValue (knobIds[i])->load();
        EXPECT_FLOAT_EQ ((float) knob.getValue(), plain);
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()), param->getText (param->getValue(), 1024));

        // The value box comes from the editor's look: bold text in the accent colour.
        auto* valueBox = dynamic_cast<juce::Label*> (knob.getChildComponent (0));
        ASSERT_NE (valueBox, nullptr);
        EXPECT_TRUE (valueBox->getFont().isBold());
        EXPECT_EQ (valueBox->getText(), knob.getTextFromValue (knob.getValue()));

        // User change: the parameter follows the knob.
        knob.setValue (range.convertFrom0to1 (0.75f), juce::sendNotificationSync);
        EXPECT_NEAR (param->getValue(), 0.75f, 0.01f);
    }
}

//==============================================================================
// Refresh timer feed

void setCurve (VexaltAudioProcessor& processor, float thresholdDb, float ratio)
{
    for (const auto& [id, value] : { std::pair { "threshold", thresholdDb }, { "ratio", ratio } })
        processor.apvts.getParameter (id)->setValueNotifyingHost (processor.apvts.getParameterRange (id).convertTo0to1 (value));
}

TEST (EditorTimer, FeedsLevelsCurveAndNeedle)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& input = Inspect::inputVisualizer (editor);
    auto& output = Inspect::outputVisualizer (editor);

    setCurve (processor, -22.0f, 4.0f);
    processor.inputLevelDb.store (-6.0f);
    processor.outputLevelDb.store (-26.0f);   // 20 dB of reduction

    editor.timerCallback();
    EXPECT_EQ (input.levelDb, -6.0f);
    EXPECT_EQ (output.levelDb, -26.0f);
    EXPECT_EQ (output.secondLevelDb, -26.0f);
    EXPECT_EQ (output.peakDb, -26.0f);
    EXPECT_EQ (output.secondPeakDb, -26.0f);
    EXPECT_EQ (output.peakHoldTicks, 15);
    EXPECT_FLOAT_EQ (output.gainReductionDb, 6.0f);
    EXPECT_FLOAT_EQ (input.curveThresholdDb, -22.0f);
    EXPECT_FLOAT_EQ (input.curveRatio, 4.0f);

    // Only the meter display keeps peaks and the needle; only the curve gets threshold and ratio.
    EXPECT_EQ (input.peakDb, -60.0f);
    EXPECT_EQ (input.gainReductionDb, 0.0f);
    EXPECT_EQ (output.curveThresholdDb, -10.0f);
    EXPECT_EQ (output.curveRatio, 2.0f);

    editor.timerCallback();
    EXPECT_FLOAT_EQ (output.gainReductionDb, 10.2f);
    EXPECT_EQ (output.peakHoldTicks, 14);
}

// The key switch shows the raw value and writes 1 and 0 when clicked; the link bar is bound
// to "link" in percent.
TEST (EditorControls, KeySwitchAndLinkBarAreBoundToTheirParameters)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& key = Inspect::keyButton (editor);
    auto& link = Inspect::linkSlider (editor);
    EXPECT_EQ (key.getButtonText(), "KEY");
    EXPECT_FALSE (key.getToggleState());

    setNormalised (processor, "key", 1.0f);
    editor.timerCallback();
    EXPECT_TRUE (key.getToggleState());

    ParameterWriteLog log (processor);
    key.setToggleState (false, juce::sendNotificationSync);
    ASSERT_EQ (log.writes.size(), 1u);
    EXPECT_EQ (log.writes[0].id, "key");
    EXPECT_EQ (log.writes[0].normalisedValue, 0.0f);

    EXPECT_DOUBLE_EQ (link.getMaximum(), 100.0);
    link.setValue (62.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("link")->load(), 62.5f);
}

// Runs the checks at the minimum, opening, design and maximum window widths, with the scale
// from the design space.
template <typename Checks>
void atEveryWindowSize (Editor& editor, Checks&& checks)
{
    for (const int width : { 704, 1056, 1408, 2112 })
    {
        SCOPED_TRACE (width);
        editor.setSize (width, (int) std::lround (width * 739.0 / 1408.0));
        checks ((float) width / 1408.0f);
    }
}

// Both new controls sit in the header band, clear of the selector, the bypass switch and
// each other, at every size; a compact control still fits beside the link bar.
TEST (EditorLayout, KeyAndLinkSitInTheHeaderBandAtEverySize)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);

    atEveryWindowSize (editor, [&editor] (float s)
    {
        const auto key = Inspect::keyButton (editor).getBounds();
        const auto link = Inspect::linkSlider (editor).getBounds();
        const auto bypass = Inspect::bypassButton (editor).getBounds();
        const auto selector = Inspect::presetSelector (editor).getBounds();

        for (const auto& r : { key, link })
        {
            EXPECT_GE (r.getY(), (int) (28.0f * s));
            EXPECT_LE (r.getBottom(), (int) (170.0f * s) + 1);   // above the groove
            EXPECT_FALSE (r.intersects (bypass) || r.intersects (selector));
        }

        EXPECT_FALSE (key.intersects (link));
        EXPECT_EQ (key.getX(), bypass.getX());
        EXPECT_EQ (key.getWidth(), bypass.getWidth());
        EXPECT_GE (selector.getRight() - link.getRight(), (int) (140.0f * s));
    });
}

// With the key in use the dot rides at the key's level and the needle aims at the
// reduction the curve gives it; otherwise both follow the input as before.
TEST (EditorTimer, DotAndNeedleFollowTheKeyWhenTheDetectorHearsIt)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& input = Inspect::inputVisualizer (editor);
    auto& output = Inspect::outputVisualizer (editor);

    setCurve (processor, -22.0f, 4.0f);
    processor.inputLevelDb.store (-40.0f);
    processor.outputLevelDb.store (-50.0f);
    processor.keyLevelDb.store (-2.0f);

    processor.keyInUse.store (true);
    editor.timerCallback();
    EXPECT_EQ (input.levelDb, -2.0f);
    EXPECT_FLOAT_EQ (output.gainReductionDb, 0.3f * 15.0f);   // 20 dB over at 4 : 1

    processor.keyInUse.store (false);
    editor.timerCallback();
    EXPECT_EQ (input.levelDb, -40.0f);
    EXPECT_FLOAT_EQ (output.gainReductionDb, 4.5f + 0.3f * (10.0f - 4.5f));
}

//==============================================================================
// Panel

// The device pixels a window repaints for some rectangles of a component placed by the given
// transform: each rectangle rounded out to whole pixels.
juce::RectangleList<int> inDevicePixels (const juce::RectangleList<int>& areas, const juce::AffineTransform& placement)
{
    juce::RectangleList<int> pixels;

    for (const auto& r : areas)
        pixels.add (r.toFloat().transformedBy (placement).getSmallestIntegerContainer());

    return pixels;
}

// Paints the component tree as a window does, into an image at the given pixel scale,
// optionally only where some rectangles (component units) need it: like a window, the clip
// is set in device pixels before the scale.
void paintInto (juce::Image& image, juce::Component& c, float scale, const juce::RectangleList<int>& clip = {})
{
    juce::Graphics g (image);

    if (! clip.isEmpty())
        g.reduceClipRegion (inDevicePixels (clip, juce::AffineTransform::scale (scale)));

    g.addTransform (juce::AffineTransform::scale (scale));
    c.paintEntireComponent (g, true);
}

juce::Image render (juce::Component& c, float scale, juce::Image::PixelFormat format,
                    const juce::RectangleList<int>& clip = {})
{
    juce::Image image (format, juce::roundToInt ((float) c.getWidth() * scale),
                       juce::roundToInt ((float) c.getHeight() * scale), true);
    paintInto (image, c, scale, clip);
    return image;
}

// The largest difference of one channel between two pixels.
int pixelDistance (juce::Colour pa, juce::Colour pb)
{
    return std::max ({ std::abs (pa.getRed() - pb.getRed()), std::abs (pa.getGreen() - pb.getGreen()),
                       std::abs (pa.getBlue() - pb.getBlue()), std::abs (pa.getAlpha() - pb.getAlpha()) });
}

// Up to JUCE 8 the cache gives a direct paint's pixels exactly. JUCE 9's reworked renderer rounds
// the same drawing differently in an image of its own and in the window: one-to-one image draws
// lose a level (FFF4F5F7 comes out FFF4F5F6), gradients and glyph edges move by a few. Measured at
// most 4 levels in 255 over every case here; a cache placed or scaled wrongly differs by far more
// at the panel's edges and lettering.
constexpr int rendererRounding = VEXALT_JUCE_VERSION >= 90000 ? 4 : 0;

// Number of pixels that differ by more than the tolerance; the first goes to the failure message.
int countDifferences (const juce::Image& a, const juce::Image& b, std::string& firstDifference, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds())
    {
        firstDifference = "sizes differ";
        return -1;
    }

    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);
    int differences = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pixelDistance (da.getPixelColour (x, y), db.getPixelColour (x, y)) > tolerance && differences++ == 0)
                firstDifference = "(" + std::to_string (x) + ", " + std::to_string (y) + "): "
                                  + da.getPixelColour (x, y).toDisplayString (true).toStdString() + " vs "
                                  + db.getPixelColour (x, y).toDisplayString (true).toStdString();

    return differences;
}

// The panel alone at the design size, so one pixel is one design unit. Painted without the
// cache, which also holds the displays' backdrops.
class EditorPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<Editor> (processor);
        editor->setSize (1408, 739);
        Inspect::setPanelCacheEnabled (*editor, false);
        panel = juce::Image (juce::Image::ARGB, 1408, 739, true);
        juce::Graphics g (panel);
        editor->paint (g);
    }

    juce::Colour at (int x, int y) const { return panel.getPixelAt (x, y); }

    // True when some pixel of the area matches.
    template <typename Predicate>
    bool anyPixel (juce::Rectangle<int> area, Predicate matches) const
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (matches (at (x, y)))
                    return true;

        return false;
    }

    VexaltAudioProcessor processor;
    std::unique_ptr<Editor> editor;
    juce::Image panel;
};

TEST_F (EditorPanel, DarkBorderOfTwentyEightUnitsOnEverySide)
{
    const juce::Colour backdrop (0xFF0E0F12);

    // The plate covers x 28 to 1380 and y 28 to 712; the window is 739 high, so 27 rows
    // remain below it (the footer text sits there, in the middle).
    for (int i = 0; i < 28; ++i)
    {
        EXPECT_EQ (at (300, i), backdrop) << "top row " << i;
        EXPECT_EQ (at (i, 370), backdrop) << "left column " << i;
        EXPECT_EQ (at (1407 - i, 370), backdrop) << "right column " << i;

        if (i < 27)
        {
            EXPECT_EQ (at (300, 738 - i), backdrop) << "bottom row " << i;
        }
    }

    // The plate begins right at the border on every side.
    EXPECT_NE (at (28, 370), backdrop);
    EXPECT_NE (at (1379, 370), backdrop);
    EXPECT_NE (at (300, 28), backdrop);
    EXPECT_NE (at (300, 711), backdrop);

    // The footer is printed in the bottom border.
    EXPECT_TRUE (anyPixel ({ 600, 718, 208, 16 }, [] (juce::Colour c) { return c.getBrightness() > 0.4f; }));
}

TEST_F (EditorPanel, FaceplateIsALightToDarkBrushedGradient)
{
    // Away from the sheen in the middle and from the screen, the plate shows its gradient:
    // near 0xFFE3E7EC at the top and 0xFF8F969F at the bottom, give or take the texture.
    const auto top = at (40, 40 + 60);
    const auto bottom = at (40, 700);
    EXPECT_GT (top.getBrightness(), bottom.getBrightness() + 0.15f);
    EXPECT_NEAR (top.getBlue(), 0xEA, 20);
    EXPECT_NEAR (bottom.getBlue(), 0x9F, 20);
    EXPECT_GT (top.getBlue(), top.getRed());   // a cool, bluish grey

    // The brushed texture: neighbouring rows differ by small amounts.
    int changes = 0;

    for (int y = 530; y < 560; ++y)
    {
        const int step = std::abs ((int) at (40, y + 1).getGreen() - (int) at (40, y).getGreen());
        EXPECT_LE (step, 16);
        changes += step > 0 ? 1 : 0;
    }

    EXPECT_GT (changes, 10);

    // The sheen brightens the middle of the plate against its edge on the same row.
    EXPECT_GT (at (704, 650).getBrightness(), at (40, 650).getBrightness() + 0.04f);
}

TEST_F (EditorPanel, GoldRingScreenGlassAndCaptions)
{
    // Gold ring: between the well (radius 56) and the ring's edge (radius 64) around (704, 101).
    const auto ring = at (704 - 60, 101);
    EXPECT_GT ((int) ring.getRed(), (int) ring.getBlue() + 50);
    EXPECT_GT ((int) ring.getGreen(), (int) ring.getBlue() + 25);

    // The well is nearly black where the logo leaves it empty.
    EXPECT_LT (at (704 - 53, 101).getBrightness(), 0.1f);
    EXPECT_TRUE (Inspect::logoImage (*editor).isValid());

    // Screen glass, untouched where the displays (children) would sit, and the bezel around it.
    EXPECT_EQ (at (400, 450), juce::Colour (0xFF060709));
    EXPECT_EQ (at (795, 400), juce::Colour (0xFF060709));
    EXPECT_EQ (at (62, 350), juce::Colour (0xFF5B626C));
    EXPECT_EQ (at (813, 350), juce::Colour (0xFF1C2026));

    // Screen captions in the accent orange.
    auto isAccent = [] (juce::Colour c) { return c == juce::Colour (0xFFFF8A00); };
    EXPECT_TRUE (anyPixel ({ 88, 194, 150, 16 }, isAccent));
    EXPECT_TRUE (anyPixel ({ 460, 194, 150, 16 }, isAccent));
    EXPECT_TRUE (anyPixel ({ 824, 194, 150, 16 }, isAccent));
    EXPECT_EQ (at (437, 350), juce::Colour (0xFF1C2026));   // the divider between curve and history
    EXPECT_FALSE (anyPixel ({ 88, 212, 700, 284 }, isAccent));

    // Dark title and knob captions on the plate.
    auto isInk = [] (juce::Colour c) { return c.getBrightness() < 0.2f; };
    EXPECT_TRUE (anyPixel ({ 92, 58, 200, 52 }, isInk));

    for (size_t i = 0; i < 8; ++i)
        EXPECT_TRUE (anyPixel ({ 69 + 160 * (int) i, 540, 150, 18 }, isInk)) << knobCaptions[i];
}

TEST_F (EditorPanel, RepaintsAreIdentical)
{
    juce::Image again (juce::Image::ARGB, 1408, 739, true);
    juce::Graphics g (again);
    editor->paint (g);

    std::string first;
    EXPECT_EQ (countDifferences (panel, again, first), 0) << first;
}

// A logo of the real size whose four quadrants meet at the middle of the shown square
// (0, 40, 830, 830), so the crop and its placement in the badge can be read back.
juce::Image makeQuadrantLogo()
{
    juce::Image logo (juce::Image::ARGB, 860, 1024, true);
    juce::Graphics g (logo);
    g.setColour (juce::Colours::red);
    g.fillRect (0, 0, 415, 455);
    g.setColour (juce::Colours::lime);
    g.fillRect (415, 0, 445, 455);
    g.setColour (juce::Colours::blue);
    g.fillRect (0, 455, 415, 569);
    g.setColour (juce::Colours::yellow);
    g.fillRect (415, 455, 445, 569);
    return logo;
}

TEST_F (EditorPanel, LogoIsCroppedIntoTheBadgeCircle)
{
    Inspect::setLogo (*editor, makeQuadrantLogo());
    juce::Image badge (juce::Image::ARGB, 1408, 739, true);
    {
        juce::Graphics g (badge);
        editor->paint (g);
    }

    // The badge window is the circle (652, 49, 104, 104), centred on (704, 101).
    EXPECT_EQ (badge.getPixelAt (690, 88), juce::Colours::red);
    EXPECT_EQ (badge.getPixelAt (718, 88), juce::Colours::lime);
    EXPECT_EQ (badge.getPixelAt (690, 114), juce::Colours::blue);
    EXPECT_EQ (badge.getPixelAt (718, 114), juce::Colours::yellow);
    EXPECT_EQ (badge.getPixelAt (704 - 49, 101 - 2), juce::Colours::red);
    EXPECT_EQ (badge.getPixelAt (704 + 49, 101 + 2), juce::Colours::yellow);

    // Outside the circle the well stays dark, even where the square would reach.
    EXPECT_EQ (badge.getPixelAt (704 - 38, 101 - 38), juce::Colour (0xFF0D0B07));
    EXPECT_EQ (badge.getPixelAt (704 - 54, 101), juce::Colour (0xFF0D0B07));

    // Without a logo the well is left empty.
    Inspect::setLogo (*editor, {});
    juce::Image empty (juce::Image::ARGB, 1408, 739, true);
    {
        juce::Graphics g (empty);
        editor->paint (g);
    }
    EXPECT_EQ (empty.getPixelAt (704, 101), juce::Colour (0xFF0D0B07));
    EXPECT_EQ (empty.getPixelAt (690, 88), juce::Colour (0xFF0D0B07));
}

struct CacheCase
{
    int width, height;
    float scale;
    juce::Image::PixelFormat format;
};

// Pixels inside the given rectangles (component units, placed in the image by the given
// transform) that differ by more than the tolerance; pixels that a rectangle edge cuts
// through are left out, and so are those inside `excluded` when it is given.
int countDifferencesWithin (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& areas,
                            const juce::AffineTransform& placement, std::string& firstDifference,
                            int tolerance = 0, juce::Rectangle<int> excluded = {})
{
    int differences = 0;

    for (const auto& r : areas)
    {
        const auto inImage = r.toFloat().transformedBy (placement);
        const int x0 = (int) std::ceil (inImage.getX());
        const int y0 = (int) std::ceil (inImage.getY());
        const int x1 = juce::jmin ((int) std::floor (inImage.getRight()), a.getWidth());
        const int y1 = juce::jmin ((int) std::floor (inImage.getBottom()), a.getHeight());

        for (int y = y0; y < y1; ++y)
        {
            for (int x = x0; x < x1; ++x)
            {
                const auto pa = a.getPixelAt (x, y);
                const auto pb = b.getPixelAt (x, y);

                if (pixelDistance (pa, pb) > tolerance && ! excluded.contains (x, y) && differences++ == 0)
                    firstDifference = "(" + std::to_string (x) + ", " + std::to_string (y) + "): "
                                      + pa.toDisplayString (true).toStdString() + " vs "
                                      + pb.toDisplayString (true).toStdString();
            }
        }
    }

    return differences;
}

// An editor whose displays have shown one tick of the given levels.
struct FedEditor
{
    FedEditor (float inputDb, float outputDb)
    {
        processor.inputLevelDb.store (inputDb);
        processor.outputLevelDb.store (outputDb);
        editor.timerCallback();
    }

    VexaltAudioProcessor processor;
    Editor editor { processor };
};

// Window sizes, pixel scales and backing-store formats for the cache comparisons.
const CacheCase cacheCases[] = {
    { 1408, 739, 1.0f, juce::Image::ARGB },
    { 1056, 554, 1.0f, juce::Image::RGB },
    { 1056, 555, 1.0f, juce::Image::ARGB },
    { 1056, 554, 2.0f, juce::Image::ARGB },
    { 1000, 525, 1.5f, juce::Image::RGB },
    { 704, 370, 1.25f, juce::Image::ARGB },
    { 2112, 1108, 1.0f, juce::Image::RGB },
};

// The cache (panel, displays' backdrops and the curve's area) gives the pixels of a direct
// paint: for whole-window paints, and for a display refresh, which repaints only the two
// displays' rectangles.
TEST (EditorPanelCache, CachedAndDirectPaintsAreIdentical)
{
    const auto& cases = cacheCases;

    FedEditor fed (-8.0f, -14.0f);
    auto& editor = fed.editor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height) + " at scale "
                      + std::to_string (c.scale));

        // The previous case left a cache of another size behind.
        editor.setSize (c.width, c.height);

        Inspect::setPanelCacheEnabled (editor, true);
        const auto cached = render (editor, c.scale, c.format);
        const auto cachedAgain = render (editor, c.scale, c.format);

        juce::RectangleList<int> displays;
        displays.add (Inspect::inputVisualizer (editor).getBounds());
        displays.add (Inspect::historyVisualizer (editor).getBounds());
        displays.add (Inspect::outputVisualizer (editor).getBounds());
        const auto tick = render (editor, c.scale, c.format, displays);

        Inspect::setPanelCacheEnabled (editor, false);
        const auto direct = render (editor, c.scale, c.format);

        std::string first;
        EXPECT_EQ (countDifferences (cached, direct, first, rendererRounding), 0) << first;
        EXPECT_EQ (countDifferences (cachedAgain, direct, first, rendererRounding), 0) << first;
        EXPECT_EQ (countDifferencesWithin (tick, direct, displays, juce::AffineTransform::scale (c.scale), first,
                                           rendererRounding), 0)
            << first;

        // Nothing outside the refreshed rectangles is touched.
        EXPECT_EQ (tick.getPixelAt (5, 5), juce::Colour (0x00000000).withAlpha (c.format == juce::Image::RGB ? 1.0f : 0.0f));
    }
}

struct PlacementCase
{
    const char* what;
    int width, height;
    float scaleX, scaleY;
    juce::Point<int> origin;   // the editor's position in its window, before scaling
};

// Windows place the editor with more than a uniform scale: a snapshot whose size is not a whole
// number of pixels at its scale stretches both ways by slightly different factors, and an
// editor that sits inside a frame may start away from the window's origin, even between two
// physical pixels. The cache is rendered with the same stretch and the same fraction of a pixel,
// so it gives the pixels of a direct paint there too, in full and for a display refresh.
TEST (EditorPanelCache, CachedAndDirectPaintsAgreeWhereverTheWindowPlacesTheEditor)
{
    const PlacementCase cases[] = {
        { "snapshot 1000 x 525 at 1.5", 1000, 525, 1.5f, 788.0f / 525.0f, {} },
        { "snapshot 704 x 370 at 1.25", 704, 370, 1.25f, 463.0f / 370.0f, {} },
        { "snapshot 1056 x 555 at 1.75", 1056, 555, 1.75f, 971.0f / 555.0f, {} },
        { "1.5 with the editor at a whole-pixel offset", 1056, 554, 1.5f, 1.5f, { 2, 4 } },
        { "1.5 with the editor between pixels", 1056, 554, 1.5f, 1.5f, { 3, 1 } },
        { "1.25 with the editor between pixels", 1056, 555, 1.25f, 1.25f, { 1, 7 } },
    };

    FedEditor fed (-5.0f, -19.0f);
    auto& editor = fed.editor;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        editor.setSize (c.width, c.height);

        // A snapshot paints the editor itself; otherwise the window paints a frame that holds
        // the editor at the given position.
        juce::Component frame;
        auto& painted = c.origin.isOrigin() ? static_cast<juce::Component&> (editor) : frame;

        if (! c.origin.isOrigin())
        {
            frame.setSize (c.origin.x + c.width, c.origin.y + c.height);
            frame.addAndMakeVisible (editor);
            editor.setTopLeftPosition (c.origin);
        }

        const auto placement = juce::AffineTransform::translation (c.origin.toFloat()).scaled (c.scaleX, c.scaleY);
        const juce::Rectangle<int> window (juce::Point<int>(), editor.getLocalBounds().toFloat().transformedBy (placement)
                                                                    .getBottomRight().toInt() + juce::Point<int> (2, 2));

        auto paintPlaced = [&] (const juce::RectangleList<int>& clip)
        {
            juce::Image image (juce::Image::RGB, window.getWidth(), window.getHeight(), true);
            juce::Graphics g (image);

            if (! clip.isEmpty())
                g.reduceClipRegion (inDevicePixels (clip, placement));

            g.addTransform (juce::AffineTransform::scale (c.scaleX, c.scaleY));
            g.reduceClipRegion (painted.getLocalBounds());   // as a window clips its content
            painted.paintEntireComponent (g, true);
            return image;
        };

        juce::RectangleList<int> displays;
        displays.add (Inspect::inputVisualizer (editor).getBounds());
        displays.add (Inspect::historyVisualizer (editor).getBounds());
        displays.add (Inspect::outputVisualizer (editor).getBounds());

        Inspect::setPanelCacheEnabled (editor, true);
        const auto cached = paintPlaced ({});
        const auto tick = paintPlaced (displays);
        Inspect::setPanelCacheEnabled (editor, false);
        const auto direct = paintPlaced ({});

        frame.removeChildComponent (&editor);
        editor.setTopLeftPosition ({});

        // Gradients and the resampled logo are computed from device positions, so away from
        // the window's origin their rounding may move by a level, in direct paints as well.
        const int tolerance = std::max (c.origin.isOrigin() ? 0 : 2, rendererRounding);

        // Every pixel of the window, the editor's partly covered edges included.
        const juce::RectangleList<int> wholeWindow (window);
        std::string first;
        EXPECT_EQ (countDifferencesWithin (cached, direct, wholeWindow, {}, first, tolerance), 0) << first;
        EXPECT_EQ (countDifferencesWithin (tick, direct, displays, placement, first, tolerance), 0) << first;
    }
}

void setPlain (VexaltAudioProcessor& p, const char* id, float plainValue)
{
    p.apvts.getParameter (id)->setValueNotifyingHost (p.apvts.getParameterRange (id).convertTo0to1 (plainValue));
}

struct TickStep
{
    const char* what;
    float inputDb, outputDb, thresholdDb, ratio, kneeDb;
};

// Levels, threshold, ratio and knee as they move between refresh ticks: the curve settings
// stay put, change one at a time, return to earlier values and reach the ends of their ranges.
const TickStep tickSteps[] = {
    { "opening levels", -8.0f, -14.0f, -10.0f, 2.0f, 0.0f },
    { "levels move, curve stays", -3.0f, -21.0f, -10.0f, 2.0f, 0.0f },
    { "threshold moves", -3.0f, -21.0f, -24.0f, 2.0f, 0.0f },
    { "ratio moves", -40.0f, -44.0f, -24.0f, 6.5f, 0.0f },
    { "knee widens", -40.0f, -44.0f, -24.0f, 6.5f, 18.0f },
    { "all at their limits", 0.0f, -0.5f, -30.0f, 10.0f, 24.0f },
    { "level only, peaks held", -50.0f, -52.0f, -30.0f, 10.0f, 24.0f },
    { "back to the first curve", -12.0f, -30.0f, -10.0f, 2.0f, 0.0f },
    { "threshold above 0 dB: unity", -20.0f, -20.0f, 10.0f, 1.5f, 6.0f },
};

// A window that keeps its pixels between ticks, as a host's backing store does: painted in
// full once, then only what a tick repaints, over the cache. Beside it an editor without the
// cache paints everything afresh from the same feed; every pixel of the two windows must
// agree, also after a resize drops the cache.
TEST (EditorPanelCache, TicksOverTheCacheMatchDirectPaintsWhileLevelsAndCurveMove)
{
    const auto& cases = cacheCases;

    VexaltAudioProcessor cachedProcessor, directProcessor;
    Editor cached (cachedProcessor), direct (directProcessor);
    Inspect::setPanelCacheEnabled (direct, false);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height) + " at scale "
                      + std::to_string (c.scale));

        cached.setSize (c.width, c.height);
        direct.setSize (c.width, c.height);

        // What a tick repaints: the three displays, and the threshold and ratio knobs and the
        // knee bar, which follow their parameters.
        juce::RectangleList<int> repainted;
        repainted.add (Inspect::inputVisualizer (cached).getBounds());
        repainted.add (Inspect::historyVisualizer (cached).getBounds());
        repainted.add (Inspect::outputVisualizer (cached).getBounds());
        repainted.add (Inspect::kneeSlider (cached).getBounds());
        repainted.add (Inspect::knob (cached, 0).getBounds());
        repainted.add (Inspect::knob (cached, 1).getBounds());

        auto window = render (cached, c.scale, c.format);

        for (const auto& step : tickSteps)
        {
            SCOPED_TRACE (step.what);

            for (auto* p : { &cachedProcessor, &directProcessor })
            {
                p->inputLevelDb.store (step.inputDb);
                p->outputLevelDb.store (step.outputDb);
                setPlain (*p, "threshold", step.thresholdDb);
                setPlain (*p, "ratio", step.ratio);
                setPlain (*p, "knee", step.kneeDb);
            }

            cached.timerCallback();
            direct.timerCallback();
            ASSERT_NEAR (Inspect::inputVisualizer (cached).curveThresholdDb, step.thresholdDb, 1.0e-3f);
            ASSERT_NEAR (Inspect::inputVisualizer (cached).curveRatio, step.ratio, 1.0e-3f);
            ASSERT_NEAR (Inspect::inputVisualizer (cached).curveKneeDb, step.kneeDb, 1.0e-3f);
            ASSERT_EQ (Inspect::outputVisualizer (cached).gainReductionDb,
                       Inspect::outputVisualizer (direct).gainReductionDb);

            paintInto (window, cached, c.scale, repainted);
            const auto expected = render (direct, c.scale, c.format);

            std::string first;
            EXPECT_EQ (countDifferences (window, expected, first, rendererRounding), 0) << first;
        }
    }
}


int looktestCountDiffering (const juce::Image& a, const juce::Image& b)
{
    int differences = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differences += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return differences;
}

//==============================================================================
// Knee, auto release, lookahead and stereo mode

// The knee and lookahead bars are bound like the link bar: a host's change moves the bar, a
// drag moves the parameter, in the parameter's own units; each bar writes its caption, value
// and unit.
TEST (EditorControls, KneeAndLookaheadBarsAreBoundToTheirParameters)
{
    struct BarCase
    {
        const char* id;
        juce::Slider& (*bar) (Editor&);
        const char* caption;
        const char* unit;
        double maximum, dragTo;
    };
    const BarCase cases[] = {
        { "knee", &Inspect::kneeSlider, "KNEE", "dB", 24.0, 9.5 },
        { "lookahead", &Inspect::lookaheadSlider, "LOOKAHEAD", "ms", 10.0, 2.5 },
    };

    VexaltAudioProcessor processor;
    Editor editor (processor);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& bar = c.bar (editor);
        EXPECT_EQ (bar.getSliderStyle(), juce::Slider::LinearBar);
        EXPECT_DOUBLE_EQ (bar.getMinimum(), 0.0);
        EXPECT_DOUBLE_EQ (bar.getMaximum(), c.maximum);
        EXPECT_DOUBLE_EQ (bar.getValue(), 0.0);
        EXPECT_EQ (bar.getProperties()[Editor::StudioLookAndFeel::barCaptionProperty].toString(), c.caption);
        EXPECT_EQ (bar.getProperties()[Editor::StudioLookAndFeel::barUnitProperty].toString(), c.unit);

        setNormalised (processor, c.id, 0.25f);
        EXPECT_FLOAT_EQ ((float) bar.getValue(), processor.apvts.getRawParameterValue (c.id)->load());
        EXPECT_NEAR (bar.getValue(), 0.25 * c.maximum, 0.051);

        bar.setValue (c.dragTo, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (c.id)->load(), (float) c.dragTo);
    }
}

// The stereo selector lists the parameter's choices and moves it; a host's change shows.
TEST (EditorControls, StereoSelectorIsBoundToTheParameter)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    auto& stereo = Inspect::stereoSelector (editor);

    ASSERT_EQ (stereo.getNumItems(), vexalt::parameters::stereoModeChoiceCount);
    EXPECT_EQ (stereo.getItemText (0), "L/R");
    EXPECT_EQ (stereo.getItemText (1), "M/S");
    EXPECT_EQ (stereo.getText(), "L/R");

    stereo.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (processor.apvts.getRawParameterValue ("stereo")->load(), 1.0f);

    setNormalised (processor, "stereo", 0.0f);
    EXPECT_EQ (stereo.getText(), "L/R");
    setNormalised (processor, "stereo", 1.0f);
    EXPECT_EQ (stereo.getText(), "M/S");
}

// The auto-release switch shows the raw value within a tick, without writing back, and writes
// 1 and 0 when clicked; the Release knob reads AUTO and is drawn dimmed while it is on,
// whichever side moved the switch, and shows its value again when it goes off.
TEST (EditorControls, AutoReleaseSwitchAndTheReleaseKnobFollowTheParameter)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    editor.setSize (1408, 739);
    auto& autoRelease = Inspect::autoReleaseButton (editor);
    auto& release = Inspect::knob (editor, vexalt::parameters::release);
    auto* valueBox = dynamic_cast<juce::Label*> (release.getChildComponent (0));
    ASSERT_NE (valueBox, nullptr);

    auto knobPixels = [&]
    {
        juce::Image image (juce::Image::ARGB, release.getWidth(), release.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xFFBEC4CC));
        release.paintEntireComponent (g, false);
        return image;
    };

    const auto inUse = knobPixels();

    EXPECT_FALSE (autoRelease.getToggleState());
    EXPECT_TRUE (release.isInUse());
    EXPECT_EQ (valueBox->getText(), "600");

    struct Step
    {
        const char* how;
        bool on;
    };

    for (const auto& step : { Step { "host on", true }, Step { "host off", false }, Step { "click on", true },
                              Step { "click off", false } })
    {
        SCOPED_TRACE (step.how);

        if (juce::String (step.how).startsWith ("host"))
        {
            ParameterWriteLog log (processor);
            setNormalised (processor, "autorelease", step.on ? 1.0f : 0.0f);
            EXPECT_NE (autoRelease.getToggleState(), step.on);   // not before the tick
            editor.timerCallback();
            EXPECT_EQ (log.writes.size(), 1u);   // the host's own write, no echo
        }
        else
        {
            ParameterWriteLog log (processor);
            autoRelease.setToggleState (step.on, juce::sendNotificationSync);   // what a click does
            ASSERT_EQ (log.writes.size(), 1u);
            EXPECT_EQ (log.writes[0].id, "autorelease");
            EXPECT_EQ (log.writes[0].normalisedValue, step.on ? 1.0f : 0.0f);
            editor.timerCallback();
        }

        EXPECT_EQ (autoRelease.getToggleState(), step.on);
        EXPECT_EQ (release.isInUse(), ! step.on);
        EXPECT_EQ (valueBox->getText(), step.on ? "AUTO" : "600");

        // Dimmed, the knob's body and ring fade into the plate; back in use it is drawn as before.
        const int differing = looktestCountDiffering (inUse, knobPixels());

        if (step.on)
        {
            EXPECT_GT (differing, release.getWidth() * release.getWidth() / 5);
        }
        else
        {
            EXPECT_EQ (differing, 0);
        }
    }

    // While it is not in use the knob still holds its setting for when auto release goes off.
    setNormalised (processor, "autorelease", 1.0f);
    editor.timerCallback();
    release.setValue (300.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("release")->load(), 300.0f);
    EXPECT_EQ (valueBox->getText(), "AUTO");
    setNormalised (processor, "autorelease", 0.0f);
    editor.timerCallback();
    EXPECT_EQ (valueBox->getText(), "300");
}

// The knee and lookahead bars, the stereo selector and the auto-release switch sit in the
// header's left half, clear of each other, the title, the logo badge and everything else in
// the header, at every size; the stereo choices fit their box.
TEST (EditorLayout, LeftHeaderControlsAreClearOfEachOtherAtEverySize)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);

    atEveryWindowSize (editor, [&editor] (float s)
    {
        const juce::Rectangle<int> header[] = {
            Inspect::kneeSlider (editor).getBounds(),      Inspect::lookaheadSlider (editor).getBounds(),
            Inspect::stereoSelector (editor).getBounds(),  Inspect::autoReleaseButton (editor).getBounds(),
            Inspect::presetSelector (editor).getBounds(),  Inspect::bypassButton (editor).getBounds(),
            Inspect::keyButton (editor).getBounds(),       Inspect::linkSlider (editor).getBounds(),
            Inspect::qualitySelector (editor).getBounds(),
        };

        // The badge's ring (x 638 to 770) and the title's line (to y 114, x 92 to 470).
        const auto badge = juce::Rectangle<float> (638.0f, 37.0f, 132.0f, 134.0f) * s;
        const auto title = juce::Rectangle<float> (92.0f, 48.0f, 378.0f, 66.0f) * s;

        for (size_t i = 0; i < 4; ++i)
        {
            const auto& r = header[i];
            EXPECT_GE (r.getY(), (int) (28.0f * s));
            EXPECT_LE (r.getBottom(), (int) (170.0f * s) + 1);   // above the groove
            EXPECT_LE ((float) r.getRight(), badge.getX());
            EXPECT_FALSE (r.toFloat().intersects (title)) << i;

            for (size_t j = 0; j < std::size (header); ++j)
                EXPECT_TRUE (i == j || ! r.intersects (header[j])) << i << " meets " << j;
        }

        // The stereo selector lines up with the quality selector and the auto-release lamp
        // with the bypass lamp; the second row ends under the lamp.
        const auto stereo = header[2], lamp = header[3];
        EXPECT_EQ (stereo.getY(), Inspect::qualitySelector (editor).getY());
        EXPECT_EQ (stereo.getHeight(), Inspect::qualitySelector (editor).getHeight());
        EXPECT_EQ (lamp.getY(), Inspect::bypassButton (editor).getY());
        EXPECT_EQ (lamp.getWidth(), Inspect::bypassButton (editor).getWidth());
        EXPECT_NEAR (stereo.getRight(), lamp.getRight(), 1);
        EXPECT_EQ (header[0].getY(), Inspect::linkSlider (editor).getY());
        EXPECT_EQ (header[1].getY(), Inspect::linkSlider (editor).getY());

        auto& lf = dynamic_cast<Editor::StudioLookAndFeel&> (editor.getLookAndFeel());
        for (const auto* choice : vexalt::parameters::stereoModeChoices)
            EXPECT_LT (vexalt::compat::stringWidth (lf.getComboBoxFont (Inspect::stereoSelector (editor)), choice),
                       (float) stereo.getWidth() - 30.0f)
                << choice;
    });
}

// The history keeps one entry per tick: the input and output levels and the reduction, which
// is the input-to-output difference, or with the key in use the reduction the curve (knee
// included) gives the key's level; the needle aims at the same reduction.
TEST (EditorTimer, HistoryRecordsEveryTick)
{
    VexaltAudioProcessor processor;
    Editor editor (processor);
    const auto& history = Inspect::historyVisualizer (editor).history;
    auto& output = Inspect::outputVisualizer (editor);
    EXPECT_EQ (history.size(), 0);

    setCurve (processor, -22.0f, 4.0f);
    setPlain (processor, "knee", 20.0f);

    struct Tick
    {
        float inputDb, outputDb, keyDb;
        bool keyed;
        float reductionDb;
    };
    const Tick ticks[] = {
        { -10.0f, -16.0f, -100.0f, false, 6.0f },
        { -30.0f, -28.0f, -100.0f, false, 0.0f },   // louder out than in: no reduction
        { -40.0f, -50.0f, -22.0f, true, 1.875f },   // at the threshold, inside the 20 dB knee: 0.75 x 10^2 / 40
        { -40.0f, -50.0f, -2.0f, true, 15.0f },     // 20 dB over, beyond the knee, at 4 : 1
        { -40.0f, -50.0f, -33.0f, true, 0.0f },     // below the knee
    };

    float needle = 0.0f;

    for (size_t i = 0; i < std::size (ticks); ++i)
    {
        const auto& t = ticks[i];
        processor.inputLevelDb.store (t.inputDb);
        processor.outputLevelDb.store (t.outputDb);
        processor.keyLevelDb.store (t.keyDb);
        processor.keyInUse.store (t.keyed);
        editor.timerCallback();

        ASSERT_EQ (history.size(), (int) i + 1);
        const auto& newest = history[(int) i];
        EXPECT_EQ (newest.inputDb, t.inputDb) << i;
        EXPECT_EQ (newest.outputDb, t.outputDb) << i;
        EXPECT_NEAR (newest.reductionDb, t.reductionDb, 1.0e-4f) << i;

        needle += 0.3f * (t.reductionDb - needle);
        EXPECT_NEAR (output.gainReductionDb, needle, 1.0e-4f) << i;
    }

    // Five seconds of ticks fill it; later ticks push the oldest out.
    for (int i = 0; i < Editor::Visualizer::History::capacity + 7; ++i)
        editor.timerCallback();

    EXPECT_EQ (history.size(), Editor::Visualizer::History::capacity);
    EXPECT_EQ (Editor::Visualizer::History::capacity, 5 * 30);
}


// The whole editor with the header's left-half controls moved and a history of a level that
// swells and falls back, written for a person to look at (at the three sizes of the README's
// checks); each moved control and the history look different from a fresh editor's.
TEST (EditorRenders, WritesTheEditorWithKneeAutoReleaseAndAMovingHistory)
{
    VexaltAudioProcessor fresh, moved;
    Editor freshEditor (fresh), movedEditor (moved);
    setCurve (moved, -24.0f, 4.0f);
    setPlain (moved, "knee", 12.0f);
    setPlain (moved, "lookahead", 3.5f);
    setNormalised (moved, "autorelease", 1.0f);
    setNormalised (moved, "stereo", 1.0f);

    for (int tick = 0; tick < Editor::Visualizer::History::capacity; ++tick)
    {
        // Two swells a second apart, compressed by the curve above the threshold.
        const float swell = std::sin (juce::MathConstants<float>::pi * (float) (tick % 60) / 60.0f);
        const float inputDb = -36.0f + 32.0f * swell;
        const float reduction = Editor::Visualizer::curveReductionDb (inputDb, -24.0f, 4.0f, 12.0f);
        moved.inputLevelDb.store (inputDb);
        moved.outputLevelDb.store (inputDb - reduction);
        movedEditor.timerCallback();
        freshEditor.timerCallback();
    }

    for (const int width : { 704, 1408, 2112 })
    {
        SCOPED_TRACE (width);
        const int height = (int) std::lround (width * 739.0 / 1408.0);
        freshEditor.setSize (width, height);
        movedEditor.setSize (width, height);
        const auto before = render (freshEditor, 1.0f, juce::Image::RGB);
        const auto after = render (movedEditor, 1.0f, juce::Image::RGB);
        looktest::saveRender (after, "editor-moved-" + juce::String (width));

        for (auto* control : { &Inspect::kneeSlider (movedEditor), &Inspect::lookaheadSlider (movedEditor),
                               static_cast<juce::Slider*> (&Inspect::knob (movedEditor, vexalt::parameters::release)) })
        {
            const auto r = control->getBounds();
            EXPECT_GT (looktestCountDiffering (before.getClippedImage (r), after.getClippedImage (r)), r.getWidth()) << control->getTooltip();
        }

        for (const auto r : { Inspect::autoReleaseButton (movedEditor).getBounds(), Inspect::stereoSelector (movedEditor).getBounds(),
                              Inspect::historyVisualizer (movedEditor).getBounds() })
            EXPECT_GT (looktestCountDiffering (before.getClippedImage (r), after.getClippedImage (r)), r.getWidth()) << r.toString();
    }
}

} // namespace
