#include "JuceCompat.h"
#include "PluginEditor.h"

#include "BinaryData.h"

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

namespace
{
// Knob parameters (every parameter but "bypass", in the table's order) and their
// captions, indexed alike.
constexpr auto ids = []
{
    std::array<const char*, 8> knobIds {};
    for (size_t i = 0; i < knobIds.size(); ++i)
        knobIds[i] = vexalt::parameters::table[i].id;
    return knobIds;
}();
static_assert (vexalt::parameters::bypass == 8, "the knobs are the parameters before \"bypass\"");
const char* const names[8] = { "THRESHOLD", "RATIO", "ATTACK", "RELEASE", "SC HPF", "DRIVE", "MIX", "OUTPUT" };

// Selector item i (ID i + 1) stands for factory program i: "01  Master Bus Classic Glue".
juce::StringArray presetItemTexts (juce::AudioProcessor& processor)
{
    juce::StringArray texts;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        texts.add (juce::String (i + 1).paddedLeft ('0', 2) + "  " + processor.getProgramName (i));
    return texts;
}

// Everything is laid out and painted in this design space and scaled to the window.
constexpr float designWidth = 1408.0f;
constexpr float designHeight = 739.0f;

constexpr int initialWidth = 1056;
constexpr int initialHeight = 554;
constexpr int minWidth = 704;
constexpr int minHeight = 370;
constexpr int maxWidth = 2112;
constexpr int maxHeight = 1108;

// The quality selector: where it sits in the design space, and its width at the opening size.
constexpr float qualityX = 1066.0f, qualityY = 118.0f, qualityW = 112.0f, qualityH = 32.0f;
constexpr float qualityOpeningWidth = qualityW * (float) initialWidth / designWidth;

// The header's left half mirrors the right: the auto-release switch in the first row beside
// the badge, the knee and lookahead bars and the stereo selector in the second, ending under it.
constexpr float autoReleaseX = 584.0f, autoReleaseY = 60.0f, lampSize = 38.0f;
constexpr float stereoX = 510.0f, stereoW = 112.0f;
constexpr float stereoOpeningWidth = stereoW * (float) initialWidth / designWidth;

// The three displays on the glass screen: the transfer curve, the history, the meters.
constexpr float displayY = 212.0f, displayH = 284.0f;
constexpr float curveX = 80.0f, curveW = 340.0f;
constexpr float historyX = 452.0f, historyW = 344.0f;
constexpr float metersX = 824.0f, metersW = 504.0f;

constexpr float knobCentreFirst = 144.0f;
constexpr float knobCentreSpacing = 160.0f;
constexpr float knobWidth = 120.0f;

const juce::Colour accent { 0xFFFF8A00 };

juce::Rectangle<float> area (float x, float y, float w, float h) noexcept
{
    return { x, y, w, h };
}

juce::Font boldFont (float height)
{
    return vexalt::compat::font (height, juce::Font::bold);
}

// Scales a design-space length and truncates it toward zero.
int scaled (float designValue, float scale) noexcept
{
    return (int) (designValue * scale);
}

// Where a window puts the editor's pixels, found from public facts: the editor's place and
// transform within its top-level component, and the physical pixel scale of the context.
// A window paints its top-level component from a whole device pixel at its display's scale.
// A snapshot (Component::createComponentSnapshot) instead stretches each axis so that the
// component covers a whole number of pixels; the context then reports the geometric mean of
// the two factors, and the pair that rounds the top-level size to whole pixels and has that
// mean is taken.
juce::AffineTransform windowPlacement (const juce::Component& editor, float physicalPixelScale)
{
    const auto* top = editor.getTopLevelComponent();
    const auto origin = top->getLocalPoint (&editor, juce::Point<float>());
    const auto xAxis = top->getLocalPoint (&editor, juce::Point<float> (1.0f, 0.0f)) - origin;
    const auto yAxis = top->getLocalPoint (&editor, juce::Point<float> (0.0f, 1.0f)) - origin;

    auto toTop = juce::AffineTransform (xAxis.x, yAxis.x, origin.x, xAxis.y, yAxis.y, origin.y);
    auto topSize = top->getLocalBounds().toFloat();

    if (top->isTransformed())
    {
        toTop = toTop.followedBy (top->getTransform());
        topSize = topSize.transformedBy (top->getTransform());
    }

    const float windowScale = physicalPixelScale / std::sqrt (std::abs (toTop.getDeterminant()));
    const float stretchX = std::round (windowScale * topSize.getWidth()) / topSize.getWidth();
    const float stretchY = std::round (windowScale * topSize.getHeight()) / topSize.getHeight();

    if (std::isfinite (stretchX) && std::isfinite (stretchY)
        && std::abs (std::sqrt (stretchX * stretchY) - windowScale) <= 1.0e-5f * windowScale)
        return toTop.scaled (stretchX, stretchY);

    return toTop.scaled (windowScale);
}

// Paints one layer of a child into its parent's graphics as the framework paints the child
// itself: clipped to the child's bounds, with the origin moved to its position.
template <typename PaintLayer>
void paintAsChild (juce::Graphics& g, juce::Component& child, PaintLayer&& paintLayer)
{
    if (! child.isVisible())
        return;

    juce::Graphics::ScopedSaveState childState (g);

    if (g.reduceClipRegion (child.getBounds()))
    {
        g.setOrigin (child.getPosition());
        paintLayer (g);
    }
}

// Copies a block of pixels unchanged between two images of the same pixel format.
void copyPixels (const juce::Image& source, juce::Rectangle<int> sourceArea, juce::Image& destination,
                 juce::Point<int> destinationPosition)
{
    jassert (source.getFormat() == destination.getFormat());

    const juce::Image::BitmapData from (source, sourceArea.getX(), sourceArea.getY(), sourceArea.getWidth(),
                                        sourceArea.getHeight());
    juce::Image::BitmapData to (destination, destinationPosition.x, destinationPosition.y, sourceArea.getWidth(),
                                sourceArea.getHeight(), juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < sourceArea.getHeight(); ++y)
        std::memcpy (to.getLinePointer (y), from.getLinePointer (y), (size_t) (sourceArea.getWidth() * from.pixelStride));
}

void drawScrew (juce::Graphics& g, float cx, float cy)
{
    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (cx - 6.5f, cy - 5.0f, 13.0f, 13.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFD4D9E0), cx - 2.0f, cy - 2.0f,
                                             juce::Colour (0xFF5C636D), cx + 5.0f, cy + 5.0f, true));
    g.fillEllipse (cx - 6.5f, cy - 6.5f, 13.0f, 13.0f);

    g.setColour (juce::Colour (0xFF2A2E35));
    g.drawLine (cx - 4.5f, cy - 1.5f, cx + 4.5f, cy + 1.5f, 1.4f);
}
} // namespace

