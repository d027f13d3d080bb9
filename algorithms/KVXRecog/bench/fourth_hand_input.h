// Code lines printed by a fourth hand (algorithms/E13BFourthHand: toner, thermal and ribbon
// printers at the light end of what E-13B print may be), laid out as the project's E-13B readers
// take them, with the same scales and places as another hand's (other_hand_input.h). This hand is
// a measuring stick only: nothing the readers learn or tune is drawn from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e13b_fourth_hand/fourth_hand.h"
#include "printed_hand_input.h"

namespace kvxrecog::outside {

namespace fourth = ::e13b_fourth_hand;

// `over` 1.0 within the print tolerances, 1.25 a quarter past them.
inline Document PrintFourth(const std::string& printed, fourth::Style style, std::uint32_t seed,
                            std::uint32_t rate, double over, bool waveform = true,
                            bool image = true, int rightPaddingLines = kRightPaddingLines) {
  fourth::LineRequest request;
  request.text = printed;
  request.style = style;
  request.seed = seed;
  request.over = over;
  return PrintByHand(request, fourth::PrintLine, fourth::ToSignedBytes, rate, waveform, image,
                     rightPaddingLines);
}

}  // namespace kvxrecog::outside
