#pragma once

// Helpers for the drawing tests: headless canvases, colour comparison and render output.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <string>

namespace looktest
{
/** Installs a forgiving Xlib error handler, as plug-in hosts do, before real windows are opened. */
void tolerateXErrorsLikeAHost();

/** Opaque canvas filled with a known colour, so that blended pixels have a defined result. */
inline juce::Image makeCanvas (int width, int height, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (background);
    return image;
}

inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()),
                       std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()),
                       std::abs (a.getAlpha() - b.getAlpha()) });
}

inline testing::AssertionResult colourNear (const juce::Image& image, int x, int y,
                                            juce::Colour expected, int tolerance = 3)
{
    const auto actual = image.getPixelAt (x, y);

    if (channelDistance (actual, expected) <= tolerance)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is 0x"
                                       << actual.toDisplayString (true) << ", expected 0x"
                                       << expected.toDisplayString (true) << " within " << tolerance;
}

/** The colour that painting `foreground` over an opaque `background` must give. */
inline juce::Colour over (juce::Colour background, juce::Colour foreground)
{
    return background.overlaidWith (foreground);
}

inline float luminance (juce::Colour c)
{
    return 0.299f * (float) c.getRed() + 0.587f * (float) c.getGreen() + 0.114f * (float) c.getBlue();
}

/** Folder for the pictures written by the tests for a human to look at. */
inline juce::File renderFolder()
{
   #ifdef VEXALT_LOOK_RENDER_DIR
    juce::File folder (VEXALT_LOOK_RENDER_DIR);
   #else
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("look-renders");
   #endif
    folder.createDirectory();
    return folder;
}

inline int countDifferingPixels (const juce::Image& a, const juce::Image& b)
{
    int differences = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            differences += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

    return differences;
}

/** Writes the picture for a person to look at, and checks that the file holds it. */
inline void saveRender (const juce::Image& image, const juce::String& name)
{
    auto file = renderFolder().getChildFile (name + ".png");
    file.deleteFile();
    {
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
        juce::PNGImageFormat png;
        ASSERT_TRUE (png.writeImageToStream (image, stream));
    }

    const auto written = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (written.isValid()) << file.getFullPathName();
    ASSERT_EQ (written.getBounds(), image.getBounds()) << file.getFullPathName();
    // Compared as seen over an opaque backdrop: PNG keeps colours unpremultiplied, so a
    // nearly transparent pixel's colour comes back rounded differently.
    const auto written32 = written.convertedToFormat (juce::Image::ARGB);
    const juce::Colour backdrop (0xFF808080);
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            differing += channelDistance (backdrop.overlaidWith (written32.getPixelAt (x, y)),
                                          backdrop.overlaidWith (image.getPixelAt (x, y))) > 2 ? 1 : 0;
    EXPECT_EQ (differing, 0) << file.getFullPathName();
}
} // namespace looktest
