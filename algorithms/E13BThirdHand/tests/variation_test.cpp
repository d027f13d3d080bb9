// The random variation of each style against the print limits: inside them at over = 1, past them
// at over = 1.25. Measured on the fine print of single characters, before any scanner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "internal.h"

namespace e13b_third_hand {
namespace {

using internal::CharacterTile;
using internal::kCellIn;
using internal::kLimits;
using internal::kSquareIn;

LineRequest Varied(Style style, const std::string& text, std::uint32_t seed, double over) {
  LineRequest r;
  r.text = text;
  r.style = style;
  r.seed = seed;
  r.over = over;
  return r;
}

// Area and perimeter (inches) of the clean glyph, from its squares.
struct Outline {
  double area = 0, perimeter = 0;
};
Outline OutlineOf(char code) {
  const internal::Glyph* glyph = internal::FindGlyph(code);
  bool ink[9][7] = {};
  for (const internal::Bar& b : glyph->bars) {
    for (int y = b.y0; y < b.y1; ++y) {
      for (int x = b.x0; x < b.x1; ++x) ink[y][x] = true;
    }
  }
  auto at = [&](int y, int x) { return y >= 0 && y < 9 && x >= 0 && x < 7 && ink[y][x]; };
  Outline o;
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 7; ++x) {
      if (!ink[y][x]) continue;
      o.area += kSquareIn * kSquareIn;
      o.perimeter += kSquareIn * (!at(y - 1, x) + !at(y + 1, x) + !at(y, x - 1) + !at(y, x + 1));
    }
  }
  return o;
}

// The mean shift of the printed edge off the clean outline (positive: ink spread).
double AverageEdge(const CharacterTile& tile) {
  double area = 0;
  for (float v : tile.edge_cover) area += v;
  area *= kCellIn * kCellIn;
  const Outline o = OutlineOf(tile.code);
  return (area - o.area) / o.perimeter;
}

// The greatest dimension of each connected region where `inside` holds.
template <class Inside>
std::vector<double> RegionSizes(const CharacterTile& tile, Inside inside) {
  std::vector<std::uint8_t> seen(tile.cover.size(), 0);
  std::vector<double> sizes;
  std::vector<std::pair<int, int>> stack;
  for (int r0 = 0; r0 < tile.rows; ++r0) {
    for (int c0 = 0; c0 < tile.cols; ++c0) {
      const std::size_t i0 = static_cast<std::size_t>(r0) * tile.cols + c0;
      if (seen[i0] || !inside(tile, c0, r0)) continue;
      int cmin = c0, cmax = c0, rmin = r0, rmax = r0;
      stack.assign(1, {c0, r0});
      seen[i0] = 1;
      while (!stack.empty()) {
        const auto [c, r] = stack.back();
        stack.pop_back();
        cmin = std::min(cmin, c), cmax = std::max(cmax, c);
        rmin = std::min(rmin, r), rmax = std::max(rmax, r);
        const int next[4][2] = {{c + 1, r}, {c - 1, r}, {c, r + 1}, {c, r - 1}};
        for (const auto& n : next) {
          if (n[0] < 0 || n[0] >= tile.cols || n[1] < 0 || n[1] >= tile.rows) continue;
          const std::size_t j = static_cast<std::size_t>(n[1]) * tile.cols + n[0];
          if (seen[j] || !inside(tile, n[0], n[1])) continue;
          seen[j] = 1;
          stack.push_back({n[0], n[1]});
        }
      }
      sizes.push_back(std::max(cmax - cmin + 1, rmax - rmin + 1) * kCellIn);
    }
  }
  return sizes;
}

class ThirdHandStyleVariation : public ::testing::TestWithParam<Style> {};

TEST_P(ThirdHandStyleVariation, AverageEdgeWithinTheLimitAndPastItAQuarterOver) {
  const std::string text = "0123456789TAOD";
  double worst_within = 0, worst_past = 0;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    for (int place = 0; place < static_cast<int>(text.size()); ++place) {
      worst_within = std::max(worst_within, std::abs(AverageEdge(internal::PrintCharacter(
                                                Varied(GetParam(), text, seed, 1.0), place))));
      worst_past = std::max(worst_past, std::abs(AverageEdge(internal::PrintCharacter(
                                            Varied(GetParam(), text, seed, 1.25), place))));
    }
  }
  EXPECT_LE(worst_within, kLimits.average_edge);
  // The variation uses the room it is given, not a timid part of it.
  EXPECT_GE(worst_within, 0.8 * kLimits.average_edge);
  EXPECT_GT(worst_past, kLimits.average_edge);
}

// The right side of a "0", between its top and bottom bars: each fine row's edge against the
// character's own edge line (its spread, turned by its skew).
double WorstIrregularity(const CharacterTile& tile) {
  using internal::kCellsPerSquare;
  using internal::kMarginCells;
  // Cell coordinates from the glyph's centre; the clean right edge stands at u = 3.5 squares.
  const double cx = kMarginCells + 3.5 * kCellsPerSquare;
  const double cy = kMarginCells + 4.5 * kCellsPerSquare;
  const double right = 3.5 * kCellsPerSquare + tile.spread_in / kCellIn;
  const int from_col = tile.cols - kMarginCells - kCellsPerSquare / 2;  // the bar's middle
  double worst = 0;
  // 1.5 to 7.5 squares up, clear of the top and bottom bars and the rounded corners.
  for (int r = kMarginCells + 3 * kCellsPerSquare / 2; r < kMarginCells + 15 * kCellsPerSquare / 2;
       ++r) {
    double reach = 0;
    for (int c = from_col; c < tile.cols; ++c) reach += tile.EdgeAt(c, r);
    const double edge = from_col - cx + reach;
    const double v = r + 0.5 - cy;
    const double line = (right - v * std::sin(tile.skew_rad)) / std::cos(tile.skew_rad);
    worst = std::max(worst, std::abs(edge - line) * kCellIn);
  }
  return worst;
}

