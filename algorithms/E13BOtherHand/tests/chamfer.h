#pragma once

// A 3-4 chamfer distance for the tests (a different method from the library's exact transform):
// distance in cells from each cell to the nearest cell of a set, within 8 % of the Euclidean one.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace e13b_other_hand::testing {

inline std::vector<double> ChamferDistance(const std::vector<std::uint8_t>& set, int w, int h) {
  const int kFar = 1 << 28;
  std::vector<int> d(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) d[i] = set[i] ? 0 : kFar;
  auto at = [&](int x, int y) -> int& { return d[static_cast<std::size_t>(y * w + x)]; };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int& c = at(x, y);
      if (x > 0) c = std::min(c, at(x - 1, y) + 3);
      if (y > 0) {
        c = std::min(c, at(x, y - 1) + 3);
        if (x > 0) c = std::min(c, at(x - 1, y - 1) + 4);
        if (x + 1 < w) c = std::min(c, at(x + 1, y - 1) + 4);
      }
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    for (int x = w - 1; x >= 0; --x) {
      int& c = at(x, y);
      if (x + 1 < w) c = std::min(c, at(x + 1, y) + 3);
      if (y + 1 < h) {
        c = std::min(c, at(x, y + 1) + 3);
        if (x + 1 < w) c = std::min(c, at(x + 1, y + 1) + 4);
        if (x > 0) c = std::min(c, at(x - 1, y + 1) + 4);
      }
    }
  }
  std::vector<double> out(set.size());
  for (std::size_t i = 0; i < set.size(); ++i) out[i] = d[i] / 3.0;
  return out;
}

// Signed distance to the edge of `ink`, in cells: + outside, - inside (cell centres, so the
// cells next to the edge are +-0.5 away... rounded to the chamfer's steps).
inline std::vector<double> ChamferSigned(const std::vector<std::uint8_t>& ink, int w, int h) {
  std::vector<std::uint8_t> paper(ink.size());
  for (std::size_t i = 0; i < ink.size(); ++i) paper[i] = ink[i] ? 0 : 1;
  const std::vector<double> to_ink = ChamferDistance(ink, w, h);
  const std::vector<double> to_paper = ChamferDistance(paper, w, h);
  std::vector<double> sd(ink.size());
  for (std::size_t i = 0; i < ink.size(); ++i)
    sd[i] = ink[i] ? -(to_paper[i] - 0.5) : to_ink[i] - 0.5;
  return sd;
}

}  // namespace e13b_other_hand::testing
