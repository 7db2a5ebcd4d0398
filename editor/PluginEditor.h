#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "PluginProcessor.h"

#include <array>
#include <memory>
#include <optional>

/**
    The studio panel: brushed faceplate, logo badge, preset selector, lamp switches, compact
    bars and short selectors in the header, eight bound knobs and the glass screen with its
    three displays (transfer curve, gain-reduction history, meters), laid out in a 1408 x 739
    design space and scaled to the window.
*/
class VexaltAudioProcessorEditor : public juce::AudioProcessorEditor,
                                   public juce::Timer
{
public:
    //==========================================================================
    // Custom drawing of the knobs, value boxes, bypass switch and preset selector.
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

        juce::Font getComboBoxFont (juce::ComboBox&) override;

        juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

        /** The compact bars of the header (LINK, KNEE, LOOKAHEAD): a recessed track, an
            accent fill up to the value and the caption with the value written across it. */
        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                               float sliderPos, float minSliderPos, float maxSliderPos,
                               juce::Slider::SliderStyle, juce::Slider&) override;
        // A short selector's width at the opening window size (see getComboBoxFont).
        static inline const juce::Identifier openingWidthProperty { "openingWidth" };

        // A bar's caption, unit and decimals of its value ("LINK", "%", 0).
        static inline const juce::Identifier barCaptionProperty { "barCaption" };
        static inline const juce::Identifier barUnitProperty { "barUnit" };
        static inline const juce::Identifier barDecimalsProperty { "barDecimals" };
    };

    //==========================================================================
    /** A knob that can show that its parameter is not in use (the release under auto
        release): drawn dimmed, its value box reading a word instead of the value. */
    class Knob : public juce::Slider
    {
    public:
        /** Empty: in use, the value box shows the value. */
        void setStandInText (const juce::String& text);
        const juce::String& getStandInText() const noexcept { return standInText; }
        bool isInUse() const noexcept { return standInText.isEmpty(); }

        juce::String getTextFromValue (double value) override;

    private:
        juce::String standInText;
    };

    //==========================================================================
    // The three displays on the glass screen.
    class Visualizer : public juce::Component
    {
    public:
        enum class Mode : int { transferCurve = 0, meters = 1, history = 2 };

        /** The last few seconds of levels, one entry per refresh tick, oldest first: a fixed
            ring, allocated with the display and written on the message thread only. */
        class History
        {
        public:
            struct Entry
            {
                float inputDb, outputDb, reductionDb;
            };

            static constexpr int ticksPerSecond = 30;   // the editor's refresh rate
            static constexpr int seconds = 5;
            static constexpr int capacity = ticksPerSecond * seconds;

            void push (Entry e) noexcept;
            void clear() noexcept { count = 0; next = 0; }
            int size() const noexcept { return count; }

            /** Entry i, 0 being the oldest held and size() - 1 the newest. */
            const Entry& operator[] (int i) const noexcept;

        private:
            std::array<Entry, capacity> entries {};
            int next = 0, count = 0;
        };

        explicit Visualizer (Mode m);
        ~Visualizer() override = default;

        /** The backdrop and the curve's area, unless a parent has painted them already,
            then the live part. */
        void paint (juce::Graphics&) override;

        /** What depends only on the size: the background, and the grid, numbers and unity
            line of the plot or the meter's face with its scale and legends. */
        void paintBackdrop (juce::Graphics&);

        /** The shaded area under the transfer curve, which changes only with the size, the
            threshold, the ratio and the knee; nothing in the other modes. Drawn over the backdrop. */
        void paintCurveArea (juce::Graphics&);

        /** What follows the levels, drawn over the curve's area: the curve, its threshold
            marker and dot, or the needle, the bars, their peaks and scale, or the history's
            traces. */
        void paintLive (juce::Graphics&);

        /** Peak-hold rule for one (peak, hold) pair, run once per timer tick. */
        static void updatePeak (float& peak, int& hold, float value) noexcept;

        /** One tick of the needle smoothing: the target is the input-to-output
            level difference clamped to 0..20 dB (a non-number counts as 0). */
        static float smoothGainReduction (float current, float inputDb, float outputDb) noexcept;

        /** The reduction the target of smoothGainReduction stands for: the input-to-output
            level difference, 0 or more (a non-number counts as 0), unclamped. */
        static float levelReductionDb (float inputDb, float outputDb) noexcept;

        /** The reduction the transfer curve gives a detector level (the gain law of
            dsp/GainLaw.h with the knee), 0 or more; 0 for a ratio of 0 or less. */
        static float curveReductionDb (float detectorDb, float thresholdDb, float ratio, float kneeDb) noexcept;

        const Mode mode;
        float levelDb = -60.0f;
        float secondLevelDb = -60.0f;
        float peakDb = -60.0f;
        float secondPeakDb = -60.0f;
        int peakHoldTicks = 0;
        int secondPeakHoldTicks = 0;
        float curveThresholdDb = -10.0f;
        float curveRatio = 2.0f;
        float curveKneeDb = 0.0f;
        float gainReductionDb = 0.0f;
        History history;

        /** How much a parent paints beneath this component itself (from its own image cache)
            before the component paints; paint() draws the rest. */
        enum class PaintedByParent : int { nothing, backdrop, backdropAndCurveArea };
        PaintedByParent paintedByParent = PaintedByParent::nothing;

    private:
        void paintPlotBackdrop (juce::Graphics&);
        void paintLiveCurve (juce::Graphics&);
        void paintMeterBackdrop (juce::Graphics&);
        void paintLiveMeters (juce::Graphics&);
        void paintHistoryBackdrop (juce::Graphics&);
        void paintLiveHistory (juce::Graphics&);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Visualizer)
    };

    //==========================================================================
    // Composition, layout and the refresh timer.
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
    juce::ToggleButton keyButton { "KEY" };
    juce::Slider linkSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> linkAttachment;
    juce::ComboBox qualitySelector;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> qualityAttachment;
    juce::Slider kneeSlider, lookaheadSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> kneeAttachment, lookaheadAttachment;
    juce::ToggleButton autoReleaseButton { "AUTO REL" };
    juce::ComboBox stereoSelector;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> stereoAttachment;
    std::array<Knob, 8> knobs;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, 8> knobAttachments;
    Visualizer inputVisualizer { Visualizer::Mode::transferCurve };
    Visualizer historyVisualizer { Visualizer::Mode::history };
    Visualizer outputVisualizer { Visualizer::Mode::meters };

    // The panel never changes between resizes, but the displays are not opaque, so every
    // display refresh repaints the panel behind them: it is rendered once per size and
    // placement in the window's pixels, together with the displays' own static backdrops,
    // and then copied.
    juce::Image panelCache;
    juce::AffineTransform panelCacheTransform;   // from editor to cache pixels
    bool panelCacheEnabled = true;

    // The area under the transfer curve changes only with the threshold, ratio and knee, so it is
    // cached too, over the input display's backdrop in panelCache. The cache pixels beneath
    // it are kept aside to redraw it on a change.
    juce::Image curveAreaUnderlay;
    juce::Rectangle<int> curveAreaUnderlayBounds;   // in cache pixels
    bool curveAreaCached = false;
    float cachedCurveThresholdDb = 0.0f;
    float cachedCurveRatio = 0.0f;
    float cachedCurveKneeDb = 0.0f;

    void paintPanel (juce::Graphics&);
    std::optional<juce::AffineTransform> cachePlacement (juce::Graphics&);
    void renderPanelCache (const juce::AffineTransform& toCache);
    void updateCachedCurveArea();
    void showReleaseInUse (bool inUse);

    // Without the cache every display paints all of itself again.
    void setPanelCacheEnabled (bool enabled);

    // Lets the tests and benchmarks reach the controls and switch the panel cache.
    friend struct VexaltEditorInspector;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VexaltAudioProcessorEditor)
};
