// Code lines printed by the fourth hand (algorithms/E13BFourthHand) as the line reader takes them,
// laid on a check as the other hand's are (other_hand_check.h). Only the layout changes here; the
// print is the fourth hand's. This hand is measured on only: no table, template or threshold of
// the reader is learnt or set from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e13b_fourth_hand/fourth_hand.h"
#include "other_hand_check.h"

namespace glyphread::outside {

namespace fourth = ::e13b_fourth_hand;

// `printed`: the line left to right, blanks for empty places; `over` 1.0 within the print
// tolerances, 1.25 a quarter past them. ok false when it cannot be printed.
inline bool MakeFourthHandCheck(const std::string& printed, fourth::Style style, std::uint32_t seed,
                               double over, synth::MicrSample& s) {
  fourth::LineRequest request;
  request.text = printed;
  request.style = style;
  request.seed = seed;
  request.over = over;
  request.want_waveform = false;
  request.want_image = true;
  request.dpi = 200;
  const auto line = fourth::PrintLine(request);
  if (!line.ok()) return false;
  const fourth::GreyImage& g = line->image;
  if (g.pixels.size() != static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height))
    return false;
  std::vector<double> rightEdges;
  for (const fourth::PrintedCharacter& c : line->characters) rightEdges.push_back(c.right_edge_in);
  // The widest character's width: seven grid squares.
  constexpr double kFullWidthIn = 7 * 0.013;
  return LayStrip(
      printed, g.width, g.height, g.dpi,
      [&g](int x, int y) {
        return g.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(g.width) +
                        static_cast<std::size_t>(x)];
      },
      rightEdges, kFullWidthIn, s);
}

}  // namespace glyphread::outside