// A character's turn from the second moments of its ink: the clean glyph's axes are its principal
// axes, so the ink's principal axis turns with the print.
double TurnOf(const CharacterTile& tile) {
  double m = 0, mx = 0, my = 0;
  for (int r = 0; r < tile.rows; ++r) {
    for (int c = 0; c < tile.cols; ++c) {
      const double w = tile.EdgeAt(c, r);
      m += w, mx += w * c, my += w * r;
    }
  }
  mx /= m, my /= m;
  double mu20 = 0, mu02 = 0, mu11 = 0;
  for (int r = 0; r < tile.rows; ++r) {
    for (int c = 0; c < tile.cols; ++c) {
      const double w = tile.EdgeAt(c, r);
      mu20 += w * (c - mx) * (c - mx), mu02 += w * (r - my) * (r - my);
      mu11 += w * (c - mx) * (r - my);
    }
  }
  // The long axis is the vertical one; its turn off the vertical, anticlockwise.
  const double axis = 0.5 * std::atan2(2 * mu11, mu20 - mu02);
  return axis > 0 ? axis - std::numbers::pi / 2 : axis + std::numbers::pi / 2;
}

TEST_P(ThirdHandStyleVariation, EdgeIrregularityAndSkewWithinTheLimits) {
  double worst_within = 0, worst_past = 0, widest_turn = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const CharacterTile within = internal::PrintCharacter(Varied(GetParam(), "0", seed, 1.0), 0);
    const CharacterTile past = internal::PrintCharacter(Varied(GetParam(), "0", seed, 1.25), 0);
    worst_within = std::max(worst_within, WorstIrregularity(within));
    worst_past = std::max(worst_past, WorstIrregularity(past));
    // The skew is a tolerance of position, not of ink: over leaves it alone, so at over 0 (clean
    // edges, still turned) the print shows the turn the rough prints' edge lines were taken at.
    const double turn = TurnOf(internal::PrintCharacter(Varied(GetParam(), "0", seed, 0.0), 0));
    EXPECT_NEAR(turn, within.skew_rad, 0.0005) << "seed " << seed;
    EXPECT_NEAR(turn, past.skew_rad, 0.0005) << "seed " << seed;
    widest_turn = std::max(widest_turn, std::abs(turn));
  }
  EXPECT_LE(worst_within, kLimits.edge_irregularity);
  EXPECT_GE(worst_within, 0.7 * kLimits.edge_irregularity);
  EXPECT_GT(worst_past, kLimits.edge_irregularity);
  const double degree = std::numbers::pi / 180.0;
  EXPECT_LE(widest_turn, kLimits.skew_deg * degree);
  EXPECT_GE(widest_turn, 0.7 * kLimits.skew_deg * degree);
}

bool InVoid(const CharacterTile& t, int c, int r) {
  return t.EdgeAt(c, r) >= 0.5f && t.At(c, r) < 0.5f;
}
bool InSpot(const CharacterTile& t, int c, int r) {
  return t.EdgeAt(c, r) < 0.5f && t.At(c, r) >= 0.5f;
}

TEST_P(ThirdHandStyleVariation, VoidsAndSpotsWithinTheLimits) {
  const std::string text = "08TAOD4";
  double void_within = 0, void_past = 0, spot_within = 0, spot_past = 0;
  int voids = 0, spots = 0;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    for (int place = 0; place < static_cast<int>(text.size()); ++place) {
      const CharacterTile within =
          internal::PrintCharacter(Varied(GetParam(), text, seed, 1.0), place);
      const CharacterTile past =
          internal::PrintCharacter(Varied(GetParam(), text, seed, 1.25), place);
      for (double s : RegionSizes(within, InVoid)) void_within = std::max(void_within, s), ++voids;
      for (double s : RegionSizes(past, InVoid)) void_past = std::max(void_past, s);
      for (double s : RegionSizes(within, InSpot)) spot_within = std::max(spot_within, s), ++spots;
      for (double s : RegionSizes(past, InSpot)) spot_past = std::max(spot_past, s);
    }
  }
  EXPECT_GT(voids, 0);
  EXPECT_GT(spots, 0);
  EXPECT_LE(void_within, kLimits.void_diameter);
  EXPECT_GT(void_past, kLimits.void_diameter);
  // Spots are not scaled by over: extraneous ink stays within its limit either way.
  EXPECT_LE(spot_within, kLimits.spot_diameter);
  EXPECT_LE(spot_past, kLimits.spot_diameter);
}

INSTANTIATE_TEST_SUITE_P(Styles, ThirdHandStyleVariation, ::testing::ValuesIn(kAllStyles),
                         [](const auto& info) { return std::string(StyleName(info.param)); });

// share scales every tolerance: none of it, and a character prints as the clean outline.
TEST(ThirdHandVariation, NoShareMeansTheOutlineItself) {
  for (Style style : kAllStyles) {
    LineRequest r = Varied(style, "8", 7, 1.0);
    r.share = 0.0;
    const CharacterTile tile = internal::PrintCharacter(r, 0);
    EXPECT_NEAR(AverageEdge(tile), 0.0, 0.0002) << StyleName(style);
    EXPECT_EQ(tile.cover, tile.edge_cover) << StyleName(style);
  }
}

}  // namespace
}  // namespace e13b_third_hand