//==============================================================================
juce::AudioProcessorEditor* VexaltAudioProcessor::createEditor()
{
    return new VexaltAudioProcessorEditor (*this);
}

VexaltAudioProcessorEditor::VexaltAudioProcessorEditor (VexaltAudioProcessor& p)
    : AudioProcessorEditor (p), processorRef (p)
{
    // The size comes from the resource compiler, so a redrawn logo of another size still decodes.
    logoImage = juce::ImageCache::getFromMemory (BinaryData::orlumen_logo_png, BinaryData::orlumen_logo_pngSize);

    setLookAndFeel (&studioLookAndFeel);
    setResizable (true, true);
    setResizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    getConstrainer()->setFixedAspectRatio (1408.0 / 739.0);

    // The panel covers every pixel, so nothing behind the editor needs repainting.
    setOpaque (true);
    setSize (initialWidth, initialHeight);

    // JUCE 7 does not tell a child about the look-and-feel it inherits when it is added, so
    // the sub-components built from it (the knobs' value boxes, the selector's label and
    // colours) are rebuilt here with the studio look.
    auto show = [this] (juce::Component& child)
    {
        addAndMakeVisible (child);
        child.sendLookAndFeelChange();
    };

    // Preset selector.
    presetSelector.addItemList (presetItemTexts (processorRef), 1);

    presetSelector.setSelectedItemIndex (processorRef.getCurrentProgram(), juce::dontSendNotification);
    presetSelector.onChange = [this] { processorRef.setCurrentProgram (presetSelector.getSelectedItemIndex()); };
    show (presetSelector);

    // Bypass switch: written by hand, since a button attachment would add change gestures.
    if (auto* bypass = processorRef.apvts.getRawParameterValue ("bypass"))
        bypassButton.setToggleState (bypass->load() > 0.5f, juce::dontSendNotification);

    bypassButton.onClick = [this]
    {
        if (auto* bypass = processorRef.apvts.getParameter ("bypass"))
            bypass->setValueNotifyingHost (bypassButton.getToggleState() ? 1.0f : 0.0f);
    };
    show (bypassButton);

    // Key switch, written by hand like the bypass switch; the link bar is bound.
    if (auto* key = processorRef.apvts.getRawParameterValue ("key"))
        keyButton.setToggleState (key->load() > vexalt::parameters::switchOnAbove, juce::dontSendNotification);

    keyButton.onClick = [this]
    {
        if (auto* key = processorRef.apvts.getParameter ("key"))
            key->setValueNotifyingHost (keyButton.getToggleState() ? 1.0f : 0.0f);
    };
    show (keyButton);

    linkSlider.setSliderStyle (juce::Slider::LinearBar);
    linkSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    linkSlider.setTooltip ("STEREO LINK");
    linkSlider.getProperties().set (StudioLookAndFeel::barCaptionProperty, "LINK");
    linkSlider.getProperties().set (StudioLookAndFeel::barUnitProperty, "%");
    linkSlider.getProperties().set (StudioLookAndFeel::barDecimalsProperty, 0);
    show (linkSlider);
    linkAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, "link",
                                                                                            linkSlider);

    // The short selectors: one item per choice, in order, as the attachment expects.
    auto makeSelector = [&] (juce::ComboBox& selector, vexalt::parameters::Index index, float openingWidth,
                             std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>& attachment)
    {
        for (int c = 0; c < vexalt::parameters::choiceCountOf (index); ++c)
            selector.addItem (vexalt::parameters::choicesOf (index)[c], c + 1);

        selector.getProperties().set (StudioLookAndFeel::openingWidthProperty, openingWidth);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            processorRef.apvts, vexalt::parameters::spec (index).id, selector);
        show (selector);
    };

    qualitySelector.setTooltip ("Oversampling of the drive: higher is cleaner and adds latency");
    makeSelector (qualitySelector, vexalt::parameters::quality, qualityOpeningWidth, qualityAttachment);
    stereoSelector.setTooltip ("STEREO MODE: left and right, or mid and side");
    makeSelector (stereoSelector, vexalt::parameters::stereoMode, stereoOpeningWidth, stereoAttachment);

    // The knee and lookahead bars, bound like the link bar.
    auto makeBar = [&] (juce::Slider& bar, vexalt::parameters::Index index, const char* caption, int decimals,
                        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>& attachment)
    {
        const auto& spec = vexalt::parameters::spec (index);
        bar.setSliderStyle (juce::Slider::LinearBar);
        bar.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        bar.setTooltip (juce::String (spec.name).toUpperCase());
        bar.getProperties().set (StudioLookAndFeel::barCaptionProperty, caption);
        bar.getProperties().set (StudioLookAndFeel::barUnitProperty, spec.unit);
        bar.getProperties().set (StudioLookAndFeel::barDecimalsProperty, decimals);
        show (bar);
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processorRef.apvts, spec.id,
                                                                                             bar);
    };

    makeBar (kneeSlider, vexalt::parameters::knee, "KNEE", 1, kneeAttachment);
    makeBar (lookaheadSlider, vexalt::parameters::lookahead, "LOOKAHEAD", 1, lookaheadAttachment);

    // Auto-release switch, written by hand like the key switch.
    if (auto* autoRelease = processorRef.apvts.getRawParameterValue (vexalt::parameters::spec (vexalt::parameters::autoRelease).id))
        autoReleaseButton.setToggleState (autoRelease->load() > vexalt::parameters::switchOnAbove, juce::dontSendNotification);

    autoReleaseButton.onClick = [this]
    {
        if (auto* autoRelease = processorRef.apvts.getParameter (vexalt::parameters::spec (vexalt::parameters::autoRelease).id))
            autoRelease->setValueNotifyingHost (autoReleaseButton.getToggleState() ? 1.0f : 0.0f);
    };
    autoReleaseButton.setTooltip ("AUTO RELEASE: the release follows the material; the Release knob is not in use");
    show (autoReleaseButton);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        auto& knob = knobs[i];
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 68, 22);
        knob.setColour (juce::Slider::textBoxTextColourId, accent);
        knob.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (0xFF0B0C0E));
        knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0xFF2A2E35));
        knob.setColour (juce::Slider::rotarySliderFillColourId, accent);
        knob.setTooltip (names[i]);
        show (knob);

        knobAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.apvts, ids[i], knob);
    }

    showReleaseInUse (! autoReleaseButton.getToggleState());

    addAndMakeVisible (inputVisualizer);
    addAndMakeVisible (historyVisualizer);
    addAndMakeVisible (outputVisualizer);
    setPanelCacheEnabled (true);

    startTimerHz (Visualizer::History::ticksPerSecond);
}

