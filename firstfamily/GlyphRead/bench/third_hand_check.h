// Code lines printed by the third hand (algorithms/E13BThirdHand) as the line reader takes them
// (printed_hand_check.h). This hand is measured on only: no table, template or threshold of the
// reader is learnt or set from it.
#pragma once

#include <cstdint>
#include <string>

#include "e13b_third_hand/third_hand.h"
#include "printed_hand_check.h"

namespace glyphread::outside {

namespace third = ::e13b_third_hand;

inline bool MakeThirdHandCheck(const std::string& printed, third::Style style, std::uint32_t seed,
                               double over, synth::MicrSample& s) {
  return MakePrintedHandCheck<third::LineRequest>(printed, style, seed, over, third::PrintLine, s);
}

}  // namespace glyphread::outside
