// Code lines printed by a third hand (algorithms/E13BThirdHand: thermal, laser and impact
// printers), laid out as the project's E-13B readers take them, with the same scales and places
// as another hand's (other_hand_input.h). This hand is a measuring stick only: nothing the
// readers learn or tune is drawn from it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e13b_third_hand/third_hand.h"
#include "fifth_hand_input.h"
#include "fourth_hand_input.h"
#include "printed_hand_input.h"

namespace kvxrecog::outside {

namespace third = ::e13b_third_hand;

// `share` of each print tolerance used by the variation, `over` how far past them (1.25: a quarter).
inline Document PrintThird(const std::string& printed, third::Style style, std::uint32_t seed,
                           std::uint32_t rate, double share, double over, bool waveform = true,
                           bool image = true, int rightPaddingLines = kRightPaddingLines) {
  third::LineRequest request;
  request.text = printed;
  request.style = style;
  request.seed = seed;
  request.share = share;
  request.over = over;
  return PrintByHand(request, third::PrintLine, third::ToSignedBytes, rate, waveform, image,
                     rightPaddingLines);
}

// The print the diagnostic tools read: with THIRD=1 in the environment the third hand's, `hand`
// then its style (0 thermal, 1 laser, 2 impact) and SHARE= its share of each tolerance (1 unless
// told), `variation`'s `over` kept; with FOURTH=1 the fourth hand's, `hand` its style (0 toner,
// 1 thermal, 2 ribbon), `over` kept; with FIFTH=1 the fifth hand's, `hand` its style (0 inkjet,
// 1 worn ribbon, 2 low-toner laser), `over` kept; otherwise another hand's `hand` with
// `variation`.
inline Document PrintForDiagnosis(const std::string& printed, int hand, std::uint32_t seed,
                                  std::uint32_t rate, const other::Variation& variation,
                                  bool waveform = true, bool image = true,
                                  int rightPaddingLines = kRightPaddingLines) {
  if (const char* f = std::getenv("FIFTH"); f != nullptr && std::atoi(f) != 0) {
    const std::size_t style = static_cast<std::size_t>(hand) % fifth::kAllStyles.size();
    return PrintFifth(printed, fifth::kAllStyles[style], seed, rate, variation.over, waveform,
                      image, rightPaddingLines);
  }
  if (const char* f = std::getenv("FOURTH"); f != nullptr && std::atoi(f) != 0) {
    const std::size_t style = static_cast<std::size_t>(hand) % fourth::kAllStyles.size();
    return PrintFourth(printed, fourth::kAllStyles[style], seed, rate, variation.over, waveform,
                       image, rightPaddingLines);
  }
  if (const char* t = std::getenv("THIRD"); t != nullptr && std::atoi(t) != 0) {
    const char* share = std::getenv("SHARE");
    const std::size_t style = static_cast<std::size_t>(hand) % third::kAllStyles.size();
    return PrintThird(printed, third::kAllStyles[style], seed, rate,
                      share != nullptr ? std::atof(share) : 1.0, variation.over, waveform, image,
                      rightPaddingLines);
  }
  return Print(printed, static_cast<other::Hand>(hand), seed, rate, variation, waveform, image,
               rightPaddingLines);
}

}  // namespace kvxrecog::outside
