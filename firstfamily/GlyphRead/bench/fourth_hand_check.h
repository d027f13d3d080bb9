// Code lines printed by the fourth hand (algorithms/E13BFourthHand) as the line reader takes them
// (printed_hand_check.h). This hand is measured on only: no table, template or threshold of the
// reader is learnt or set from it.
#pragma once

#include <cstdint>
#include <string>

#include "e13b_fourth_hand/fourth_hand.h"
#include "printed_hand_check.h"

namespace glyphread::outside {

namespace fourth = ::e13b_fourth_hand;

inline bool MakeFourthHandCheck(const std::string& printed, fourth::Style style, std::uint32_t seed,
                               double over, synth::MicrSample& s) {
  return MakePrintedHandCheck<fourth::LineRequest>(printed, style, seed, over, fourth::PrintLine, s);
}

}  // namespace glyphread::outside
