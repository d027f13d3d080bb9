// Code lines printed by another hand (algorithms/E13BOtherHand) as the line reader takes them:
// the strip's image at 200 dpi laid on the lower edge of a check, turned so that the check's top
// lies to the left (the first character at the largest row), with the transport's belt beyond
// the check's lower edge, and the area record of a device whose own reading is not usable (a '?'
// in it), so nothing is confirmed by it. Only the layout changes here; the print is the other
// hand's.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GlyphRead/Synth.h"
#include "e13b_other_hand/other_hand.h"

namespace glyphread::outside {

namespace other = ::e13b_other_hand;

inline constexpr int kCheckHeight = 280;  // rows of the upright check drawn (its lower part)
inline constexpr int kMargin = 8;         // belt columns beyond the check's lower edge
inline constexpr int kPaperAround = 120;  // paper added before and after the strip

// Lays a strip's grey image (`at(x, y)`, rows from the strip's upper edge, 0 black) on a check as
// above; `rightEdges` the printed characters' nominal right edges, inches from the strip's left
// edge. ok false when the strip does not fit the check.
template <typename At>
inline bool LayStrip(const std::string& printed, int width, int height, double dpi, const At& at,
                     const std::vector<double>& rightEdges, double fullWidthIn,
                     synth::MicrSample& s) {
  if (height > kCheckHeight || width <= 0 || height <= 0) return false;
  // The paper above the strip: the strip's own top row.
  long paperSum = 0;
  for (int x = 0; x < width; ++x) paperSum += at(x, 0);
  const auto paper = static_cast<std::uint8_t>(paperSum / width);
  const int length = width + 2 * kPaperAround;
  const int imageWidth = kCheckHeight + kMargin;
  s = synth::MicrSample{};
  s.truth = printed;
  s.pixels.assign(static_cast<std::size_t>(imageWidth) * length, 60);  // the belt
  for (int x = 0; x < length; ++x) {
    const int row = length - 1 - x;
    for (int y = 0; y < kCheckHeight; ++y) {
      const int sx = x - kPaperAround, sy = y - (kCheckHeight - height);
      const std::uint8_t v = sx >= 0 && sx < width && sy >= 0 ? at(sx, sy) : paper;
      s.pixels[static_cast<std::size_t>(row) * imageWidth + y] = v;
    }
  }
  s.image = {0, imageWidth, length, 0, static_cast<std::int16_t>(kMargin), 0};
  // The device's reading: rows of the first and last character as a device reports them.
  int smallest = length, largest = 0;
  for (const double rightEdge : rightEdges) {
    const int right = kPaperAround + static_cast<int>(std::lround(rightEdge * dpi));
    const int left = right - static_cast<int>(std::lround(fullWidthIn * dpi));
    smallest = std::min(smallest, length - 1 - right);
    largest = std::max(largest, length - 1 - left);
  }
  s.area.startRow = smallest - 80;
  s.area.endRow = largest - 81;
  std::string reference = printed;
  if (!reference.empty()) reference[reference.size() / 2] = '?';
  std::memcpy(s.area.referenceText, reference.data(), std::min<std::size_t>(reference.size(), 128));
  std::vector<int> positions;
  for (int k = static_cast<int>(printed.size()) - 1; k >= 0; --k)
    if (printed[static_cast<std::size_t>(k)] != ' ') positions.push_back(k);
  for (std::size_t i = 0; i + 1 < positions.size() && i < 127; ++i)
    s.area.referenceAdvance[i] = 25 * (positions[i] - positions[i + 1]);
  return true;
}

// `printed`: the line left to right, blanks for empty places. ok false when it cannot be printed.
inline bool MakeCheck(const std::string& printed, other::Hand hand, std::uint32_t seed,
                      const other::Variation& variation, synth::MicrSample& s) {
  other::LineRequest request;
  request.text = printed;
  request.hand = hand;
  request.variation = variation;
  request.seed = seed;
  request.want_waveform = false;
  request.want_image = true;
  request.dpi = 200;
  const auto line = other::PrintLine(request);
  if (!line.ok()) return false;
  const other::GreyImage& g = line->image;
  std::vector<double> rightEdges;
  for (const other::PrintedCharacter& c : line->characters) rightEdges.push_back(c.right_edge_in);
  return LayStrip(printed, g.width, g.height, g.dpi, [&g](int x, int y) { return g.At(x, y); },
                  rightEdges, other::kFullWidthIn, s);
}

}  // namespace glyphread::outside