VexaltAudioProcessorEditor::~VexaltAudioProcessorEditor()
{
    setLookAndFeel (nullptr);
}

//==============================================================================
void VexaltAudioProcessorEditor::resized()
{
    panelCache = {};

    const int w = getWidth();
    const int h = getHeight();

    // A host may hand over a height that drifted from the aspect ratio; snap it back and
    // lay out on the resulting second call.
    const int expectedHeight = (int) std::nearbyint ((float) w * 739.0f / 1408.0f);

    if (std::abs (h - expectedHeight) >= 2)
    {
        setBounds (getX(), getY(), w, expectedHeight);
        return;
    }

    const float sx = (float) w / designWidth;
    const float sy = (float) h / designHeight;

    auto place = [sx, sy] (juce::Component& c, float x, float y, float width, float height)
    {
        c.setBounds (scaled (x, sx), scaled (y, sy), scaled (width, sx), scaled (height, sy));
    };

    place (presetSelector, 846.0f, 62.0f, 296.0f, 38.0f);
    place (bypassButton, 1292.0f, 60.0f, 38.0f, 38.0f);
    // The second row of the header, under the preset selector and the bypass switch:
    // the link bar, the quality selector and the key switch under the bypass switch.
    place (keyButton, 1292.0f, 116.0f, 38.0f, 38.0f);
    place (linkSlider, 846.0f, 121.0f, 140.0f, 28.0f);
    place (qualitySelector, qualityX, qualityY, qualityW, qualityH);
    // The left half of the header: the auto-release switch beside the badge, the second row
    // on the link bar's line and the quality selector's height.
    place (autoReleaseButton, autoReleaseX, autoReleaseY, lampSize, lampSize);
    place (kneeSlider, 92.0f, 121.0f, 126.0f, 28.0f);
    place (lookaheadSlider, 232.0f, 121.0f, 176.0f, 28.0f);
    place (stereoSelector, stereoX, qualityY, stereoW, qualityH);
    place (inputVisualizer, curveX, displayY, curveW, displayH);
    place (historyVisualizer, historyX, displayY, historyW, displayH);
    place (outputVisualizer, metersX, displayY, metersW, displayH);

    // Left edges from the scaled centres, with the centre product kept unrounded.
    const float k = sx * knobWidth;
    const int knobY = scaled (556.0f, sy);
    const int knobH = scaled (150.0f, sy);

    for (size_t i = 0; i < knobs.size(); ++i)
    {
        const float centre = knobCentreFirst + knobCentreSpacing * (float) i;
        knobs[i].setBounds ((int) std::fma (sx, centre, -k / 2.0f), knobY, (int) k, knobH);
    }
}

