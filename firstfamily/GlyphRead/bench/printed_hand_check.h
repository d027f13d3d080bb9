// Code lines printed by an independent hand (the third or the fourth: the same interface, each in
// its own namespace) as the line reader takes them, laid on a check as the other hand's are
// (other_hand_check.h). Only the layout is made here; the print is the hand's. The hands are
// measured on only: no table, template or threshold of the reader is learnt or set from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "other_hand_check.h"

namespace glyphread::outside {

// `printed`: the line left to right, blanks for empty places; `over` 1.0 within the print
// tolerances, 1.25 a quarter past them; `print` the hand's PrintLine for its `Request`. ok false
// when it cannot be printed.
template <typename Request, typename Style, typename Print>
bool MakePrintedHandCheck(const std::string& printed, Style style, std::uint32_t seed, double over,
                          Print print, synth::MicrSample& s) {
  Request request;
  request.text = printed;
  request.style = style;
  request.seed = seed;
  request.over = over;
  request.want_waveform = false;
  request.want_image = true;
  request.dpi = 200;
  const auto line = print(request);
  if (!line.ok()) return false;
  const auto& g = line->image;
  if (g.pixels.size() != static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.height))
    return false;
  std::vector<double> rightEdges;
  for (const auto& c : line->characters) rightEdges.push_back(c.right_edge_in);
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
