#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"

#include <array>
#include <memory>

/**
    The studio panel: brushed faceplate, logo badge, preset selector, lamp bypass
    switch, eight bound knobs and the glass screen with its two displays, laid out in
    a 1408 x 739 design space and scaled to the window.
*/
class VexaltAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    //==========================================================================
    // Section owned by the look-and-feel work.
    class StudioLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        StudioLookAndFeel();
        ~StudioLookAndFeel() override = default;

        void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                           int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPosProportional, float rotaryStartAngle,
                               float rotaryEndAngle, juce::Slider&) override;

        juce::Label* createSliderTextBox (juce::Slider&) override;

        juce::Label* createComboBoxTextBox (juce::ComboBox&) override;

        juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
    };

    //==========================================================================
    // Section owned by the Visualizer work.
    class Visualizer : public juce::Component
    {
    public:
        enum class Mode : int { transferCurve = 0, meters = 1 };

        explicit Visualizer (Mode m);
        ~Visualizer() override = default;

        void paint (juce::Graphics&) override;

        /** Peak-hold rule for one (peak, hold) pair, run once per timer tick. */
        static void updatePeak (float& peak, int& hold, float value) noexcept;

        /** One tick of the needle smoothing: the target is the input-to-output
            level difference clamped to 0..20 dB (a non-number counts as 0). */
        static float smoothGainReduction (float current, float inputDb, float outputDb) noexcept;

        const Mode mode;
        float levelDb = -60.0f;
        float secondLevelDb = -60.0f;
        float peakDb = -60.0f;
        float secondPeakDb = -60.0f;
        int peakHoldTicks = 0;
        int secondPeakHoldTicks = 0;
        float curveThresholdDb = -10.0f;
        float curveRatio = 2.0f;
        float gainReductionDb = 0.0f;

    private:
        void paintTransferCurve (juce::Graphics&);
        void paintMeters (juce::Graphics&);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Visualizer)
    };

    //==========================================================================
    // Section owned by the editor composition work.
    explicit VexaltAudioProcessorEditor (VexaltAudioProcessor&);
    ~VexaltAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    VexaltAudioProcessor& processorRef;
    StudioLookAndFeel studioLookAndFeel;
    juce::Image logoImage;
    juce::ComboBox presetSelector;
    juce::ToggleButton bypassButton { "BYPASS" };
    std::array<juce::Slider, 8> knobs;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 8> knobAttachments;
    Visualizer inputVisualizer { Visualizer::Mode::transferCurve };
    Visualizer outputVisualizer { Visualizer::Mode::meters };

    // The panel never changes between resizes, but the displays are not opaque, so every
    // display refresh repaints the panel behind them: it is rendered once per size and
    // pixel scale and then copied.
    juce::Image panelCache;
    float panelCacheScale = 0.0f;
    bool panelCacheEnabled = true;

    void paintPanel (juce::Graphics&);

    // Lets the tests and benchmarks reach the controls and switch the panel cache.
    friend struct VexaltEditorInspector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexaltAudioProcessorEditor)
};