//==============================================================================
void VexaltAudioProcessorEditor::timerCallback()
{
    const float inputDb = processorRef.inputLevelDb.load();
    const float outputDb = processorRef.outputLevelDb.load();

    // Each display follows its own source level; meter mode also shows the output level on
    // the second bar and keeps both peak holds.
    auto feed = [outputDb] (Visualizer& v, float sourceDb)
    {
        v.levelDb = sourceDb;

        if (v.mode == Visualizer::Mode::meters)
        {
            v.secondLevelDb = outputDb;
            Visualizer::updatePeak (v.peakDb, v.peakHoldTicks, sourceDb);
            Visualizer::updatePeak (v.secondPeakDb, v.secondPeakHoldTicks, outputDb);
        }

        v.repaint();
    };

    auto* threshold = processorRef.apvts.getRawParameterValue ("threshold");
    auto* ratio = processorRef.apvts.getRawParameterValue ("ratio");
    auto* knee = processorRef.apvts.getRawParameterValue (vexalt::parameters::spec (vexalt::parameters::knee).id);

    if (threshold != nullptr && ratio != nullptr && knee != nullptr)
    {
        inputVisualizer.curveThresholdDb = threshold->load();
        inputVisualizer.curveRatio = ratio->load();
        inputVisualizer.curveKneeDb = knee->load();
    }

    // The curve's dot and the needle follow what the detector hears: the input, or the key.
    // With the key, the input-to-output difference says nothing about the key, so the
    // needle aims at the reduction the curve gives the key's level.
    const bool keyed = processorRef.keyInUse.load();
    const float detectorDb = keyed ? processorRef.keyLevelDb.load() : inputDb;

    feed (inputVisualizer, detectorDb);
    feed (outputVisualizer, outputDb);

    // With the key, the reduction is the one the curve gives the key's level.
    const float reductionDb = keyed ? Visualizer::curveReductionDb (detectorDb, inputVisualizer.curveThresholdDb,
                                                                    inputVisualizer.curveRatio, inputVisualizer.curveKneeDb)
                                    : Visualizer::levelReductionDb (inputDb, outputDb);

    outputVisualizer.gainReductionDb = Visualizer::smoothGainReduction (outputVisualizer.gainReductionDb, reductionDb, 0.0f);

    // The history keeps what came in and went out, and the reduction unsmoothed.
    historyVisualizer.history.push ({ inputDb, outputDb, reductionDb });
    historyVisualizer.repaint();

    // Host-side program changes and bypass automation; dontSendNotification keeps them
    // from echoing back to the processor.
    const int program = processorRef.getCurrentProgram();

    if (presetSelector.getSelectedItemIndex() != program)
        presetSelector.setSelectedItemIndex (program, juce::dontSendNotification);

    for (auto [button, id] : { std::pair { &bypassButton, "bypass" }, { &keyButton, "key" },
                                { &autoReleaseButton, vexalt::parameters::spec (vexalt::parameters::autoRelease).id } })
    {
        if (auto* value = processorRef.apvts.getRawParameterValue (id))
        {
            const bool on = value->load() > vexalt::parameters::switchOnAbove;

            if (button->getToggleState() != on)
                button->setToggleState (on, juce::dontSendNotification);
        }
    }

    if (knobs[vexalt::parameters::release].isInUse() == autoReleaseButton.getToggleState())
        showReleaseInUse (! autoReleaseButton.getToggleState());
}

