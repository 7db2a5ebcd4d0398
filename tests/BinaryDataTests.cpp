// The embedded pictures: lookup by name, the name hash, and what the pictures decode to.

#include "LookTestSupport.h"

#include "BinaryData.h"

#include <cstring>
#include <string>

namespace
{
// The lookup's hash: h = 31 h + c over the name's bytes, each byte widened as a signed char.
juce::uint32 resourceNameHash (const std::string& name)
{
    juce::uint32 h = 0;
    for (char c : name)
        h = 31u * h + (juce::uint32) (juce::int32) (signed char) c;
    return h;
}

struct Resource
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
};

const Resource resources[] = {
    { "orlumen_logo_png", "orlumen_logo.png", BinaryData::orlumen_logo_png, BinaryData::orlumen_logo_pngSize },
    { "vst_background_png", "vst_background.png", BinaryData::vst_background_png, BinaryData::vst_background_pngSize },
};

// Colour type and interlace method from a PNG's header chunk.
struct PngHeader
{
    int width, height, bitDepth, colourType, interlace;
};

PngHeader readPngHeader (const char* data, int size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    EXPECT_GE (size, 33);
    EXPECT_EQ (std::memcmp (bytes, "\x89PNG\r\n\x1a\n", 8), 0);
    EXPECT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
    auto be32 = [bytes] (int at) { return (int) ((juce::uint32) bytes[at] << 24 | (juce::uint32) bytes[at + 1] << 16
                                                 | (juce::uint32) bytes[at + 2] << 8 | bytes[at + 3]); };
    return { be32 (16), be32 (20), bytes[24], bytes[25], bytes[28] };
}
} // namespace

TEST (BinaryData, ListsBothResourcesInOrder)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources[i].name);
        EXPECT_STREQ (BinaryData::originalFilenames[i], resources[i].fileName);
    }
}

TEST (BinaryData, LooksUpEachResourceByName)
{
    for (const auto& r : resources)
    {
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (r.name, size), r.data) << r.name;
        EXPECT_EQ (size, r.size) << r.name;
        EXPECT_GT (size, 1000) << r.name;
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.fileName);
    }
}

TEST (BinaryData, UnknownEmptyAndNullNamesFindNothing)
{
    for (const char* name : { "no_such_png", "", "orlumen_logo.png", "ORLUMEN_LOGO_PNG", (const char*) nullptr })
    {
        int size = 1234;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name != nullptr ? name : "(null)");
        EXPECT_EQ (size, 0);
    }

    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("no_such_png"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("vst_background.png"), nullptr);
}

TEST (BinaryData, NameHashFollowsTheRule)
{
    EXPECT_EQ (resourceNameHash ("vst_background_png"), 0xBB2CDB80u);
    EXPECT_NE (resourceNameHash ("orlumen_logo_png"), resourceNameHash ("vst_background_png"));
}

// Only the hash is compared, so a different name with the same hash finds the same resource.
// The second case needs the signed widening of bytes above 127 to collide.
TEST (BinaryData, NamesWithTheSameHashFindTheSameResource)
{
    std::string ascii = "vst_background_png";
    ascii[ascii.size() - 2] = (char) (ascii[ascii.size() - 2] + 1);    // 'n' -> 'o'
    ascii[ascii.size() - 1] = (char) (ascii[ascii.size() - 1] - 31);   // 'g' -> 'H'

    std::string highByte = "vst_background_png";
    highByte[highByte.size() - 2] = (char) (highByte[highByte.size() - 2] + 4);   // 'n' -> 'r'
    highByte[highByte.size() - 1] = (char) (unsigned char) 0xEB;                    // -21 as a signed char

    for (const auto& name : { ascii, highByte })
    {
        ASSERT_EQ (resourceNameHash (name), 0xBB2CDB80u);
        int size = 0;
        EXPECT_EQ (BinaryData::getNamedResource (name.c_str(), size), BinaryData::vst_background_png);
        EXPECT_EQ (size, BinaryData::vst_background_pngSize);
        EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (name.c_str()), nullptr);   // compared by name
    }
}

