// Code lines printed by a fifth hand (algorithms/E13BFifthHand: magnetic inkjet, worn ribbon and
// low-toner laser print at the light end of the tolerances, a signal near half of nominal), laid
// out as the project's E-13B readers take them, with the same scales and places as another hand's
// (other_hand_input.h). This hand is a measuring stick only: nothing the readers learn or tune is
// drawn from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e13b_fifth_hand/fifth_hand.h"
#include "printed_hand_input.h"

namespace kvxrecog::outside {

namespace fifth = ::e13b_fifth_hand;

// `over` 1.0 within the print tolerances, 1.25 a quarter past them.
inline Document PrintFifth(const std::string& printed, fifth::Style style, std::uint32_t seed,
                           std::uint32_t rate, double over, bool waveform = true,
                           bool image = true, int rightPaddingLines = kRightPaddingLines) {
  fifth::LineRequest request;
  request.text = printed;
  request.style = style;
  request.seed = seed;
  request.over = over;
  return PrintByHand(request, fifth::PrintLine, fifth::ToSignedBytes, rate, waveform, image,
                     rightPaddingLines);
}

}  // namespace kvxrecog::outside
