#pragma once

#include "HalfBandOversampler.h"

#include <vector>

namespace vexalt
{
/** The drive's 2x stages (OversampledDrive::stageDesigns) as the framework's equiripple
    half-band designs, worked out once; the drive and the chain take them as plain taps. */
const std::vector<HalfBandOversampler::Taps>& designedDriveStages();
} // namespace vexalt
