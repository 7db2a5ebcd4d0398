/*
 * Turns the drive's stage designs into plain tap lists, in stage order, and returns one shared
 * list by reference.
 */
#include "DriveStageDesigns.h"
#include "OversampledDrive.h"

#include <juce_dsp/juce_dsp.h>

namespace vexalt
{
const std::vector<HalfBandOversampler::Taps>& designedDriveStages()
{
    // The first call runs the designs and allocates; later calls only return the reference.
    static const auto taps = []
    {
        std::vector<HalfBandOversampler::Taps> t;
        for (const auto& d : OversampledDrive::stageDesigns)
        {
            auto fir = juce::dsp::FilterDesign<float>::designFIRLowpassHalfBandEquirippleMethod (d.width, d.stopDb);
            const auto* raw = fir->getRawCoefficients();
            // A filter of order N has N + 1 coefficients, hence the extra one; they are copied
            // before fir releases them.
            t.emplace_back (raw, raw + fir->getFilterOrder() + 1);
        }
        return t;
    }();
    return taps;
}
} // namespace vexalt