// Under auto release the Release knob's setting waits: dimmed, its box reading AUTO.
void VexaltAudioProcessorEditor::showReleaseInUse (bool inUse)
{
    knobs[vexalt::parameters::release].setStandInText (inUse ? juce::String() : juce::String ("AUTO"));
}

//==============================================================================
void VexaltAudioProcessorEditor::Knob::setStandInText (const juce::String& text)
{
    if (text == standInText)
        return;

    standInText = text;
    updateText();
    repaint();
}

juce::String VexaltAudioProcessorEditor::Knob::getTextFromValue (double value)
{
    return standInText.isEmpty() ? Slider::getTextFromValue (value) : standInText;
}

//==============================================================================
void VexaltAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto placement = panelCacheEnabled ? cachePlacement (g) : std::nullopt;

    // The displays paint what the cache does not hold, or everything when it is not used.
    inputVisualizer.paintedByParent = placement ? Visualizer::PaintedByParent::backdropAndCurveArea
                                                : Visualizer::PaintedByParent::nothing;
    for (auto* display : { &historyVisualizer, &outputVisualizer })
        display->paintedByParent = placement ? Visualizer::PaintedByParent::backdrop : Visualizer::PaintedByParent::nothing;

    if (! placement)
    {
        paintPanel (g);
        return;
    }

    if (panelCache.isNull() || *placement != panelCacheTransform)
        renderPanelCache (*placement);

    updateCachedCurveArea();

    // Undoing the cache's transform leaves a whole-pixel translation, which the renderer turns
    // into a copy.
    g.setOpacity (1.0f);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImageTransformed (panelCache, panelCacheTransform.inverted());
}

