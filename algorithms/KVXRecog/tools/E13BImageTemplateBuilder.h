// The point templates of the image band reader, learnt from rendered code lines: the source text
// of src/E13BImageTemplates.h. The checked-in header is this function's output (a test compares).
#pragma once

#include <array>
#include <span>
#include <string>

#include "KVXRecog/readers/BandReader.h"

namespace kvxrecog::band {

std::string BuildImageTemplatesSource();

// The point templates learnt from every outline but `heldOut` (the checked-in set leaves out
// synth::kHeldOutOutline).
std::array<ImageTemplate, 14> LearnImageTemplates(int heldOut);

// A template point's rates from how often it matched in each training outline (`matched` of
// `boxes`; an outline without boxes does not count): for its own character the least over the
// outlines, which every printer's drawing reaches; as a rival's the greatest, which some printer's
// drawing of the rival reaches. With no boxes at all: 1 and 0.
struct PointRates {
  double own = 1;
  double rival = 0;
};
PointRates RatesOf(std::span<const int> matched, std::span<const int> boxes);

}  // namespace kvxrecog::band