TEST (BinaryData, LogoIsAnRgbaCrestInTheShownSquare)
{
    const auto header = readPngHeader (BinaryData::orlumen_logo_png, BinaryData::orlumen_logo_pngSize);
    EXPECT_EQ (header.width, 860);
    EXPECT_EQ (header.height, 1024);
    EXPECT_EQ (header.bitDepth, 8);
    EXPECT_EQ (header.colourType, 6);   // RGBA
    EXPECT_EQ (header.interlace, 0);

    const auto logo = juce::ImageCache::getFromMemory (BinaryData::orlumen_logo_png, BinaryData::orlumen_logo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 860);
    EXPECT_EQ (logo.getHeight(), 1024);
    EXPECT_TRUE (logo.hasAlphaChannel());

    // Everything visible lies in the disc x 0..827, y 43..871; the rest is fully transparent.
    const juce::Image::BitmapData pixels (logo, juce::Image::BitmapData::readOnly);
    int minX = 10000, maxX = -1, minY = 10000, maxY = -1;
    int yellowish = 0, opaqueDark = 0;

    for (int y = 0; y < logo.getHeight(); ++y)
        for (int x = 0; x < logo.getWidth(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            if (c.getAlpha() == 0)
                continue;
            minX = std::min (minX, x); maxX = std::max (maxX, x);
            minY = std::min (minY, y); maxY = std::max (maxY, y);

            if (c.getAlpha() == 255 && c.getRed() > 200 && c.getGreen() > 200 && c.getBlue() < 60)
                ++yellowish;
            if (c.getAlpha() == 255 && c.getRed() < 20 && c.getGreen() < 20 && c.getBlue() < 20)
                ++opaqueDark;
        }

    EXPECT_GE (minX, 0);
    EXPECT_LE (maxX, 827);
    EXPECT_GE (minY, 43);
    EXPECT_LE (maxY, 871);
    EXPECT_LE (minX, 4);     // the disc reaches its documented edges
    EXPECT_GE (maxX, 823);
    EXPECT_LE (minY, 47);
    EXPECT_GE (maxY, 867);

    // Black disc with yellow line art: both are a real share of the picture.
    EXPECT_GT (yellowish, 40000);
    EXPECT_GT (opaqueDark, 150000);

    // The disc centre sits in the middle of the square the editor shows (830 x 830 at 0, 40).
    EXPECT_NEAR ((minX + maxX) / 2.0, 415.0, 6.0);
    EXPECT_NEAR ((minY + maxY) / 2.0, 457.0, 6.0);
}

TEST (BinaryData, BackgroundIsAnRgbFaceplate)
{
    const auto header = readPngHeader (BinaryData::vst_background_png, BinaryData::vst_background_pngSize);
    EXPECT_EQ (header.width, 1408);
    EXPECT_EQ (header.height, 739);
    EXPECT_EQ (header.bitDepth, 8);
    EXPECT_EQ (header.colourType, 2);   // RGB, no alpha
    EXPECT_EQ (header.interlace, 0);

    int size = 0;
    const auto* data = BinaryData::getNamedResource ("vst_background_png", size);
    const auto background = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_TRUE (background.isValid());
    EXPECT_EQ (background.getWidth(), 1408);
    EXPECT_EQ (background.getHeight(), 739);
    EXPECT_FALSE (background.hasAlphaChannel());

    // A dark charcoal faceplate: the average of the plate's middle band is dark and nearly grey.
    double red = 0, green = 0, blue = 0;
    int count = 0;
    for (int y = 150; y < 600; y += 7)
        for (int x = 40; x < 1368; x += 7)
        {
            const auto c = background.getPixelAt (x, y);
            red += c.getRed(); green += c.getGreen(); blue += c.getBlue();
            ++count;
        }
    EXPECT_LT ((red + green + blue) / (3.0 * count), 90.0);
    EXPECT_NEAR (red / count, blue / count, 25.0);
}

TEST (BinaryData, PicturesStayModestInSize)
{
    EXPECT_LT (BinaryData::orlumen_logo_pngSize, 1500 * 1024);
    EXPECT_LT (BinaryData::vst_background_pngSize, 1500 * 1024);
}
