// Draws the plug-in's two embedded pictures and writes them as PNG files.
//
//   vexalt-artwork [output-folder]
//
// The folder defaults to the current one; point it at resources/ to refresh the committed
// pictures. The drawing is deterministic: the same build writes the same pixels every run.

#include "Artwork.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);

    if (! stream.openedOk())
        return false;

    juce::PNGImageFormat png;
    return png.writeImageToStream (image, stream);
}
} // namespace

int main (int argc, char** argv)
{
    // Fonts and image codecs need the framework running.
    juce::ScopedJuceInitialiser_GUI framework;

    const auto folder = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                 : juce::File::getCurrentWorkingDirectory();

    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const std::pair<juce::Image, const char*> pictures[] = {
        { artwork::drawLogo(), "orlumen_logo.png" },
        { artwork::drawBackground(), "vst_background.png" },
    };

    for (const auto& [image, name] : pictures)
    {
        const auto file = folder.getChildFile (name);

        if (! writePng (image, file))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return 1;
        }

        std::cout << file.getFullPathName() << "  " << image.getWidth() << " x " << image.getHeight()
                  << (image.hasAlphaChannel() ? " RGBA  " : " RGB  ") << file.getSize() << " bytes\n";
    }

    return 0;
}
