/*
 * Hands out references to an editor's own members, so a caller reads or drives the live controls
 * of the instance it passes in, not copies. The struct holds no state, and a reference it returns
 * is good only while that editor exists. Nearly all of it is plain access; replacing the logo also
 * resets the cached panel.
 */
#pragma once

#include "PluginEditor.h"

#include <cstddef>

// Reaches the editor's private controls and the panel-cache switch, for the tests and
// the benchmarks (the editor declares it a friend).
struct VexaltEditorInspector
{
    using Editor = VexaltAudioProcessorEditor;

    static juce::ComboBox& presetSelector (Editor& e) { return e.presetSelector; }
    static juce::ToggleButton& bypassButton (Editor& e) { return e.bypassButton; }
    static juce::ToggleButton& keyButton (Editor& e) { return e.keyButton; }
    static juce::Slider& linkSlider (Editor& e) { return e.linkSlider; }
    static juce::ComboBox& qualitySelector (Editor& e) { return e.qualitySelector; }
    static juce::Slider& kneeSlider (Editor& e) { return e.kneeSlider; }
    static juce::Slider& lookaheadSlider (Editor& e) { return e.lookaheadSlider; }
    static juce::ToggleButton& autoReleaseButton (Editor& e) { return e.autoReleaseButton; }
    static juce::ComboBox& stereoSelector (Editor& e) { return e.stereoSelector; }
    // The index goes through at(), which in the standard containers throws for one past the end
    // instead of reading outside them.
    static Editor::Knob& knob (Editor& e, size_t i) { return e.knobs.at (i); }
    static Editor::Visualizer& inputVisualizer (Editor& e) { return e.inputVisualizer; }
    static Editor::Visualizer& historyVisualizer (Editor& e) { return e.historyVisualizer; }
    static Editor::Visualizer& outputVisualizer (Editor& e) { return e.outputVisualizer; }
    // Const, so that a new logo goes in through setLogo, which also resets the panel cache.
    static const juce::Image& logoImage (Editor& e) { return e.logoImage; }
    static void setLogo (Editor& e, const juce::Image& logo)
    {
        e.logoImage = logo;
        // Back to a default-constructed value, so nothing cached with the previous logo outlives
        // it.
        e.panelCache = {};
    }

    static void setPanelCacheEnabled (Editor& e, bool enabled) { e.setPanelCacheEnabled (enabled); }
};