// The transform from editor to cache pixels: the window's, less its whole-pixel translation,
// so that the cache holds the pixels a direct paint gives and is copied one to one. Rotated
// or mirrored drawing cannot be copied like that: no cache then.
std::optional<juce::AffineTransform> VexaltAudioProcessorEditor::cachePlacement (juce::Graphics& g)
{
    const auto device = windowPlacement (*this, g.getInternalContext().getPhysicalPixelScaleFactor());

    if (std::abs (device.mat01) > 1.0e-6f || std::abs (device.mat10) > 1.0e-6f || device.mat00 <= 0.0f
        || device.mat11 <= 0.0f || ! std::isfinite (device.mat00) || ! std::isfinite (device.mat11))
        return std::nullopt;

    return device.translated (-std::floor (device.getTranslationX()), -std::floor (device.getTranslationY()));
}

// The cache holds the panel and, over it, the displays' backdrops, each drawn the way the
// framework paints a child over its parent, so its pixels are those of a direct paint and
// the displays then draw only what moves.
void VexaltAudioProcessorEditor::renderPanelCache (const juce::AffineTransform& toCache)
{
    const auto covered = getLocalBounds().toFloat().transformedBy (toCache).getSmallestIntegerContainer();

    panelCache = juce::Image (juce::Image::RGB, juce::jmax (1, covered.getRight()), juce::jmax (1, covered.getBottom()),
                              false);
    panelCacheTransform = toCache;

    {
        juce::Graphics g (panelCache);
        g.addTransform (toCache);

        {
            juce::Graphics::ScopedSaveState panelState (g);
            paintPanel (g);
        }

        for (auto* display : { &inputVisualizer, &historyVisualizer, &outputVisualizer })
            paintAsChild (g, *display, [display] (juce::Graphics& cg) { display->paintBackdrop (cg); });
    }

    // Whatever the curve's area can touch: the input display's pixels, with a pixel to spare
    // for rounding.
    curveAreaUnderlayBounds = inputVisualizer.getBounds().toFloat()
                                  .transformedBy (toCache)
                                  .getSmallestIntegerContainer()
                                  .expanded (1)
                                  .getIntersection (panelCache.getBounds());
    curveAreaUnderlay = {};

    if (! curveAreaUnderlayBounds.isEmpty())
    {
        curveAreaUnderlay = juce::Image (juce::Image::RGB, curveAreaUnderlayBounds.getWidth(),
                                         curveAreaUnderlayBounds.getHeight(), false);
        copyPixels (panelCache, curveAreaUnderlayBounds, curveAreaUnderlay, {});
    }

    curveAreaCached = false;
}

// Redraws the cached area under the transfer curve when the threshold, ratio or knee has moved.
void VexaltAudioProcessorEditor::updateCachedCurveArea()
{
    const float thresholdDb = inputVisualizer.curveThresholdDb;
    const float ratio = inputVisualizer.curveRatio;
    const float kneeDb = inputVisualizer.curveKneeDb;

    // Exact compares: the cached values are copies of these.
    if (curveAreaCached && std::equal_to<float>() (thresholdDb, cachedCurveThresholdDb)
        && std::equal_to<float>() (ratio, cachedCurveRatio) && std::equal_to<float>() (kneeDb, cachedCurveKneeDb))
        return;

    if (curveAreaUnderlay.isValid())
        copyPixels (curveAreaUnderlay, curveAreaUnderlay.getBounds(), panelCache, curveAreaUnderlayBounds.getPosition());

    {
        juce::Graphics g (panelCache);
        g.addTransform (panelCacheTransform);
        paintAsChild (g, inputVisualizer, [this] (juce::Graphics& cg) { inputVisualizer.paintCurveArea (cg); });
    }

    curveAreaCached = true;
    cachedCurveThresholdDb = thresholdDb;
    cachedCurveRatio = ratio;
    cachedCurveKneeDb = kneeDb;
}

