// The picture generator: the same drawing every run, and the shapes the editor relies on.

#include "LookTestSupport.h"
#include "../tools/artwork/Artwork.h"

namespace
{
// Compares the pixels row by row and stops at the first row that differs; an exact match is
// required, with no tolerance.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Must come first: the loop applies the first picture's height, width and pixel stride to
    // both, so a smaller second one would be read past its end.
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return false;

    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);

    // Only width times pixel stride bytes count in each row, so padding at the end of a line
    // cannot cause a mismatch.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp (pa.getLinePointer (y), pb.getLinePointer (y), (size_t) (a.getWidth() * pa.pixelStride)) != 0)
            return false;

    return true;
}
} // namespace

TEST (Artwork, DrawsTheSamePicturesEveryTime)
{
    const auto logo = artwork::drawLogo();
    const auto background = artwork::drawBackground();

    EXPECT_TRUE (samePixels (logo, artwork::drawLogo()));
    EXPECT_TRUE (samePixels (background, artwork::drawBackground()));

    EXPECT_EQ (logo.getBounds(), juce::Rectangle<int> (0, 0, 860, 1024));
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (background.getBounds(), juce::Rectangle<int> (0, 0, 1408, 739));
    EXPECT_FALSE (background.hasAlphaChannel());
}

TEST (Artwork, LogoIsHatchedYellowOnBlack)
{
    const auto logo = artwork::drawLogo();

    // Along a row through the fan, yellow art is interrupted by black every fourth column.
    int yellowColumns = 0, hatchedInsideYellow = 0;
    const int row = 430;

    // Runs from 1 to 858 for the 860-pixel width, so both neighbours exist.
    for (int x = 1; x + 1 < logo.getWidth(); ++x)
    {
        const auto c = logo.getPixelAt (x, row);
        const bool yellow = c.getRed() > 240 && c.getGreen() > 240 && c.getBlue() < 20 && c.getAlpha() == 255;
        yellowColumns += yellow ? 1 : 0;

        const auto left = logo.getPixelAt (x - 1, row), right = logo.getPixelAt (x + 1, row);
        // Columns 3, 7, 11 and so on are checked only between two bright neighbours, which leaves
        // out the edges of the art.
        if (x % 4 == 3 && left.getRed() > 240 && right.getRed() > 240)
        {
            EXPECT_LT (c.getRed(), 10) << "column " << x;
            ++hatchedInsideYellow;
        }
    }

    // Without these minimums, a row with no yellow would pass, as the check in the loop would
    // never run.
    EXPECT_GT (yellowColumns, 60);
    EXPECT_GT (hatchedInsideYellow, 20);

    // Transparent outside the disc, opaque black just inside its rim.
    EXPECT_EQ (logo.getPixelAt (850, 20).getAlpha(), 0);
    EXPECT_EQ (logo.getPixelAt (414, 950).getAlpha(), 0);
    EXPECT_EQ (logo.getPixelAt (414, 46).getARGB(), 0xFF000000u);
}
