// The point templates of the image band reader, learnt from rendered code lines: the source text
// of src/E13BImageTemplates.h. The checked-in header is this function's output (a test compares).
#pragma once

#include <array>
#include <string>

#include "BandReader.h"

namespace kvxrecog::band {

std::string BuildImageTemplatesSource();

// The point templates learnt from every outline but `heldOut` (the checked-in set leaves out
// synth::kHeldOutOutline).
std::array<ImageTemplate, 14> LearnImageTemplates(int heldOut);

}  // namespace kvxrecog::band
