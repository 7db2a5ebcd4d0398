// One refresh tick of the editor as the window sees it: the timer feeds the three displays
// (transfer curve, history, meters) and asks them to repaint, and the framework paints the
// component tree clipped to their rectangles into the window's backing image - the panel
// behind them included.
//
// With the cache the editor copies the panel together with the displays' backdrops and the
// area under the curve, and the displays draw only what moves; without it everything is
// painted afresh.

#include <benchmark/benchmark.h>

#include "EditorInspector.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <memory>

namespace
{
using Editor = VexaltAudioProcessorEditor;
using Inspect = VexaltEditorInspector;

enum class Painting
{
    cachedPanel,          // the editor's cache; threshold and ratio stay put
    cachedMovingCurve,    // the editor's cache while the threshold is being turned
    cachedHistoryFull,    // the editor's cache, the history full from the start and moving every tick
    directPanel,          // no cache: panel and displays painted in full
    displaysOnly,         // the displays painted in full on their own, nothing behind them
    displaysLiveOnly      // only what the displays draw over the cache: the floor of a cached tick
};

bool usesCache (Painting painting)
{
    return painting == Painting::cachedPanel || painting == Painting::cachedMovingCurve
        || painting == Painting::cachedHistoryFull || painting == Painting::displaysLiveOnly;
}

struct TickFixture
{
    TickFixture (int width, int height, Painting p)
        : painting (p),
          editor (processor),
          window (juce::Image::RGB, width, height, true)
    {
        editor.setSize (width, height);
        Inspect::setPanelCacheEnabled (editor, usesCache (painting));
        displays.add (Inspect::inputVisualizer (editor).getBounds());
        displays.add (Inspect::historyVisualizer (editor).getBounds());
        displays.add (Inspect::outputVisualizer (editor).getBounds());
    }

    // Moving levels, so the displays draw lit segments, peaks, a travelling needle and a
    // history whose traces and reduction change at every entry; the threshold sweeps too when
    // the curve is meant to move.
    void feed (int tick)
    {
        const float phase = (float) (tick % 60) / 60.0f;
        const float wobble = (float) ((tick * 7) % 11) - 5.0f;
        processor.inputLevelDb.store (-30.0f + 28.0f * phase + wobble);
        processor.outputLevelDb.store (-34.0f + 20.0f * phase - wobble);

        if (painting == Painting::cachedMovingCurve)
            processor.apvts.getParameter ("threshold")->setValueNotifyingHost (0.2f + 0.6f * phase);

        editor.timerCallback();
    }

    void paint()
    {
        if (painting == Painting::displaysOnly || painting == Painting::displaysLiveOnly)
            paintDisplaysOnly();
        else
            paintTick();
    }

    void paintTick()
    {
        juce::Graphics g (window);
        g.reduceClipRegion (displays);
        editor.paintEntireComponent (g, true);
    }

    // The displays alone, without anything behind them: in full, or only their live parts
    // when the cache's flags tell them that the editor draws the rest.
    void paintDisplaysOnly()
    {
        for (auto* display : { &Inspect::inputVisualizer (editor), &Inspect::historyVisualizer (editor),
                               &Inspect::outputVisualizer (editor) })
        {
            juce::Graphics g (window);
            g.setOrigin (display->getPosition());
            g.reduceClipRegion (display->getLocalBounds());
            display->paintEntireComponent (g, true);
        }
    }

    const Painting painting;
    VexaltAudioProcessor processor;
    Editor editor;
    juce::Image window;
    juce::RectangleList<int> displays;
};

void editorTick (benchmark::State& state, Painting painting)
{
    TickFixture fixture ((int) state.range (0), (int) state.range (1), painting);
    int tick = 0;

    // The first paint after a resize fills the panel cache; a tick is what follows. The
    // history case starts with five seconds of ticks already held.
    if (painting == Painting::cachedHistoryFull)
        while (tick < Editor::Visualizer::History::capacity)
            fixture.feed (tick++);

    fixture.feed (tick++);
    fixture.paintTick();

    for (auto _ : state)
    {
        fixture.feed (tick++);
        fixture.paint();
        benchmark::ClobberMemory();
    }

    state.SetLabel (std::to_string (state.range (0)) + " x " + std::to_string (state.range (1)));
}

void sizes (benchmark::internal::Benchmark* b)
{
    b->Args ({ 1056, 554 })->Args ({ 2112, 1108 })->Unit (benchmark::kMicrosecond);
}

// The first paint at a new size: the panel and the displays' backdrops are rendered into the
// cache, then copied.
void editorFirstPaintAfterResize (benchmark::State& state)
{
    TickFixture fixture ((int) state.range (0), (int) state.range (1), Painting::cachedPanel);
    bool wide = false;

    for (auto _ : state)
    {
        wide = ! wide;
        fixture.editor.setSize (fixture.window.getWidth() - (wide ? 0 : 2), fixture.window.getHeight());
        juce::Graphics g (fixture.window);
        fixture.editor.paintEntireComponent (g, true);
        benchmark::ClobberMemory();
    }
}

BENCHMARK_CAPTURE (editorTick, cached, Painting::cachedPanel)->Name ("tick/cached-panel")->Apply (sizes);
BENCHMARK_CAPTURE (editorTick, cachedMovingCurve, Painting::cachedMovingCurve)
    ->Name ("tick/cached-panel-threshold-turning")
    ->Apply (sizes);
BENCHMARK_CAPTURE (editorTick, cachedHistoryFull, Painting::cachedHistoryFull)
    ->Name ("tick/cached-panel-history-full")
    ->Apply (sizes);
BENCHMARK_CAPTURE (editorTick, direct, Painting::directPanel)->Name ("tick/direct-panel")->Apply (sizes);
BENCHMARK_CAPTURE (editorTick, displays, Painting::displaysOnly)->Name ("tick/displays-only")->Apply (sizes);
BENCHMARK_CAPTURE (editorTick, displaysLive, Painting::displaysLiveOnly)
    ->Name ("tick/displays-live-parts-only")
    ->Apply (sizes);
BENCHMARK (editorFirstPaintAfterResize)->Name ("resize/full-paint")->Apply (sizes);
} // namespace

int main (int argc, char** argv)
{
    // Fonts, image codecs and the message manager for the components.
    juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
