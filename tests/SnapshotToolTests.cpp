#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

// vexalt-snapshot as a user runs it: a separate process that writes a PNG file.
namespace
{
const juce::File snapshotTool (VEXALT_SNAPSHOT_PATH);

struct Run
{
    int exitCode = -1;
    juce::Image image;
};

Run runSnapshot (const juce::StringArray& options)
{
    juce::TemporaryFile png (".png");
    juce::StringArray command { snapshotTool.getFullPathName(), png.getFile().getFullPathName() };
    command.addArray (options);

    juce::ChildProcess process;
    Run run;

    if (! process.start (command))
        return run;

    process.readAllProcessOutput();

    if (! process.waitForProcessToFinish (60000))
        return run;

    run.exitCode = (int) process.getExitCode();

    if (run.exitCode == 0)
        run.image = juce::ImageFileFormat::loadFrom (png.getFile());

    return run;
}

struct SizeCase
{
    std::vector<const char*> options;
    int width, height;
};

TEST (SnapshotTool, WritesTheWindowAtTheRequestedSize)
{
    const SizeCase cases[] = {
        { {}, 1056, 554 },
        { { "--size", "2112x1108" }, 2112, 1108 },
        { { "--size", "1500x300" }, 1500, 787 },   // the editor snaps the height to its aspect ratio
        { { "--size", "704x370", "--scale", "2" }, 1408, 740 },
    };

    for (const auto& c : cases)
    {
        juce::StringArray options;

        for (auto* option : c.options)
            options.add (option);

        SCOPED_TRACE (options.joinIntoString (" ").toStdString());
        const auto run = runSnapshot (options);
        ASSERT_EQ (run.exitCode, 0);
        ASSERT_TRUE (run.image.isValid());
        EXPECT_EQ (run.image.getWidth(), c.width);
        EXPECT_EQ (run.image.getHeight(), c.height);

        // The dark border around the plate and the plate itself (below the header's second row).
        EXPECT_EQ (run.image.getPixelAt (4, 4), juce::Colour (0xFF0E0F12));
        EXPECT_GT (run.image.getPixelAt (c.width / 4, c.height * 160 / 739).getBrightness(), 0.6f);
    }
}

TEST (SnapshotTool, LevelsReachTheMetersThroughTheRefreshTimer)
{
    // At 1056 x 554 the lowest segment of the first output bar is around (886, 348).
    const auto quiet = runSnapshot ({ "--input-db", "-80", "--output-db", "-80" });
    const auto loud = runSnapshot ({ "--input-db", "-3", "--output-db", "-9" });
    ASSERT_EQ (quiet.exitCode, 0);
    ASSERT_EQ (loud.exitCode, 0);

    const auto unlit = quiet.image.getPixelAt (886, 348);
    const auto lit = loud.image.getPixelAt (886, 348);
    EXPECT_LT (unlit.getRed(), 60);
    EXPECT_GT (lit.getRed(), 150);
    EXPECT_GT (lit.getRed(), lit.getBlue() + 100);
}

TEST (SnapshotTool, ProgramChangesTheKnobs)
{
    const auto standard = runSnapshot ({});
    const auto crusher = runSnapshot ({ "--program", "4" });
    ASSERT_EQ (standard.exitCode, 0);
    ASSERT_EQ (crusher.exitCode, 0);

    // The knob row differs, the title does not.
    int knobRowDifferences = 0;

    for (int x = 60; x < 1000; x += 2)
        for (int y = 420; y < 525; y += 2)
            knobRowDifferences += standard.image.getPixelAt (x, y) != crusher.image.getPixelAt (x, y) ? 1 : 0;

    EXPECT_GT (knobRowDifferences, 50);
    EXPECT_EQ (standard.image.getPixelAt (100, 60), crusher.image.getPixelAt (100, 60));
}

TEST (SnapshotTool, RejectsBadArguments)
{
    // Numbers are whole ("1x" is not read as 1), and a bad value is refused even when a later
    // one would do.
    for (const auto& options : { juce::StringArray { "--input-db", "-6" }, juce::StringArray { "--size", "axb" },
                                 juce::StringArray { "--frobnicate" }, juce::StringArray { "--scale", "0" },
                                 juce::StringArray { "--scale", "1x" }, juce::StringArray { "--size", "704x370x2" },
                                 juce::StringArray { "--program", "4x" }, juce::StringArray { "--scale" },
                                 juce::StringArray { "--scale", "0", "--scale", "2" } })
    {
        SCOPED_TRACE (options.joinIntoString (" ").toStdString());
        EXPECT_EQ (runSnapshot (options).exitCode, 2);
    }
}
} // namespace