void VexaltAudioProcessorEditor::setPanelCacheEnabled (bool enabled)
{
    panelCacheEnabled = enabled;
    inputVisualizer.paintedByParent = enabled ? Visualizer::PaintedByParent::backdropAndCurveArea
                                              : Visualizer::PaintedByParent::nothing;
    for (auto* display : { &historyVisualizer, &outputVisualizer })
        display->paintedByParent = enabled ? Visualizer::PaintedByParent::backdrop : Visualizer::PaintedByParent::nothing;
}

void VexaltAudioProcessorEditor::paintPanel (juce::Graphics& g)
{
    g.addTransform (juce::AffineTransform::scale ((float) getWidth() / designWidth,
                                                  (float) getHeight() / designHeight));

    g.fillAll (juce::Colour (0xFF0E0F12));

    // Faceplate.
    {
        juce::ColourGradient plate (juce::Colour (0xFFE3E7EC), 0.0f, 28.0f,
                                    juce::Colour (0xFF8F969F), 0.0f, 712.0f, false);
        plate.addColour (0.45, juce::Colour (0xFFBEC4CC));
        g.setGradientFill (plate);
        g.fillRect (area (28.0f, 28.0f, 1352.0f, 684.0f));
    }

    // Brushed texture: one faint line per row, seeded so every repaint looks the same.
    {
        g.saveState();
        g.reduceClipRegion (28, 28, 1352, 684);
        juce::Random random (1234);

        for (int y = 28; y < 712; ++y)
        {
            const float alpha = 0.025f + 0.035f * random.nextFloat();
            const auto colour = random.nextBool() ? juce::Colours::white : juce::Colours::black;
            g.setColour (colour.withAlpha (alpha));
            g.fillRect (area (28.0f, (float) y, 1352.0f, 1.0f));
        }

        g.restoreState();
    }

    // Sheen: a vertical band of light down the middle.
    {
        juce::ColourGradient sheen (juce::Colour (0x00FFFFFF), 28.0f, 0.0f,
                                    juce::Colour (0x00FFFFFF), 1380.0f, 0.0f, false);
        sheen.addColour (0.5, juce::Colour (0x29FFFFFF));
        g.setGradientFill (sheen);
        g.fillRect (area (28.0f, 28.0f, 1352.0f, 684.0f));
    }

    g.setColour (juce::Colour (0xB2FFFFFF));
    g.fillRect (area (28.0f, 28.0f, 1352.0f, 1.0f));
    g.setColour (juce::Colour (0x8C000000));
    g.fillRect (area (28.0f, 711.0f, 1352.0f, 1.0f));

    drawScrew (g, 50.0f, 50.0f);
    drawScrew (g, 1358.0f, 50.0f);
    drawScrew (g, 50.0f, 690.0f);
    drawScrew (g, 1358.0f, 690.0f);

    // Title and line beneath, above the header's second row.
    g.setColour (juce::Colour (0xFF1A1C21));
    g.setFont (boldFont (40.0f));
    g.drawText ("VEXALT", area (92.0f, 48.0f, 380.0f, 50.0f), juce::Justification::centredLeft, false);

    g.setColour (juce::Colour (0xFF3D434C));
    g.setFont (boldFont (13.0f));
    g.drawText ("VCA BUS COMPRESSOR  -  HARMONIC DRIVE  -  WIDE MODE", area (94.0f, 96.0f, 440.0f, 18.0f),
                juce::Justification::centredLeft, false);

    // Logo badge: shadow, gold ring, dark well and the logo cropped to a circle.
    g.setColour (juce::Colour (0x59000000));
    g.fillEllipse (638.0f, 39.0f, 132.0f, 132.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFFE8D39A), 664.0f, 51.0f,
                                             juce::Colour (0xFF6B5320), 754.0f, 161.0f, false));
    g.fillEllipse (640.0f, 37.0f, 128.0f, 128.0f);

    g.setColour (juce::Colour (0xFF0D0B07));
    g.fillEllipse (648.0f, 45.0f, 112.0f, 112.0f);

    if (logoImage.isValid())
    {
        g.saveState();
        juce::Path window;
        window.addEllipse (652.0f, 49.0f, 104.0f, 104.0f);
        g.reduceClipRegion (window);
        g.drawImage (logoImage, 652, 49, 104, 104, 0, 40, 830, 830, false);
        g.restoreState();
    }

    // Recess behind the preset selector.
    g.setColour (juce::Colour (0xFF2A2D33));
    g.fillRoundedRectangle (area (836.0f, 56.0f, 316.0f, 50.0f), 6.0f);
    g.setColour (juce::Colour (0x80000000));
    g.drawRoundedRectangle (area (836.0f, 56.0f, 316.0f, 50.0f), 6.0f, 1.5f);

    g.setColour (juce::Colour (0xFF2A2E35));
    g.setFont (boldFont (12.0f));
    g.drawText ("BYPASS", area (1190.0f, 68.0f, 92.0f, 22.0f), juce::Justification::centredRight, false);
    g.drawText ("KEY", area (1190.0f, 124.0f, 92.0f, 22.0f), juce::Justification::centredRight, false);
    g.drawText ("QUALITY", area (qualityX - 80.0f, qualityY + 5.0f, 72.0f, 22.0f), juce::Justification::centredRight, false);
    g.drawText ("AUTO REL", area (autoReleaseX - 102.0f, autoReleaseY + 8.0f, 92.0f, 22.0f),
                juce::Justification::centredRight, false);
    g.drawText ("STEREO", area (stereoX - 80.0f, qualityY + 5.0f, 72.0f, 22.0f), juce::Justification::centredRight, false);

    // Groove across the plate.
    g.setColour (juce::Colour (0xFF6F7680));
    g.fillRect (area (28.0f, 170.0f, 1352.0f, 1.0f));
    g.setColour (juce::Colour (0x99FFFFFF));
    g.fillRect (area (28.0f, 171.0f, 1352.0f, 1.0f));

    // Screen: bezel, glass and a faint glare at the top.
    g.setColour (juce::Colour (0xFF5B626C));
    g.fillRoundedRectangle (area (61.0f, 181.0f, 1286.0f, 338.0f), 12.0f);
    g.setColour (juce::Colour (0xFF060709));
    g.fillRoundedRectangle (area (64.0f, 184.0f, 1280.0f, 332.0f), 10.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x0DFFFFFF), 0.0f, 184.0f,
                                             juce::Colour (0x00FFFFFF), 0.0f, 324.0f, false));
    g.fillRoundedRectangle (area (64.0f, 184.0f, 1280.0f, 332.0f), 10.0f);

    g.setColour (accent);
    g.setFont (boldFont (11.0f));
    g.drawText ("INPUT  /  SPECTRUM", area (curveX + 8.0f, 194.0f, curveW - 8.0f, 16.0f), juce::Justification::centredLeft, false);
    g.drawText ("HISTORY  /  " + juce::String (Visualizer::History::seconds) + " S",
                area (historyX + 8.0f, 194.0f, historyW - 8.0f, 16.0f), juce::Justification::centredLeft, false);
    g.drawText ("OUTPUT  /  LEVEL", area (metersX, 194.0f, 400.0f, 16.0f), juce::Justification::centredLeft, false);

    // Dividers between the displays.
    g.setColour (juce::Colour (0xFF1C2026));
    g.fillRect (area (436.0f, 200.0f, 2.0f, 300.0f));
    g.fillRect (area (812.0f, 200.0f, 2.0f, 300.0f));

    g.setColour (juce::Colour (0xFF1F2329));
    g.setFont (boldFont (15.0f));

    for (int i = 0; i < 8; ++i)
        g.drawText (names[i], area (69.0f + 160.0f * (float) i, 540.0f, 150.0f, 18.0f),
                    juce::Justification::centred, false);

    g.setColour (juce::Colour (0xFF8A9199));
    g.setFont (boldFont (10.0f));
    g.drawText ("Powered by Orlumen", area (0.0f, 718.0f, 1408.0f, 16.0f), juce::Justification::centred, false);
}
